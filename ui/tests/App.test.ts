// The application shell against a scripted command bridge: the start-up order, the choice
// of language, the connect screen and the cockpit's top bar, the banner and sync.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import App from '../src/App.vue'
import { i18n, setLocale } from '../src/i18n'
// The cockpit's panes load after the first view and the cockpit waits for them; loaded here
// first, that wait ends within the turns the tests give the start-up.
import '../src/components/tree/DocumentTree.vue'
import '../src/components/homes/HandbookHome.vue'
import '../src/components/shell/AttentionInbox.vue'

type Answer = { ok: unknown } | { error: string }

function bridge(answers: Record<string, Answer | ((args: Record<string, unknown>) => Answer)>) {
  const calls: { name: string; args: Record<string, unknown> }[] = []
  window.webkit = {
    messageHandlers: {
      tarvo: {
        postMessage: async (message: string) => {
          const newline = message.indexOf('\n')
          const name = message.slice(0, newline)
          const args = JSON.parse(message.slice(newline + 1)) as Record<string, unknown>
          calls.push({ name, args })
          const answer = answers[name]
          if (typeof answer === 'function') return answer(args)
          return answer ?? { error: `Command ${name} not found` }
        },
      },
    },
  }
  return calls
}

const admin = { name: 'Ana Maria Lima', role: 'admin', public_key: 'ssh-ed25519 AAAA', fingerprint: 'SHA256:x' }
const openRepo = {
  connected_repo: { ok: '/home/ana/Acme QMS' },
  open_repository: { ok: { documents: [], drafts: [], current_branch: 'main' } },
  my_identity: { ok: admin },
  list_signers: { ok: [admin] },
  read_company: { ok: { name: 'Acme Ltd', processes: [] } },
}

const mounted: { unmount(): void }[] = []

// The frames the page asks for, run when the test says: the first view is painted then.
let frames: FrameRequestCallback[] = []
function paintFrames(): void {
  for (let round = 0; round < 2; round++) for (const frame of frames.splice(0)) frame(performance.now())
}

async function start(answers: Parameters<typeof bridge>[0]) {
  const calls = bridge(answers)
  const page = mount(App, { global: { plugins: [i18n] }, attachTo: document.body })
  mounted.push(page)
  await flushPromises()
  paintFrames()
  // What waited for the paint starts from a task of its own.
  await new Promise((resolve) => setTimeout(resolve, 0))
  await flushPromises()
  return { calls, page }
}

// A view or dialog the page loads on demand is there once its file has loaded.
async function loaded(page: { find(selector: string): { exists(): boolean } }, selector: string) {
  // A loaded machine takes a while to transform the file the first time.
  await vi.waitFor(() => expect(page.find(selector).exists()).toBe(true), { timeout: 10_000 })
  await flushPromises()
}

// Another language applies once its table has loaded; what it reloads follows.
async function speaks(lang: string) {
  await vi.waitFor(() => expect(document.documentElement.lang).toBe(lang))
  await flushPromises()
}

beforeEach(() => {
  frames = []
  vi.stubGlobal('requestAnimationFrame', (frame: FrameRequestCallback) => frames.push(frame))
})

afterEach(() => {
  vi.unstubAllGlobals()
  for (const page of mounted.splice(0)) page.unmount()
  delete window.webkit
  setLocale('en')
  document.body.innerHTML = ''
})

