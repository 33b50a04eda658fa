// The shared helpers: dates, labels and roles, path names, the folder name of a new QMS,
// the sync coalescer and a dialog's focus handling.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { setLocale, translate } from '../src/i18n'
import { daysUntil, formatDate, signingTime, todayIso } from '../src/lib/dates'
import { canApprove, canAuthor, canManage, countryName, docLabel, initials, roleOrder, roleRank } from '../src/lib/labels'
import { lastPathSegment } from '../src/lib/paths'
import { createSyncRequester, syncNotices, type SyncAnswer, type SyncState } from '../src/lib/sync'
import { trapDialogFocus } from '../src/lib/focus'
import { folderNameFor } from '../src/components/onboarding/folderName'

afterEach(() => {
  setLocale('en')
  vi.useRealTimers()
})

describe('dates', () => {
  it('today is the UTC calendar date, a signing time whole seconds', () => {
    expect(todayIso(new Date('2026-03-01T23:30:00-05:00'))).toBe('2026-03-02')
    expect(signingTime(1_700_000_000_999)).toBe(1_700_000_000)
  })

  it.each([
    ['en', '2026-03-01', '3/1/2026'],
    ['de', '2026-03-01', '1.3.2026'],
    ['en', '2026-12-14', '12/14/2026'],
    ['de', '2026-12-14', '14.12.2026'],
  ] as const)('%s shows the calendar date %s as %s', async (locale, date, text) => {
    await setLocale(locale)
    expect(formatDate(date)).toBe(text)
  })

  it('shows Unix seconds as the local day of that instant, and keeps unreadable text', () => {
    const seconds = Date.UTC(2026, 5, 15, 12) / 1000
    const local = new Date(seconds * 1000)
    expect(formatDate(seconds)).toBe(`${local.getMonth() + 1}/${local.getDate()}/${local.getFullYear()}`)
    expect(formatDate('soon')).toBe('soon')
  })

  it('counts whole days from local today', () => {
    const now = new Date(2026, 2, 28, 15, 0)
    expect(daysUntil('2026-03-28', now)).toBe(0)
    expect(daysUntil('2026-03-27', now)).toBe(-1)
    // Across the spring clock change, still whole days.
    expect(daysUntil('2026-04-02', now)).toBe(5)
  })
})

describe('labels and roles', () => {
  it('labels a document by id and title', () => {
    expect(docLabel('POL-001', 'Quality policy')).toBe('POL-001 — Quality policy')
    expect(docLabel('POL-001', '')).toBe('POL-001')
    expect(docLabel('POL-001', null)).toBe('POL-001')
  })

  it.each([
    ['ana   maria  lima', 'AM'],
    ['Ana', 'A'],
    ['  élodie durand ', 'ÉD'],
    ['', ''],
  ])('initials(%j) = %j', (name, letters) => {
    expect(initials(name)).toBe(letters)
  })

  it('ranks the five roles and nothing else', () => {
    expect(roleOrder.map(roleRank)).toEqual([0, 1, 2, 3, 4])
    for (const other of ['owner', 'Admin', '', null, undefined]) {
      expect(roleRank(other)).toBe(0)
      expect(canAuthor(other)).toBe(false)
    }
    expect([canAuthor('author'), canApprove('reviewer'), canApprove('approver'), canManage('approver')]).toEqual([
      true,
      false,
      true,
      false,
    ])
    expect(canManage('admin')).toBe(true)
  })

  it('names countries in a language, falling back to the code', () => {
    expect(countryName(' de ', 'en')).toBe('Germany')
    expect(countryName('DE', 'de')).toBe('Deutschland')
    expect(countryName('DEU', 'en')).toBe('')
    expect(countryName('QQ', 'en')).toBe('QQ')
  })
})

describe('names from paths', () => {
  it.each([
    ['/home/ana/Documents/Acme QMS', 'Acme QMS'],
    ['D:\\Firma\\QM', 'QM'],
    ['/srv/qms/', 'qms'],
    ['///', '///'],
  ])('lastPathSegment(%j) = %j', (path, name) => {
    expect(lastPathSegment(path)).toBe(name)
  })

  it.each([
    ['A/B: Test', 'A B Test QMS'],
    ['???', ' QMS'],
    ['  Acme\t\tTools  ', 'Acme Tools QMS'],
    ['Line\u0001Break|"x"<y>*', 'Line Break x y QMS'],
  ])('folderNameFor(%j) = %j', (company, folder) => {
    expect(folderNameFor(company)).toBe(folder)
  })
})

