// The update banner and its checker, with fake timers and a scripted updater: the 2-hour
// spacing, the 6-hour timer, the focus trigger, installing with and without a known length,
// and the failure state that lasts for the run.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import UpdateBanner from '../src/components/shell/UpdateBanner.vue'
import { CHECK_INTERVAL_MS, MIN_CHECK_SPACING_MS } from '../src/composables/useUpdateChecker'
import { i18n, setLocale, supportedLocales } from '../src/i18n'
import { localeMessages } from '../src/i18n/tables'
import type { DownloadEvent, UpdateOffer, UpdaterService } from '../src/lib/updater'

const HOUR = 3_600_000

// A scripted updater: `offer` answers each check; `install` drives the download by hand.
function fakeUpdater(offer: () => Promise<UpdateOffer | null>) {
  let emit: (event: DownloadEvent) => void = () => {}
  let finish: (ok: boolean) => void = () => {}
  const service = {
    check: vi.fn(offer),
    downloadAndInstall: vi.fn(
      (_update: UpdateOffer, onEvent: (event: DownloadEvent) => void) =>
        new Promise<void>((resolve, reject) => {
          emit = onEvent
          finish = (ok) => (ok ? resolve() : reject(new Error('verification failed')))
        }),
    ),
    restart: vi.fn(async () => {}),
  } satisfies UpdaterService
  return { service, emit: (event: DownloadEvent) => emit(event), finish: (ok: boolean) => finish(ok) }
}

const wrappers: VueWrapper[] = []
async function mountBanner(service: UpdaterService) {
  const page = mount(UpdateBanner, { props: { service }, global: { plugins: [i18n] }, attachTo: document.body })
  wrappers.push(page)
  await flushPromises()
  return page
}
async function focusWindow(times = 1) {
  for (let i = 0; i < times; i++) window.dispatchEvent(new Event('focus'))
  await flushPromises()
}
async function advance(ms: number) {
  await vi.advanceTimersByTimeAsync(ms)
  await flushPromises()
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(new Date('2026-03-02T08:00:00Z'))
})
afterEach(() => {
  for (const page of wrappers.splice(0)) page.unmount()
  vi.useRealTimers()
  setLocale('en')
})

describe('checks', () => {
  it('asks once at mounting, however often the window gains the focus within 2 hours', async () => {
    const { service } = fakeUpdater(async () => null)
    const page = await mountBanner(service)
    expect(service.check).toHaveBeenCalledTimes(1)
    await focusWindow(5)
    await advance(2 * HOUR - 1)
    await focusWindow()
    expect(service.check).toHaveBeenCalledTimes(1)
    await advance(1)
    await focusWindow(3)
    expect(service.check).toHaveBeenCalledTimes(2)
    expect(page.find('.update-banner').exists()).toBe(false) // no update: nothing shown
  })

  it('checks on the 6-hour timer', async () => {
    const { service } = fakeUpdater(async () => null)
    await mountBanner(service)
    await advance(CHECK_INTERVAL_MS - 1)
    expect(service.check).toHaveBeenCalledTimes(1)
    await advance(1)
    expect(service.check).toHaveBeenCalledTimes(2)
    await advance(CHECK_INTERVAL_MS)
    expect(service.check).toHaveBeenCalledTimes(3)
  })

  it('counts a failing or slow check for the spacing, silently', async () => {
    let answer: (offer: UpdateOffer | null) => void = () => {}
    const { service } = fakeUpdater(() => new Promise((resolve) => (answer = resolve)))
    const page = await mountBanner(service)
    await focusWindow(3) // during the slow first check
    expect(service.check).toHaveBeenCalledTimes(1)
    answer(null)
    await flushPromises()

    service.check.mockImplementation(async () => {
      throw new Error('offline')
    })
    await advance(MIN_CHECK_SPACING_MS)
    await focusWindow()
    expect(service.check).toHaveBeenCalledTimes(2)
    await focusWindow()
    expect(service.check).toHaveBeenCalledTimes(2)
    expect(page.find('.update-banner').exists()).toBe(false)
  })

  it('stops the timer and the focus trigger when unmounted', async () => {
    const { service } = fakeUpdater(async () => null)
    const page = await mountBanner(service)
    page.unmount()
    wrappers.splice(wrappers.indexOf(page), 1)
    await advance(3 * CHECK_INTERVAL_MS)
    await focusWindow()
    expect(service.check).toHaveBeenCalledTimes(1)
  })
})

describe('the offer', () => {
  it('shows the version with Install and Later; Later hides it until a check 2 hours on', async () => {
    const { service } = fakeUpdater(async () => ({ version: '0.6.0' }))
    const page = await mountBanner(service)
    expect(page.find('.update-banner').attributes('role')).toBe('status')
    expect(page.find('.update-msg').text()).toBe('tarvo 0.6.0 is available')
    expect(page.find('.update-install').text()).toBe('Install')
    expect(page.find('.update-later').text()).toBe('Later')
    expect(page.find('.update-progress').exists()).toBe(false)

    await page.find('.update-later').trigger('click')
    await advance(300) // the fade
    expect(page.find('.update-banner').exists()).toBe(false)
    await advance(HOUR)
    await focusWindow()
    expect(page.find('.update-banner').exists()).toBe(false)
    expect(service.check).toHaveBeenCalledTimes(1)
    await advance(HOUR)
    await focusWindow()
    expect(service.check).toHaveBeenCalledTimes(2)
    expect(page.find('.update-msg').text()).toBe('tarvo 0.6.0 is available')

    // While offered, no further check runs: the timer finds the banner up.
    await advance(CHECK_INTERVAL_MS)
    expect(service.check).toHaveBeenCalledTimes(2)
  })

  it('is offered again by the 6-hour timer after Later', async () => {
    const { service } = fakeUpdater(async () => ({ version: '0.6.0' }))
    const page = await mountBanner(service)
    await page.find('.update-later').trigger('click')
    await advance(CHECK_INTERVAL_MS)
    expect(service.check).toHaveBeenCalledTimes(2)
    expect(page.find('.update-msg').text()).toBe('tarvo 0.6.0 is available')
  })
})