describe('start-up', () => {
  it('asks for the language, the language data and the stored repository, in that order', async () => {
    const { calls, page } = await start({ app_locale: { ok: null }, ...openRepo, remote_status: { ok: { credential_set: false } } })
    // The update banner, placed first, asks the shell's updater before the shell starts.
    expect(calls.map((call) => call.name)).toEqual([
      'shell:updater.check', 'app_locale', 'list_templates', 'knowledge_overview', 'connected_repo', 'open_repository', 'my_identity',
      'list_signers', 'remote_status', 'readiness', 'management_review_status', 'audit_capa_status',
      'list_actions', 'read_company', 'list_comments', 'accounts_status',
    ])
    expect(calls.find((call) => call.name === 'list_templates')?.args).toEqual({ locale: 'en' })
    expect(calls.find((call) => call.name === 'open_repository')?.args).toEqual({ path: '/home/ana/Acme QMS' })
    const today = calls.find((call) => call.name === 'readiness')?.args.today
    expect(today).toMatch(/^\d{4}-\d{2}-\d{2}$/)
    // No remote credential: no sync, and the top bar says so, naming the QMS by its company
    // (the folder's name is the device's business, not the QMS's).
    expect(calls.some((call) => call.name === 'sync_now')).toBe(false)
    expect(page.find('.sync-dot.sync-local').exists()).toBe(true)
    expect(page.find('.sync-status').attributes('title')).toBe('Local only · no remote connected · Acme Ltd')
  })

  it('opens the stored repository only once the first view is painted', async () => {
    const calls = bridge({ app_locale: { ok: null }, ...openRepo })
    const page = mount(App, { global: { plugins: [i18n] }, attachTo: document.body })
    mounted.push(page)
    await flushPromises()
    // The language, its data and the stored path come before the first frame; the repository does not.
    expect(calls.map((call) => call.name)).toEqual([
      'shell:updater.check', 'app_locale', 'list_templates', 'knowledge_overview', 'connected_repo',
    ])
    paintFrames()
    await new Promise((resolve) => setTimeout(resolve, 0))
    await flushPromises()
    expect(calls.map((call) => call.name)).toContain('open_repository')
    expect(page.find('.brand-company').text()).toBe('Acme Ltd')
  })

  it('opens the stored repository even when the page gets no frames', async () => {
    // Only the timers: the frames stay those the test never runs.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      const calls = bridge({ app_locale: { ok: null }, ...openRepo })
      mounted.push(mount(App, { global: { plugins: [i18n] }, attachTo: document.body }))
      await vi.advanceTimersByTimeAsync(999)
      expect(calls.map((call) => call.name)).not.toContain('open_repository')
      await vi.advanceTimersByTimeAsync(1)
      expect(calls.map((call) => call.name)).toContain('open_repository')
    } finally {
      vi.useRealTimers()
    }
  })

  it.each([
    [{ ok: 'de-CH' }, 'de', 'Neues Dokument'],
    [{ ok: 'pt' }, 'en', 'New document'],
    [{ error: 'read_failed' }, 'en', 'New document'],
  ])('a stored language %j starts the cockpit in %s', async (stored, lang, button) => {
    const { page, calls } = await start({ app_locale: stored, ...openRepo })
    await speaks(lang)
    expect(page.find('.new-btn').text()).toBe(button)
    expect(calls.filter((call) => call.name === 'list_templates').map((call) => call.args.locale)).toEqual([lang])
  })

  it('shows the top bar of the open repository: company, identity and its role', async () => {
    const { page } = await start({ app_locale: { ok: 'en' }, ...openRepo })
    expect(page.find('.brand-company').text()).toBe('Acme Ltd')
    expect(page.find('.chip-avatar').text()).toBe('AM')
    expect(page.find('.chip-name').text()).toBe('Ana Maria Lima')
    expect(page.find('.chip-role').text()).toBe('Admin')
    expect(page.findAll('.brand-mark').map((mark) => mark.attributes('alt'))).toEqual(['tarvo', 'tarvo'])
    expect(page.find('.connect').exists()).toBe(false)
  })

  it('names the repository by its company only once that is read, never by the folder first', async () => {
    let answer: (value: Answer) => void = () => undefined
    const company = new Promise<Answer>((resolve) => (answer = resolve))
    // The bridge waits for an answer given as a promise.
    const { page } = await start({ app_locale: { ok: 'en' }, ...openRepo, read_company: () => company as unknown as Answer })
    await vi.waitFor(() => expect(page.find('.brand-company').exists()).toBe(true))
    expect(page.find('.brand-company').text()).toBe('')
    answer({ ok: { name: 'Acme Ltd', processes: [] } })
    await flushPromises()
    expect(page.find('.brand-company').text()).toBe('Acme Ltd')
  })

  it('offers identity set-up and hides "New document" without an identity', async () => {
    const { page } = await start({ app_locale: { ok: 'en' }, ...openRepo, my_identity: { ok: null }, read_company: { error: 'read_failed' } })
    expect(page.find('.setup-chip').text()).toBe('Set up identity')
    expect(page.find('.new-btn').exists()).toBe(false)
    // Without company settings the repository's folder names it.
    expect(page.find('.brand-company').text()).toBe('Acme QMS')
  })

  it('names the stored folder on the connect screen when it is gone, and says how to go on', async () => {
    const { page } = await start({ app_locale: { ok: 'en' }, ...openRepo, open_repository: { error: 'not_in_git_repo' } })
    expect(page.find('.connect').exists()).toBe(true)
    expect(page.find('.banner-error').exists()).toBe(false)
    expect(page.find('.connect [role=alert]').text()).toBe(
      'The QMS folder /home/ana/Acme QMS is no longer there — it was moved, renamed or deleted. Open it where it is now, or choose another below.',
    )
  })

  it('stays on the connect screen with the message when the stored repository does not open otherwise', async () => {
    const { page } = await start({ app_locale: { ok: 'en' }, ...openRepo, open_repository: { error: 'read_failed' } })
    expect(page.find('.connect').exists()).toBe(true)
    expect(page.find('.banner-error').exists()).toBe(true)
    expect(page.find('.connect [role=alert]').exists()).toBe(false)
  })

  it('shows the connect screen without a banner when the stored path cannot be read', async () => {
    const { page, calls } = await start({ app_locale: { ok: 'en' }, connected_repo: { error: 'read_failed' } })
    expect(page.find('.connect').exists()).toBe(true)
    expect(page.find('.banner-error').exists()).toBe(false)
    expect(calls.map((call) => call.name)).not.toContain('open_repository')
  })
})

