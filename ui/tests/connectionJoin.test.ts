// The connection tab's summary and actions, and the join dialog, against a scripted bridge;
// and the messages of every code the team commands answer, in all five languages.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ConnectionPage from '../src/components/settings/ConnectionPage.vue'
import JoinDialog from '../src/components/onboarding/JoinDialog.vue'
import { attentionOf, daysLeftOf } from '../src/components/settings/connection'
import { i18n, setLocale, supportedLocales, translate } from '../src/i18n'
import { errorText } from '../src/lib/errors'
import type { ProviderStatus, SharedCredentialStatus } from '../src/lib/records'
import { bridge, type Answer } from './support/bridge'

afterEach(() => {
  delete window.webkit
  document.body.innerHTML = ''
  setLocale('en')
})

const gitlab: ProviderStatus = { remote_host: 'git.example.test', oauth_available: false, connected: true, username: 'ada', method: 'pat', host_matches: true }
const remote = { url: 'https://git.example.test/works/qms.git', credential_set: true, username: 'ada' }
const shared = (extra: Partial<SharedCredentialStatus> = {}): SharedCredentialStatus => ({
  present: true,
  url: remote.url,
  updated_at: '2026-01-05',
  updated_by: 'Ada',
  provider: null,
  provider_token_id: null,
  provider_expires_at: null,
  ...extra,
})

describe('the summary rules', () => {
  const now = Date.parse('2026-06-01T12:00:00Z')
  it.each([
    [null, null],
    ['2026-06-01', -1],
    ['2026-06-02', 0],
    ['2026-07-01', 29],
    ['2026-05-01T12:00:00Z', -31],
    ['not a date', null],
  ])('days left until %j: %j', (expires, days) => {
    expect(daysLeftOf(expires, now)).toBe(days)
  })

  const base = { hasRemote: true, adminOnline: true, daysLeft: null, providerManaged: false, providerUsable: true, protectionMissing: false }
  it.each([
    ['no remote', { hasRemote: false, daysLeft: 3 }, 'none'],
    ['not an online administrator', { adminOnline: false, protectionMissing: true }, 'none'],
    ['a hand-stored access running out', { daysLeft: 30 }, 'token-manual'],
    ['a renewed access whose renewal failed', { daysLeft: -2, providerManaged: true }, 'token-failed'],
    ['a managed access without a usable connection', { daysLeft: 5, providerManaged: true, providerUsable: false }, 'token-manual'],
    ['time enough, history unprotected', { daysLeft: 31, protectionMissing: true }, 'history'],
    ['unprotected but no usable connection', { protectionMissing: true, providerUsable: false }, 'none'],
  ])('%s', (_name, change, expected) => {
    expect(attentionOf({ ...base, ...change })).toBe(expected)
  })
})

function mountPage(answers: Record<string, Answer[]>, props: Record<string, unknown> = {}) {
  const calls = bridge(answers)
  const page = mount(ConnectionPage, {
    global: { plugins: [i18n] },
    attachTo: document.body,
    props: {
      repoPath: '/r',
      repoName: 'Works QMS',
      canManage: true,
      adminOnline: true,
      remoteStatus: remote,
      provider: gitlab,
      sharedCred: shared(),
      ...props,
    },
  })
  return { page, calls }
}