describe('installing', () => {
  it('shows the share received, never above 100 %, then restarts once', async () => {
    const updater = fakeUpdater(async () => ({ version: '0.6.0' }))
    const page = await mountBanner(updater.service)
    const install = page.find('.update-install').element as HTMLButtonElement
    install.click()
    install.click() // a second press before the banner redraws installs nothing more
    expect(updater.service.downloadAndInstall).toHaveBeenCalledTimes(1)
    expect(updater.service.downloadAndInstall.mock.calls[0][0]).toEqual({ version: '0.6.0' })
    await flushPromises()
    expect(page.find('.update-msg').text()).toBe('Downloading…')
    expect(page.find('.update-actions').exists()).toBe(false)
    const bar = () => page.find('.update-progress')
    expect(bar().attributes('aria-label')).toBe('Download progress')

    updater.emit({ event: 'Started', data: { contentLength: 1000 } })
    await flushPromises()
    expect(page.find('.update-pct').text()).toBe('0 %')
    const cases: [number, string][] = [
      [250, '25'],
      [333, '58'],
      [600, '100'], // more than the stated length
      [10, '100'],
    ]
    for (const [chunk, pct] of cases) {
      updater.emit({ event: 'Progress', data: { chunkLength: chunk } })
      await flushPromises()
      expect(page.find('.update-pct').text()).toBe(`${pct} %`)
      expect(bar().attributes('aria-valuenow')).toBe(pct)
      expect(bar().attributes('aria-valuemin')).toBe('0')
      expect(bar().attributes('aria-valuemax')).toBe('100')
      expect(page.find('.update-progress-fill').attributes('style')).toContain(`width: ${pct}%`)
      expect(page.find('.update-progress-fill').classes()).not.toContain('update-progress-fill--sliding')
    }
    updater.emit({ event: 'Finished' })
    expect(updater.service.restart).not.toHaveBeenCalled()
    updater.finish(true)
    await flushPromises()
    expect(updater.service.restart).toHaveBeenCalledTimes(1)
  })

  it('slides without a percentage while the length is unknown, until the download ends', async () => {
    const updater = fakeUpdater(async () => ({ version: '0.6.0' }))
    const page = await mountBanner(updater.service)
    await page.find('.update-install').trigger('click')
    const fill = () => page.find('.update-progress-fill')
    for (const event of [
      undefined,
      { event: 'Started', data: {} },
      { event: 'Progress', data: { chunkLength: 4096 } },
    ] as (DownloadEvent | undefined)[]) {
      if (event) updater.emit(event)
      await flushPromises()
      expect(fill().classes()).toContain('update-progress-fill--sliding')
      expect(page.find('.update-pct').exists()).toBe(false)
      expect(page.find('.update-progress').attributes('aria-valuenow')).toBeUndefined()
    }
    updater.emit({ event: 'Finished' })
    await flushPromises()
    expect(fill().classes()).not.toContain('update-progress-fill--sliding')
    expect(page.find('.update-pct').text()).toBe('100 %')
  })

  it('fails for the rest of the run when the download, verification or restart fails', async () => {
    for (const failAt of ['install', 'restart'] as const) {
      const updater = fakeUpdater(async () => ({ version: '0.6.0' }))
      if (failAt === 'restart') {
        updater.service.restart.mockImplementation(async () => {
          throw new Error('exec failed')
        })
      }
      const page = await mountBanner(updater.service)
      await page.find('.update-install').trigger('click')
      updater.emit({ event: 'Started', data: { contentLength: 10 } })
      updater.finish(failAt === 'restart')
      await flushPromises()
      expect(page.find('.update-msg').text()).toBe('Update failed — you can try again later.')
      expect(page.find('button').exists()).toBe(false)
      expect(page.find('.update-progress').exists()).toBe(false)
      await advance(3 * CHECK_INTERVAL_MS)
      await focusWindow()
      expect(updater.service.check).toHaveBeenCalledTimes(1)
      expect(page.find('.update-msg').text()).toBe('Update failed — you can try again later.')
      page.unmount()
      wrappers.splice(wrappers.indexOf(page), 1)
    }
  })

  it('speaks the active language', async () => {
    await setLocale('de')
    const updater = fakeUpdater(async () => ({ version: '0.6.0' }))
    const page = await mountBanner(updater.service)
    expect(page.find('.update-msg').text()).toBe('tarvo 0.6.0 ist verfügbar')
    expect(page.find('.update-install').text()).toBe('Installieren')
    await page.find('.update-install').trigger('click')
    updater.emit({ event: 'Started', data: { contentLength: 4 } })
    updater.emit({ event: 'Progress', data: { chunkLength: 1 } })
    await flushPromises()
    expect(page.find('.update-pct').text()).toMatch(/^25\s%$/)
  })
})

it('has the banner texts in all five languages, with the same placeholders', () => {
  const english = localeMessages('en').updater as Record<string, string>
  const holes = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()
  for (const locale of supportedLocales) {
    const table = localeMessages(locale).updater as Record<string, string> | undefined
    expect(table, locale).toBeDefined()
    for (const [key, text] of Object.entries(english)) {
      expect(table?.[key], `${locale} ${key}`).toMatch(/\S/)
      expect(holes(table?.[key] ?? ''), `${locale} ${key}`).toEqual(holes(text))
    }
  }
})