describe('sync and deactivation', () => {
  it('syncs once at start with a stored credential and shows the result', async () => {
    const { page, calls } = await start({
      app_locale: { ok: 'en' },
      ...openRepo,
      remote_status: { ok: { credential_set: true } },
      sync_now: { error: 'remote_auth' },
    })
    expect(calls.filter((call) => call.name === 'sync_now')).toHaveLength(1)
    expect(page.find('.sync-dot').classes()).toContain('sync-issue')
    expect(page.find('.sync-status .sr-only').text()).toBe('Sync issue')
  })

  it('wipes the local copy of a deactivated account and shows the notice above the wizard', async () => {
    const { page, calls } = await start({
      app_locale: { ok: 'en' },
      ...openRepo,
      accounts_status: { ok: { deactivated: true } },
      offboard_wipe: { ok: null },
    })
    expect(calls.map((call) => call.name)).toContain('offboard_wipe')
    expect(page.find('.offboarded-notice').text()).toMatch(/^Your access to the company QMS has ended\./)
    expect(page.find('.onboarding').exists()).toBe(true)
  })

  it('wipes once when the sync and the account check both learn of the deactivation, and names what went', async () => {
    const lost = { unpushed_commits: [], unpushed_drafts: ['POL-004'], uncommitted_files: ['notes.txt'], unpushed_tags: [] }
    let wipes = 0
    const { page, calls } = await start({
      app_locale: { ok: 'en' },
      ...openRepo,
      remote_status: { ok: { credential_set: true } },
      sync_now: { error: 'account_deactivated' },
      accounts_status: { ok: { deactivated: true } },
      // A second wipe would find nothing left and answer an empty report.
      offboard_wipe: () => ({ ok: wipes++ === 0 ? lost : { ...lost, unpushed_drafts: [], uncommitted_files: [] } }),
    })
    await flushPromises()
    expect(calls.filter((call) => call.name === 'offboard_wipe')).toHaveLength(1)
    expect(page.findAll('.wipe-report__items li').map((li) => li.text())).toEqual(['POL-004', 'notes.txt'])
  })
})