describe('the connection tab', () => {
  it('offers a repository that lives only here the set-up of the git connection', async () => {
    const { page } = mountPage({}, { remoteStatus: { url: null, credential_set: false, username: null }, provider: null })
    expect(page.text()).toContain('On this device only')
    await page.find('.connection__setup .ui-btn--primary').trigger('click')
    await flushPromises()
    expect(document.querySelector('[data-dialog=device]')).not.toBeNull()
    expect(document.activeElement?.id).toBe('device-url')
  })

  it('protects the released history from the repair box', async () => {
    const { page, calls } = mountPage({
      protection_status: [{ ok: null }],
      protect_main: [{ ok: { protected: true, developers_can_push: false, force_push_blocked: true } }],
    })
    await flushPromises()
    expect(page.find('[data-attention=history]').exists()).toBe(true)
    expect(page.find('[data-fact=protection]').text()).toContain('not protected')
    await page.find('[data-attention=history] .ui-btn--primary').trigger('click')
    await flushPromises()
    expect(calls.map((c) => c.name)).toEqual(['protection_status', 'protect_main'])
    expect(page.find('[data-attention]').exists()).toBe(false)
    expect(page.find('[data-state=summary]').text()).toBe('Everything connected')
  })

  it('renews a provider-managed access that runs out, once per page', async () => {
    const soon = new Date(Date.now() + 3 * 86_400_000).toISOString()
    const { page, calls } = mountPage(
      { protection_status: [{ ok: { protected: true, developers_can_push: false, force_push_blocked: true } }], rotate_team_token: [{ error: 'provider_unreachable' }] },
      { sharedCred: shared({ provider: 'gitlab', provider_expires_at: soon }) },
    )
    await flushPromises()
    expect(calls.filter((c) => c.name === 'rotate_team_token')).toHaveLength(1)
    expect(page.find('[data-attention=token-failed]').exists()).toBe(true)
    await page.setProps({ sharedCred: shared({ provider: 'gitlab', provider_expires_at: soon, updated_at: '2026-02-01' }) })
    await flushPromises()
    expect(calls.filter((c) => c.name === 'rotate_team_token')).toHaveLength(1)
  })

  it('asks before disconnecting the device, naming what is lost, with Cancel focused', async () => {
    const { page, calls } = mountPage({ protection_status: [{ ok: null }], disconnect_remote: [{ ok: null }], remote_status: [{ ok: { url: null, credential_set: false, username: null } }] })
    await page.find('[data-action=advanced]').trigger('click')
    await page.find('[data-row=device] .ui-btn--danger-ghost').trigger('click')
    await flushPromises()
    expect(page.text()).toContain('This device stops syncing and the stored token is deleted.')
    expect(document.activeElement?.hasAttribute('data-confirm-cancel')).toBe(true)
    expect(calls.map((c) => c.name)).toEqual(['protection_status'])
    await page.find('.advanced__confirm .ui-btn--danger').trigger('click')
    await flushPromises()
    expect(calls.map((c) => c.name)).toEqual(['protection_status', 'disconnect_remote', 'remote_status'])
    expect(page.emitted('status')?.[0]).toEqual([{ url: null, credential_set: false, username: null }])
  })

  it('refuses an incomplete device form in place and empties the token when the dialog closes', async () => {
    const { page, calls } = mountPage({ protection_status: [{ ok: null }] }, { remoteStatus: { url: null, credential_set: false, username: null } })
    await page.find('.connection__setup .ui-btn--primary').trigger('click')
    await flushPromises()
    const url = document.querySelector<HTMLInputElement>('#device-url')!
    url.value = 'https://git.example.test/works/qms.git'
    url.dispatchEvent(new Event('input'))
    const token = document.querySelector<HTMLInputElement>('#device-token')!
    token.value = 'secret-token'
    token.dispatchEvent(new Event('input'))
    document.querySelector<HTMLFormElement>('[data-dialog=device] form')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(document.querySelector('[data-dialog=device] [role=alert]')?.textContent).toBe('Enter the remote URL, username and access token.')
    expect(calls.filter((c) => c.name === 'connect_remote')).toEqual([])
    document.querySelector<HTMLElement>('[data-dialog=device]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(document.querySelector('[data-dialog=device]')).toBeNull()
    await page.find('[data-action=advanced]').trigger('click')
    await page.find('[data-row=device] .ui-btn').trigger('click')
    await flushPromises()
    expect(document.querySelector<HTMLInputElement>('#device-token')!.value).toBe('')
  })

  // Fills and sends the device dialog of a repository that has no remote yet.
  async function connectDevice(answers: Record<string, Answer[]>) {
    const local = { url: null, credential_set: false, username: null }
    const { page, calls } = mountPage({ protection_status: [{ ok: null }], ...answers }, { remoteStatus: local, provider: null })
    await page.find('.connection__setup .ui-btn--primary').trigger('click')
    await flushPromises()
    const fill = (id: string, value: string) => {
      const input = document.querySelector<HTMLInputElement>(id)!
      input.value = value
      input.dispatchEvent(new Event('input'))
    }
    fill('#device-url', remote.url)
    fill('#device-user', 'ada')
    fill('#device-token', 'mistyped-token')
    document.querySelector<HTMLFormElement>('[data-dialog=device] form')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    // The status the page is handed once the access is stored.
    await page.setProps({ remoteStatus: remote })
    await flushPromises()
    return { page, calls }
  }

  it('tries a new device access by a first sync and keeps the dialog open when the remote refuses it', async () => {
    const { page, calls } = await connectDevice({
      connect_remote: [{ ok: null }],
      sync_now: [{ error: 'remote_auth' }],
      remote_status: [{ ok: remote }],
    })
    expect(calls.map((c) => c.name)).toEqual(['connect_remote', 'sync_now', 'remote_status'])
    const dialog = document.querySelector('[data-dialog=device]')
    expect(dialog).not.toBeNull()
    expect(dialog?.querySelector('[role=alert]')?.textContent).toBe(errorText('remote_auth'))
    const token = document.querySelector<HTMLInputElement>('#device-token')!
    expect(token.value).toBe('')
    expect(token.disabled).toBe(false)
    expect(document.activeElement).toBe(token)
    // Behind the dialog the head does not say that all is well.
    expect(page.find('[data-state=summary]').text()).toBe('Needs your attention')
    expect(page.emitted('changed')).toBeUndefined()
  })

  it('keeps the dialog open with the token emptied when the remote refuses the token before it is stored', async () => {
    const { page, calls } = await connectDevice({ connect_remote: [{ error: 'remote_auth' }] })
    // Nothing was stored: no first sync, and no new status to read.
    expect(calls.map((c) => c.name)).toEqual(['connect_remote'])
    const dialog = document.querySelector('[data-dialog=device]')
    expect(dialog?.querySelector('[role=alert]')?.textContent).toBe(errorText('remote_auth'))
    const token = document.querySelector<HTMLInputElement>('#device-token')!
    expect(token.value).toBe('')
    expect(document.activeElement).toBe(token)
    expect(page.emitted('changed')).toBeUndefined()
  })

  it('shows the check in the dialog while the first sync runs, and closes it once the sync went through', async () => {
    let finish: (answer: { ok: unknown }) => void = () => undefined
    const { page } = await connectDevice({
      connect_remote: [{ ok: null }],
      sync_now: [new Promise((resolve) => (finish = resolve)) as never],
      remote_status: [{ ok: remote }],
    })
    expect(document.querySelector('[data-dialog=device] .connection__checking')?.textContent).toContain('Trying the access with a first sync…')
    expect(document.querySelector<HTMLButtonElement>('[data-dialog=device] button[type=submit]')!.disabled).toBe(true)
    finish({ ok: { main_fast_forwarded: false } })
    await flushPromises()
    expect(document.querySelector('[data-dialog=device]')).toBeNull()
    expect(page.find('[data-state=summary]').text()).toBe('Everything connected')
    expect(page.emitted('changed')).toHaveLength(1)
    expect(page.emitted('synced')).toHaveLength(1)
  })

  it('keeps a connection whose remote does not answer, with a notice, and no "Everything connected"', async () => {
    const { page } = await connectDevice({
      connect_remote: [{ ok: null }],
      sync_now: [{ error: 'remote_unreachable' }],
      remote_status: [{ ok: remote }],
    })
    expect(document.querySelector('[data-dialog=device]')).toBeNull()
    expect(page.find('[data-state=saved-unreachable]').text()).toBe(
      "The connection is saved, but the remote can't be reached right now. tarvo syncs as soon as it answers.",
    )
    expect(page.find('[data-state=summary]').text()).toBe('Needs your attention')
  })

  it.each([
    ['issue', 'remote_auth', 'Needs your attention'],
    ['offline', 'remote_unreachable', 'Needs your attention'],
    ['synced', null, 'Everything connected'],
  ] as const)('heads the page by the last sync of the cockpit: %s', async (syncState, code, head) => {
    const { page } = mountPage({ protection_status: [{ ok: { protected: true, developers_can_push: false, force_push_blocked: true } }] }, { syncState })
    await flushPromises()
    expect(page.find('[data-state=summary]').text()).toBe(head)
    expect(page.find('[data-state=sync-failed]').exists()).toBe(code !== null)
    if (code) expect(page.find('[data-state=sync-failed]').text()).toBe(errorText(code))
  })

  it('lets a sync of its own that went through outweigh a failed one of the cockpit, until the next', async () => {
    const { page } = mountPage(
      { protection_status: [{ ok: { protected: true, developers_can_push: false, force_push_blocked: true } }], sync_now: [{ ok: { main_fast_forwarded: false } }] },
      { syncState: 'issue' },
    )
    await flushPromises()
    await page.find('[data-action=sync]').trigger('click')
    await flushPromises()
    expect(page.find('[data-state=summary]').text()).toBe('Everything connected')
    await page.setProps({ syncState: 'offline' })
    expect(page.find('[data-state=summary]').text()).toBe('Needs your attention')
  })

  it('says what the last sync could not bring in step and what to do, in place of "Everything connected"', async () => {
    const protection = { protection_status: [{ ok: { protected: true, developers_can_push: false, force_push_blocked: true } }] }
    const notice = { key: 'sync.conflict', params: { documents: 'POL-001' } }
    const { page } = mountPage(
      { ...protection, sync_now: [{ ok: { main_fast_forwarded: false, main_diverged: true, conflicts: ['SOP-007'] } }, { ok: { main_fast_forwarded: false } }] },
      { syncState: 'diverged', syncNotices: [notice] },
    )
    await flushPromises()
    expect(page.find('[data-state=summary]').text()).toBe('Needs your attention')
    expect(page.findAll('[data-state=sync-notice]').map((n) => n.text())).toEqual([
      'This device and the team both changed POL-001 since the last sync, so this copy is out of step with the company\'s. ' +
        'Nothing is lost: your changes stay on this device. Ask your administrator to bring the two together before anyone changes POL-001 again.',
    ])
    // The page's own sync then speaks: another document apart, then everything in step.
    await page.find('[data-action=sync]').trigger('click')
    await flushPromises()
    expect(page.find('[data-state=sync-notice]').text()).toContain('SOP-007')
    expect(page.emitted('synced')?.[0]).toEqual([{ main_fast_forwarded: false, main_diverged: true, conflicts: ['SOP-007'] }])
    await page.find('[data-action=sync]').trigger('click')
    await flushPromises()
    expect(page.find('[data-state=sync-notice]').exists()).toBe(false)
    expect(page.find('[data-state=summary]').text()).toBe('Everything connected')
  })

  it('connects GitLab with a personal access token and reports the new status', async () => {
    const connected = { ...gitlab }
    const { page, calls } = mountPage({ connect_gitlab_pat: [{ ok: connected }] }, { provider: { ...gitlab, connected: false, username: null } })
    await page.find('[data-action=advanced]').trigger('click')
    await page.find('[data-row=gitlab] .ui-btn').trigger('click')
    await flushPromises()
    expect(document.querySelector('[data-dialog=gitlab]')?.textContent).toContain('Self-managed GitLab: create a personal access token')
    document.querySelector<HTMLButtonElement>('[data-dialog=gitlab] .ui-btn--link')!.click()
    await flushPromises()
    const pat = document.querySelector<HTMLInputElement>('#gitlab-pat')!
    pat.value = 'glpat-example'
    pat.dispatchEvent(new Event('input'))
    await flushPromises()
    document.querySelector<HTMLFormElement>('[data-dialog=gitlab] form')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(calls.at(-1)).toEqual({ name: 'connect_gitlab_pat', args: { repoPath: '/r', token: 'glpat-example' } })
    expect(page.emitted('update:provider')?.[0]).toEqual([connected])
    expect(document.querySelector('[data-dialog=gitlab]')).toBeNull()
  })
})

describe('the join dialog', () => {
  async function toCode(answers: Record<string, Answer[]>) {
    const calls = bridge(answers)
    const dialog = mount(JoinDialog, { global: { plugins: [i18n] }, attachTo: document.body })
    expect(document.activeElement?.id).toBe('join-email')
    await dialog.find('#join-email').setValue(' kim@example.test ')
    await dialog.find('form').trigger('submit')
    await flushPromises()
    return { dialog, calls }
  }

  it('signs in by code and joins; a failed join is retried without a new sign-in', async () => {
    const { dialog, calls } = await toCode({
      join_request_code: [{ ok: null }],
      join_verify_code: [{ ok: { name: 'Kim Lee', company_name: 'Example Works', email: 'kim@example.test', role: 'author', company_id: 'c', passkeys: 0 } }],
      join_company: [{ error: 'no_credential' }, { ok: '/home/kim/Example Works QMS' }],
    })
    expect(calls[0]).toEqual({ name: 'join_request_code', args: { email: 'kim@example.test', locale: 'en' } })
    const joinButton = () => dialog.find('button[type=submit]')
    await dialog.find('#join-code').setValue('12345')
    expect(joinButton().attributes('disabled')).toBeDefined()
    await dialog.find('#join-code').setValue(' 123456 ')
    expect(joinButton().attributes('disabled')).toBeUndefined()
    await dialog.find('form').trigger('submit')
    await flushPromises()
    expect(calls[1]).toEqual({ name: 'join_verify_code', args: { email: 'kim@example.test', code: '123456' } })
    expect(calls[2].name).toBe('join_company')
    expect(dialog.text()).toContain('Welcome, Kim Lee — connecting you to Example Works.')
    expect(dialog.find('[role=alert]').text()).toBe('No shared repository access is stored yet — ask your administrator to set it up.')
    await dialog.findAll('button').find((b) => b.text() === 'Try again')!.trigger('click')
    await flushPromises()
    expect(calls.map((c) => c.name)).toEqual(['join_request_code', 'join_verify_code', 'join_company', 'join_company'])
    expect(dialog.emitted('joined')).toEqual([['/home/kim/Example Works QMS']])
  })

  it('hands a returning person the re-admission code their refused join carries, to copy for the administrator', async () => {
    const { dialog } = await toCode({
      join_request_code: [{ ok: null }],
      join_verify_code: [{ ok: { name: 'Kim Lee', company_name: 'Example Works', email: 'kim@example.test', role: 'author', company_id: 'c', passkeys: 0 } }],
      join_company: [{ error: 'join_needs_readmission:eyJwYXlsb2FkIjoiLi4uIn0' }, { error: 'no_credential' }],
    })
    let copied = ''
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (text: string) => void (copied = text) } })
    await dialog.find('#join-code').setValue('123456')
    await dialog.find('form').trigger('submit')
    await flushPromises()
    expect(dialog.find('[role=alert]').text()).toBe(
      'Your earlier access to this company ended. An administrator must re-admit you from the people page before this device can join.',
    )
    expect((dialog.find('#join-readmission').element as HTMLTextAreaElement).value).toBe('eyJwYXlsb2FkIjoiLi4uIn0')
    await dialog.find('[data-action=copy-readmission]').trigger('click')
    await flushPromises()
    expect(copied).toBe('eyJwYXlsb2FkIjoiLi4uIn0')
    expect(dialog.text()).toContain('Copied')
    // Another refusal on the next try shows no stale code.
    await dialog.findAll('button').find((b) => b.text() === 'Try again')!.trigger('click')
    await flushPromises()
    expect(dialog.find('#join-readmission').exists()).toBe(false)
  })

  it('does not cancel while busy, and cancels by Escape when idle', async () => {
    let finish: (answer: Answer) => void = () => {}
    window.webkit = { messageHandlers: { tarvo: { postMessage: () => new Promise<Answer>((resolve) => (finish = resolve)) } } }
    const dialog = mount(JoinDialog, { global: { plugins: [i18n] }, attachTo: document.body })
    await dialog.find('#join-email').setValue('kim@example.test')
    ;(document.activeElement as HTMLElement).blur()
    await dialog.find('form').trigger('submit')
    await dialog.find('[data-dialog=join]').trigger('keydown', { key: 'Escape' })
    expect(dialog.emitted('cancel')).toBeUndefined()
    finish({ error: 'rate_limited' })
    await flushPromises()
    expect(dialog.find('[role=alert]').text()).toBe('Too many attempts — please wait a moment and try again.')
    // The focus stays in the dialog, so the keyboard still reaches it.
    expect(dialog.find('[data-dialog=join]').element.contains(document.activeElement)).toBe(true)
    await dialog.find('[data-dialog=join]').trigger('keydown', { key: 'Escape' })
    expect(dialog.emitted('cancel')).toHaveLength(1)
  })
})