describe('sync requests', () => {
  function harness(credential = true) {
    const runs: { resolve: (v: SyncAnswer) => void; reject: (e: unknown) => void }[] = []
    const states: SyncState[] = []
    const events: string[] = []
    const sync = createSyncRequester({
      target: () => (credential ? '/repo' : null),
      run: () => new Promise((resolve, reject) => runs.push({ resolve, reject })),
      setState: (state) => states.push(state),
      fastForwarded: () => events.push('reload'),
      deactivated: () => events.push('wipe'),
      answered: (answer) => events.push(`answered ${syncNotices(answer).map((n) => n.key).join(',')}`),
    })
    return { sync, runs, states, events }
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

  it('collapses requests made during a sync into exactly one rerun', async () => {
    const { sync, runs, states } = harness()
    for (let i = 0; i < 5; i++) sync.request()
    expect(runs).toHaveLength(1)
    runs[0].resolve({ main_fast_forwarded: false })
    await settle()
    expect(runs).toHaveLength(2)
    runs[1].resolve({ main_fast_forwarded: false })
    await settle()
    expect(runs).toHaveLength(2)
    expect(states).toEqual(['syncing', 'synced', 'syncing', 'synced'])
  })

  it('sends nothing without a stored credential', () => {
    const { sync, runs, states } = harness(false)
    sync.request()
    expect(runs).toHaveLength(0)
    expect(states).toEqual([])
  })

  it.each([
    ['remote_auth', 'issue'],
    ['remote_unreachable', 'offline'],
    ['remote_auth: 401', 'issue'],
    [new Error('bridge'), 'offline'],
  ] as const)('a failure %j becomes %s', async (failure, state) => {
    const { sync, runs, states } = harness()
    sync.request()
    runs[0].reject(failure)
    await settle()
    expect(states).toEqual(['syncing', state])
  })

  it('reloads after a fast-forward, wipes after a deactivation, and syncs again later', async () => {
    const { sync, runs, states, events } = harness()
    sync.request()
    runs[0].resolve({ main_fast_forwarded: true })
    await settle()
    sync.request()
    runs[1].reject('account_deactivated')
    await settle()
    expect(events).toEqual(['answered ', 'reload', 'wipe'])
    expect(states).toEqual(['syncing', 'synced', 'syncing'])
    sync.request()
    expect(runs).toHaveLength(3)
  })
})

describe('what a sync tells an administrator', () => {
  it.each([
    [{ main_fast_forwarded: false, main_diverged: true, conflicts: ['.tarvo-company.json'] }, 'sync.conflictAdmin'],
    [{ main_fast_forwarded: false, main_diverged: true }, 'sync.apartAdmin'],
    [{ main_fast_forwarded: false, main_diverged: true, main_rolled_back: true }, 'sync.rolledBackApartAdmin'],
  ] as const)('%j says %s and never to ask an administrator', async (answer, key) => {
    const notices = syncNotices(answer as SyncAnswer, { admin: true })
    expect(notices.map((n) => n.key)).toEqual([key])
    for (const locale of ['en', 'de', 'fr', 'it', 'es'] as const) {
      await setLocale(locale)
      const text = translate(key, { documents: '.tarvo-company.json' })
      expect(text).not.toBe(key)
      expect(text).not.toMatch(/administrator|Administration|administrateur|amministratore|administrador/i)
    }
    await setLocale('en')
  })
})

describe('what a sync found', () => {
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0))
  it.each([
    [{ main_fast_forwarded: false }, 'synced', [], false],
    [{ main_fast_forwarded: false, main_replayed: true }, 'synced', [], true],
    [{ main_fast_forwarded: false, cleaned: ['wip/POL-001'] }, 'synced', [], true],
    [{ main_fast_forwarded: false, main_diverged: true, conflicts: ['POL-001', 'PRO-002'] }, 'diverged',
      [{ key: 'sync.conflict', params: { documents: 'POL-001, PRO-002' } }], false],
    [{ main_fast_forwarded: false, main_diverged: true, conflicts: [] }, 'diverged', [{ key: 'sync.apart', params: {} }], false],
    [{ main_fast_forwarded: false, main_replayed: true, collided: ['POL-001'] }, 'synced',
      [{ key: 'sync.collided', params: { documents: 'POL-001' } }], true],
    [{ main_fast_forwarded: false, main_replayed: true, set_aside: ['PRO-001'] }, 'synced',
      [{ key: 'sync.setAside', params: { documents: 'PRO-001' } }], true],
    [{ main_fast_forwarded: false, main_rolled_back: true, pushed: ['main'] }, 'synced', [{ key: 'sync.rolledBack', params: {} }], false],
    [{ main_fast_forwarded: false, main_rolled_back: true, main_diverged: true }, 'diverged',
      [{ key: 'sync.rolledBackApart', params: {} }], false],
    [{ main_fast_forwarded: false, device_revoked: true }, 'synced', [{ key: 'sync.deviceRevoked', params: {} }], false],
    [{ main_fast_forwarded: true, put_back: 'c0ffee00aa', put_back_refused: ['deadbeef11', 'feedface22'], put_back_files: ['README.md'] },
      'synced', [{ key: 'sync.putBack', params: { commit: 'c0ffee00', commits: 'deadbeef, feedface', files: 'README.md' } }], true],
    [{ main_fast_forwarded: true, released_meanwhile: ['POL-001'] }, 'synced',
      [{ key: 'sync.releasedMeanwhile', params: { documents: 'POL-001' } }], true],
  ] as const)('%j is %s with its notices, reloading: %s', async (answer, state, notices, reload) => {
    const states: SyncState[] = []
    const events: string[] = []
    let answered: SyncAnswer | null = null
    const sync = createSyncRequester({
      target: () => '/repo',
      run: async () => answer as SyncAnswer,
      setState: (s) => states.push(s),
      fastForwarded: () => events.push('reload'),
      deactivated: () => events.push('wipe'),
      answered: (a) => void (answered = a),
    })
    sync.request()
    await settle()
    expect(states).toEqual(['syncing', state])
    expect(syncNotices(answered)).toEqual(notices)
    expect(events).toEqual(reload ? ['reload'] : [])
  })
})