describe('joining', () => {
  it('opens the join dialog from the first-start screen and opens the joined folder with a sync', async () => {
    const joined = '/home/kim/Example Works QMS'
    const { page, calls } = await start({
      app_locale: { ok: 'en' },
      connected_repo: { ok: null },
      join_request_code: { ok: null },
      join_verify_code: { ok: { name: 'Kim Lee', company_name: 'Example Works' } },
      join_company: { ok: joined },
      open_repository: { ok: { documents: [], drafts: [], current_branch: 'main' } },
      my_identity: { ok: admin },
      list_signers: { ok: [admin] },
      read_company: { ok: { name: 'Example Works', processes: [] } },
      remote_status: { ok: { url: 'https://git.example.test/w.git', credential_set: true, username: 'kim' } },
      sync_now: { ok: { main_fast_forwarded: false } },
    })
    await page.findAll('.card')[1].trigger('click')
    await loaded(page, '[data-dialog=join]')
    await page.find('#join-email').setValue('kim@example.test')
    await page.find('[data-dialog=join] form').trigger('submit')
    await flushPromises()
    await page.find('#join-code').setValue('123456')
    await page.find('[data-dialog=join] form').trigger('submit')
    await flushPromises()
    expect(page.find('[data-dialog=join]').exists()).toBe(false)
    expect(calls.find((call) => call.name === 'open_repository')?.args).toEqual({ path: joined })
    expect(calls.map((call) => call.name)).toContain('sync_now')
    expect(page.find('.connect').exists()).toBe(false)
  })
})

describe('keyboard', () => {
  it('Ctrl+K and Cmd+K focus the search field', async () => {
    const { page } = await start({ app_locale: { ok: 'en' }, ...openRepo })
    for (const modifier of [{ ctrlKey: true }, { metaKey: true }]) {
      ;(document.activeElement as HTMLElement | null)?.blur()
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'K', ...modifier }))
      expect(document.activeElement).toBe(page.find('.gs-input').element)
    }
  })

  it('opens the settings on the gear and closes them with Escape, giving the focus back', async () => {
    const { page } = await start({ app_locale: { ok: 'en' }, ...openRepo })
    const gear = page.find('.icon-btn')
    ;(gear.element as HTMLElement).focus()
    await gear.trigger('click')
    await loaded(page, '[role=dialog]')
    const dialog = page.find('[role=dialog]')
    expect(dialog.attributes('aria-modal')).toBe('true')
    await dialog.trigger('keydown', { key: 'Escape' })
    await flushPromises()
    expect(page.find('[role=dialog]').exists()).toBe(false)
    expect(document.activeElement).toBe(gear.element)
  })
})

describe('language picker', () => {
  it('changes the language at once, stores it and reloads the language data', async () => {
    const { page, calls } = await start({ app_locale: { ok: 'en' }, ...openRepo, set_app_locale: { ok: null } })
    await page.find('.icon-btn').trigger('click')
    await loaded(page, '.lang-seg-btn')
    const buttons = page.findAll('.lang-seg-btn')
    expect(buttons.map((b) => b.text())).toEqual(['ENEnglish', 'DEDeutsch', 'FRFrançais', 'ITItaliano', 'ESEspañol'])
    await buttons[3].trigger('click')
    await speaks('it')
    expect(calls.find((call) => call.name === 'set_app_locale')?.args).toEqual({ locale: 'it' })
    expect(calls.filter((call) => call.name === 'list_templates').map((call) => call.args.locale)).toEqual(['en', 'it'])
    expect(calls.filter((call) => call.name === 'readiness').map((call) => call.args.locale)).toEqual(['en', 'it'])
    expect(page.find('.lang-seg-btn--active').attributes('aria-current')).toBe('true')
  })

  it('keeps the new language for the run when it cannot be stored', async () => {
    const { page } = await start({ app_locale: { ok: 'en' }, ...openRepo, set_app_locale: { error: 'read_failed' } })
    await page.find('.icon-btn').trigger('click')
    await loaded(page, '.lang-seg-btn')
    await page.findAll('.lang-seg-btn')[1].trigger('click')
    await speaks('de')
    expect(page.find('.banner-error').exists()).toBe(false)
  })
})