// Every code the join, invitation, offboarding, account and team-access commands answer.
const TEAM_CODES = [
  'backend_unreachable', 'backend_not_allowed', 'unauthorized', 'rate_limited', 'code_invalid', 'email_taken',
  'invite_domain_not_allowed', 'cannot_deactivate_self', 'cannot_manage', 'no_identity', 'key_storage_failed',
  'signing_failed', 'not_on_released_branch', 'read_failed', 'release_invalid', 'git_failed', 'no_credential',
  'join_folder_exists', 'remote_unreachable', 'remote_auth', 'remote_incomplete', 'account_deactivated',
  'company_name_missing', 'accounts_already_bound', 'attestation_invalid', 'passkey_failed', 'passkey_exists',
  'browser_timeout', 'browser_login_invalid', 'invite_id_invalid', 'credential_id_invalid', 'provider_unreachable',
  'provider_denied', 'provider_rate_limited', 'main_unprotected', 'main_protection_unknown', 'provider_reconnect', 'provider_not_connected', 'provider_host_mismatch', 'rotate_manual',
  'provider_token_gone', 'team_token_not_shared', 'oauth_unconfigured', 'oauth_port_busy', 'oauth_access_denied',
]

describe('messages of the team commands’ codes', () => {
  it.each(supportedLocales)('%s has its own message for each', async (code) => {
    await setLocale(code)
    const unknown = translate('errors.unknown')
    const missing = TEAM_CODES.filter((error) => errorText(error) === unknown)
    expect(missing).toEqual([])
  })
  it('shows a service status without a message as the unknown message', () => {
    expect(errorText('backend_status_502')).toBe('Something went wrong.')
  })
})