describe('trapDialogFocus', () => {
  function dialog(): { opener: HTMLButtonElement; box: HTMLElement; first: HTMLInputElement; last: HTMLButtonElement } {
    document.body.innerHTML = `
      <button id="opener">open</button>
      <div id="box">
        <input id="first" />
        <button disabled>off</button>
        <button style="display:none">hidden</button>
        <button id="last">ok</button>
      </div>`
    const q = <T extends HTMLElement>(id: string) => document.getElementById(id) as T
    return { opener: q('opener'), box: q('box'), first: q('first'), last: q('last') }
  }
  const key = (target: HTMLElement, init: KeyboardEventInit) => {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
    target.dispatchEvent(event)
    return event
  }

  it('focuses the first field, cycles with Tab, closes on Escape and gives the focus back', () => {
    const { opener, box, first, last } = dialog()
    opener.focus()
    const close = vi.fn()
    const release = trapDialogFocus(box, close)
    expect(document.activeElement).toBe(first)

    const back = key(first, { key: 'Tab', shiftKey: true })
    expect(back.defaultPrevented).toBe(true)
    expect(document.activeElement).toBe(last)
    const forward = key(last, { key: 'Tab' })
    expect(forward.defaultPrevented).toBe(true)
    expect(document.activeElement).toBe(first)
    // A Tab inside the cycle is the browser's own.
    expect(key(first, { key: 'Tab' }).defaultPrevented).toBe(false)

    key(first, { key: 'Escape' })
    expect(close).toHaveBeenCalledOnce()
    release()
    expect(document.activeElement).toBe(opener)
    key(first, { key: 'Escape' })
    expect(close).toHaveBeenCalledOnce()
  })

  it('prefers an element marked for autofocus', () => {
    const { box, last } = dialog()
    last.setAttribute('data-autofocus', '')
    trapDialogFocus(box, () => undefined)()
    expect(document.activeElement).not.toBe(last)
    trapDialogFocus(box, () => undefined)
    expect(document.activeElement).toBe(last)
  })
})