describe('the explanation beside a label', () => {
  it('opens on focus and click, closes at once by Escape and shortly after the focus leaves', async () => {
    const { default: InfoHint } = await import('../src/components/settings/InfoHint.vue')
    vi.useFakeTimers()
    try {
      const hint = mount(InfoHint, { global: { plugins: [i18n] }, props: { text: 'Where your documents live.' }, attachTo: document.body })
      const button = hint.find('button')
      expect(button.attributes('aria-label')).toBe('What is this?')
      await button.trigger('focus')
      expect(hint.find('[role=tooltip]').text()).toBe('Where your documents live.')
      await button.trigger('keydown', { key: 'Escape' })
      expect(hint.find('[role=tooltip]').exists()).toBe(false)
      await button.trigger('click')
      expect(button.attributes('aria-expanded')).toBe('true')
      await button.trigger('blur')
      vi.advanceTimersByTime(100)
      await hint.find('.info-hint').trigger('mouseenter')
      vi.advanceTimersByTime(200)
      await flushPromises()
      expect(hint.find('[role=tooltip]').exists()).toBe(true)
      await hint.find('.info-hint').trigger('mouseleave')
      vi.advanceTimersByTime(130)
      await flushPromises()
      expect(hint.find('[role=tooltip]').exists()).toBe(false)
    } finally {
      vi.useRealTimers()
    }
  })
})
