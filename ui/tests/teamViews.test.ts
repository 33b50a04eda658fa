// The people tab, the account section and the invitation dialog against a scripted bridge:
// which rows and controls each person sees, what offboarding and inviting send, and how the
// sign-in and passkey steps behave.
import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import PeoplePage from '../src/components/settings/PeoplePage.vue'
import AccountSection from '../src/components/settings/AccountSection.vue'
import AddPersonDialog from '../src/components/settings/AddPersonDialog.vue'
import { activeMembersWithoutSigner, memberIdFor } from '../src/components/settings/people'
import { i18n } from '../src/i18n'
import { todayIso } from '../src/lib/dates'
import type { AccountsStatus, MemberInfo, SignerView } from '../src/lib/records'
import { bridge, type Answer } from './support/bridge'

afterEach(() => {
  delete window.webkit
  document.body.innerHTML = ''
})

const signer = (name: string, extra: Partial<SignerView> = {}): SignerView => ({
  name,
  role: 'author',
  fingerprint: `SHA256:${name}`,
  public_key: `key-${name}`,
  email: `${name.toLowerCase()}@example.test`,
  assurance: 'self_asserted',
  valid_from: null,
  valid_until: null,
  revoked_at: null,
  waiting_role: null,
  ...extra,
})
const member = (name: string, extra: Partial<MemberInfo> = {}): MemberInfo => ({
  id: `acc-${name}`,
  name,
  email: `${name.toLowerCase()}@example.test`,
  role: 'author',
  status: 'active',
  ...extra,
})
const adminStatus: AccountsStatus = {
  binding: { company_id: 'c1', api_base: 'https://accounts.example.test' },
  signed_in: true,
  offline: false,
  deactivated: false,
  account: { name: 'Ada', email: 'ada@example.test', role: 'admin', company_id: 'c1', company_name: 'Example Works', passkeys: 1 },
  cached_name: 'Ada',
  cached_email: 'ada@example.test',
}
const noop = async (): Promise<void> => {}

// The people page's own look-ups on every load: the refused changes and the offboardings on their way.
const withoutRefusedList = <T extends { name: string }>(calls: T[]): T[] =>
  calls.filter((call) => call.name !== 'refused_changes' && call.name !== 'offboardings_on_the_way')

function mountPeople(props: Record<string, unknown> = {}) {
  return mount(PeoplePage, {
    global: { plugins: [i18n] },
    attachTo: document.body,
    props: {
      repoPath: '/r',
      signers: [signer('Ada', { role: 'admin', public_key: 'mine' }), signer('Ben')],
      myPublicKey: 'mine',
      mySigner: null,
      canManage: true,
      adminOnline: true,
      inviteEntry: 'form',
      accountStatus: adminStatus,
      accountCredentials: null,
      invites: [],
      members: [],
      provider: null,
      peopleError: null,
      accountError: null,
      loadTeam: noop,
      loadAccountStatus: noop,
      loadCredentials: noop,
      loadCompany: noop,
      ...props,
    },
  })
}

describe('rows of the people tab', () => {
  it('lists members without a signer entry by active status and e-mail in any case', () => {
    const signers = [signer('Ada', { email: 'Ada@Example.test' }), signer('Nomail', { email: null })]
    const members = [member('Ada'), member('Cleo'), member('Dan', { status: 'deactivated' }), member('Nomail', { email: '' })]
    expect(activeMembersWithoutSigner(members, signers).map((m) => m.name)).toEqual(['Cleo', 'Nomail'])
    expect(memberIdFor(members, 'CLEO@example.test')).toBe('acc-Cleo')
    expect(memberIdFor(members, 'nobody@example.test')).toBeNull()
  })

  it('gives my own row and a row without e-mail neither removal nor role picker where they do not belong', () => {
    const page = mountPeople({ signers: [signer('Ada', { role: 'admin', public_key: 'mine' }), signer('Ben'), signer('Cy', { email: null })] })
    const rows = page.findAll('[data-row=signer]')
    expect(rows).toHaveLength(3)
    expect(rows[0].text()).toContain('you')
    expect(rows[0].find('select').exists()).toBe(false)
    expect(rows[0].text()).not.toContain('Remove access…')
    expect(rows[1].find('select').exists()).toBe(true)
    expect(rows[1].text()).toContain('Remove access…')
    expect(rows[2].find('select').exists()).toBe(true)
    expect(rows[2].text()).not.toContain('Remove access…')
  })

  it('shows where a waiting role stands: the admin confirms it by name, the member reads when it counts', async () => {
    const calls = bridge({ confirm_waiting_role: [{ ok: null }], refused_changes: [{ ok: [] }] })
    const ben = signer('Ben', { role: 'reader', waiting_role: 'approver' })
    const admin = mountPeople({ signers: [signer('Ada', { role: 'admin', public_key: 'mine' }), ben] })
    await flushPromises()
    const row = admin.findAll('[data-row=signer]')[1]
    expect(row.find('[data-row=waiting]').text()).toBe('Invited as Approver — counts as reader until an administrator confirms it.')
    await row.find('[data-action=confirm-role]').trigger('click')
    await flushPromises()
    expect(calls.find((c) => c.name === 'confirm_waiting_role')?.args).toEqual({
      repoPath: '/r',
      fingerprint: 'SHA256:Ben',
      role: 'approver',
    })

    const member = mountPeople({ signers: [{ ...ben, public_key: 'mine' }], canManage: false, myPublicKey: 'mine' })
    expect(member.find('[data-row=waiting]').text()).toContain('Your invitation gives you the role Approver')
    expect(member.find('[data-action=confirm-role]').exists()).toBe(false)
  })

  it('keeps former people collapsed, marks revoked ones, and offers re-inviting with their data', async () => {
    bridge({})
    const former = signer('Eve', { valid_until: '2026-01-31', role: 'approver' })
    const revoked = signer('Mal', { valid_until: '2026-01-01', revoked_at: '2026-02-01' })
    const page = mountPeople({ signers: [signer('Ada', { public_key: 'mine' }), former, revoked] })
    expect(page.findAll('[data-row=signer]')).toHaveLength(1)
    const toggle = page.find('.team-toggle')
    expect(toggle.text()).toContain('Former members (2)')
    expect(page.findAll('[data-row=former]')).toHaveLength(0)
    await toggle.trigger('click')
    const rows = page.findAll('[data-row=former]')
    expect(rows[0].text()).toContain('former')
    expect(rows[1].text()).toContain('revoked')
    expect(rows[0].find('select').exists()).toBe(false)
    await rows[0].find('button').trigger('click')
    const dialog = page.findComponent(AddPersonDialog)
    expect(dialog.props('prefill')).toEqual({ name: 'Eve', email: 'eve@example.test', role: 'approver' })
    expect((document.querySelector('#invite-role') as HTMLSelectElement).value).toBe('approver')
  })

  it('re-admits a former person with the code their join showed: asks first, then says what changed', async () => {
    const calls = bridge({
      readmit_signer: [{ error: 'readmission_code_invalid' }, { ok: 'SHA256:newkey' }],
      refused_changes: [{ ok: [] }],
    })
    const eve = signer('Eve', { valid_until: '2026-01-31', role: 'approver' })
    // An administrator who is signed out may re-admit: it is a signed change of the trust list alone.
    const page = mountPeople({ signers: [signer('Ada', { role: 'admin', public_key: 'mine' }), eve], adminOnline: false })
    await page.find('.team-toggle').trigger('click')
    const box = () => page.find('[data-box=readmit]')
    // Cancel closes the box and sends nothing.
    await page.find('[data-row=former] [data-action=readmit]').trigger('click')
    await box().findAll('button').find((b) => b.text() === 'Cancel')!.trigger('click')
    expect(box().exists()).toBe(false)
    await page.find('[data-row=former] [data-action=readmit]').trigger('click')
    expect(box().text()).toContain('Re-admit Eve')
    expect(box().text()).toContain('confirmed by tarvo accounts for eve@example.test')
    expect(document.activeElement?.id).toBe('readmit-code')
    expect(box().find('[data-readmit=continue]').attributes('disabled')).toBeDefined()
    await box().find('#readmit-code').setValue('  CODE  ')
    await box().find('[data-readmit=continue]').trigger('click')
    expect(box().find('[data-readmit=ask]').text()).toBe(
      'Re-admit Eve as Approver with the key of the device that received this code? This signs a change to the trust list as yours.',
    )
    expect(withoutRefusedList(calls)).toEqual([])
    // A code that does not check out: back to the code, with the refusal named.
    await box().find('[data-readmit=confirm]').trigger('click')
    await flushPromises()
    expect(box().find('[data-readmit=error]').text()).toBe(
      'This re-admission code does not check out for this person in this company. Ask them for the code their refused join showed, and paste it in full.',
    )
    expect(box().find('#readmit-code').exists()).toBe(true)
    await box().find('[data-readmit=continue]').trigger('click')
    await box().find('[data-readmit=confirm]').trigger('click')
    await flushPromises()
    expect(withoutRefusedList(calls).map((call) => call.args)).toEqual([
      { repoPath: '/r', fingerprint: 'SHA256:Eve', code: 'CODE', role: 'approver' },
      { repoPath: '/r', fingerprint: 'SHA256:Eve', code: 'CODE', role: 'approver' },
    ])
    expect(box().exists()).toBe(false)
    expect(page.find('[data-state=readmitted]').text()).toBe(
      'Eve is back on the trust list as Approver, with the key SHA256:newkey. Once your next sync has sent the change to the company, Eve can join again.',
    )
    expect(page.emitted('changed')).toHaveLength(1)
    // Back on the list (another entry under her e-mail), she needs no re-admission any more.
    await page.setProps({ signers: [signer('Ada', { role: 'admin', public_key: 'mine' }), eve, signer('Eve', { role: 'approver', public_key: 'new' })] })
    expect(page.find('[data-row=former] [data-action=readmit]').exists()).toBe(false)
  })

  it('shows an administrator who is not signed in the role pickers and the sign-in hint, no lists', () => {
    const page = mountPeople({
      adminOnline: false,
      accountStatus: { ...adminStatus, signed_in: false, account: null },
      members: [member('Cleo')],
      invites: [{ id: 'i1', name: 'Fay', email: 'fay@example.test', role: 'author', created_at_s: 0, expires_at_s: 0 }],
    })
    expect(page.find('select').exists()).toBe(true)
    expect(page.findAll('[data-row=member]')).toHaveLength(0)
    expect(page.findAll('[data-row=invite]')).toHaveLength(0)
    expect(page.text()).toContain('Sign in to your tarvo account to invite people')
    expect(page.text()).not.toContain('Remove access…')
  })

  it('refuses the invitation entry of a company bound to an unknown service, in place', async () => {
    const page = mountPeople({ inviteEntry: 'blocked' })
    await page.find('.people__invite button').trigger('click')
    expect(page.findComponent(AddPersonDialog).exists()).toBe(false)
    expect(page.find('.people__invite [role=alert]').text()).toBe('This QMS names an unknown accounts service — refused for safety.')
  })

  it.each([
    ['accounts not set up', { accountStatus: { ...adminStatus, binding: null, signed_in: false, account: null }, adminOnline: false },
      'Invitations go through tarvo accounts. Set them up for your company below first, then invite.'],
    ['the administrator signed out', { accountStatus: { ...adminStatus, signed_in: false, account: null }, adminOnline: false },
      'Sign in to your tarvo account to invite people and manage members.'],
  ])('leads "Invite someone…" to the account section first when %s', async (_name, props, text) => {
    const page = mountPeople(props)
    await page.find('.people__invite button').trigger('click')
    await flushPromises()
    expect(page.findComponent(AddPersonDialog).exists()).toBe(false)
    expect(page.find('.people__accounts-first').text()).toBe(text)
    // Said once: the hint under the lists gives way to the one beside the button.
    expect(page.text().split(text)).toHaveLength(2)
    expect(page.find('[data-section=account]').element.contains(document.activeElement)).toBe(true)
  })

  it('follows the sign-in: the hint that asked for it goes once the administrator is signed in', async () => {
    const signedOut = { accountStatus: { ...adminStatus, signed_in: false, account: null }, adminOnline: false }
    const page = mountPeople(signedOut)
    await page.find('.people__invite button').trigger('click')
    await flushPromises()
    expect(page.find('.people__accounts-first').exists()).toBe(true)
    await page.setProps({ accountStatus: adminStatus, adminOnline: true })
    expect(page.find('.people__accounts-first').exists()).toBe(false)
    expect(page.find('.people__signed-out').exists()).toBe(false)
  })

  it('reads the changes that do not count again after every sync', async () => {
    const calls = bridge({ refused_changes: [{ ok: [] }, { ok: [] }, { ok: [] }] })
    const page = mountPeople({ syncCount: 0 })
    await flushPromises()
    const listed = () => calls.filter((call) => call.name === 'refused_changes').length
    expect(listed()).toBe(1)
    await page.setProps({ syncCount: 1 })
    await flushPromises()
    expect(listed()).toBe(2)
  })

  it('withdraws an invitation and reloads the lists', async () => {
    const calls = bridge({ cancel_invite: [{ ok: null }] })
    let reloads = 0
    const page = mountPeople({
      invites: [{ id: 'inv-7', name: 'Fay', email: 'fay@example.test', role: 'reviewer', created_at_s: 0, expires_at_s: 1_800_000_000 }],
      loadTeam: async () => {
        reloads++
      },
    })
    const row = page.find('[data-row=invite]')
    expect(row.text()).toContain('invited — expires')
    await row.find('button').trigger('click')
    await flushPromises()
    expect(withoutRefusedList(calls)).toEqual([{ name: 'cancel_invite', args: { repoPath: '/r', inviteId: 'inv-7' } }])
    expect(reloads).toBe(1)
  })
})

// The date field's own reading of typed text is its own test's matter; here the value is set.
function setSince(page: ReturnType<typeof mountPeople>, iso: string): void {
  ;(page.vm as unknown as { $: { setupState: { offboard: { since: string } } } }).$.setupState.offboard.since = iso
}

describe('removing a person’s access', () => {
  async function openForm(answers: Record<string, Answer[]>, props: Record<string, unknown> = {}) {
    const calls = bridge(answers)
    const page = mountPeople({ members: [member('Ben')], ...props })
    await page.find('[data-row=signer]:nth-child(2) .ui-btn--danger-ghost').trigger('click')
    await flushPromises()
    return { page, calls }
  }

  it('opens with the safe choice focused and names what is lost', async () => {
    const { page } = await openForm({})
    const form = page.find('.people__offboard')
    expect(form.text()).toContain("Remove Ben's access")
    expect(form.text()).toContain('Their sign-in stops immediately')
    expect(document.activeElement?.textContent?.trim()).toBe('Cancel')
    await form.find('.ui-btn').trigger('click')
    expect(page.find('.people__offboard').exists()).toBe(false)
  })

  it.each([
    ['leaving sends today whatever date was typed', false, { effective: todayIso(), forCause: false }],
    ['for cause sends the chosen date', true, { effective: '2026-03-02', forCause: true }],
  ])('%s', async (_name, forCause, expected) => {
    const { page, calls } = await openForm({ offboard_account: [{ ok: null }] })
    const radios = page.findAll('input[type=radio]')
    await radios[1].setValue(true)
    setSince(page, '2026-03-02')
    if (!forCause) await radios[0].setValue(true)
    await page.find('.people__offboard .ui-btn--danger').trigger('click')
    await flushPromises()
    expect(withoutRefusedList(calls)[0]).toEqual({
      name: 'offboard_account',
      args: { repoPath: '/r', accountId: 'acc-Ben', email: 'ben@example.test', name: 'Ben', ...expected },
    })
    expect(page.emitted('changed')).toHaveLength(1)
    expect(page.text()).toContain('rotate the shared repository access token')
  })

  it('sends no account id for a person without an account, and keeps the form on a refusal', async () => {
    const { page, calls } = await openForm({ offboard_account: [{ error: 'cannot_deactivate_self' }] }, { members: [] })
    await page.find('.people__offboard .ui-btn--danger').trigger('click')
    await flushPromises()
    expect(withoutRefusedList(calls)[0].args.accountId).toBeNull()
    expect(page.emitted('update:peopleError')?.at(-1)).toEqual(['cannot_deactivate_self'])
    expect(page.find('.people__offboard').exists()).toBe(true)
  })

  it('an offboarding the company remote did not take closes the form, names the refusal and shows the person on its way', async () => {
    const { page } = await openForm({
      offboard_account: [{ error: 'offboard_not_sent' }],
      offboardings_on_the_way: [{ ok: [] }, { ok: ['key-Ben'] }],
    }, { signers: [signer('Ada', { public_key: 'mine', role: 'admin' }), signer('Ben', { public_key: 'key-Ben' })] })
    await page.find('.people__offboard .ui-btn--danger').trigger('click')
    await flushPromises()
    expect(page.find('.people__offboard').exists()).toBe(false)
    expect(page.emitted('update:peopleError')?.at(-1)).toEqual(['offboard_not_sent'])
    expect(page.emitted('changed')).toHaveLength(1)
    await page.setProps({ signers: [signer('Ada', { public_key: 'mine', role: 'admin' }), signer('Ben', { public_key: 'key-Ben', revoked_at: '2026-03-02' })] })
    await flushPromises()
    expect(page.find('[data-state=on-its-way]').text()).toContain('Ben')
  })

  it('refuses a compromised-since date after today', async () => {
    const { page } = await openForm({})
    await page.findAll('input[type=radio]')[1].setValue(true)
    setSince(page, '2999-01-01')
    await flushPromises()
    expect(page.find('.people__offboard .ui-btn--danger').attributes('disabled')).toBeDefined()
    expect(page.text()).toContain('Enter a date no later than today.')
  })
})

describe('the invitation dialog', () => {
  async function invite(answers: Record<string, Answer[]>, props: Record<string, unknown> = {}) {
    const calls = bridge(answers)
    const dialog = mount(AddPersonDialog, {
      global: { plugins: [i18n] },
      attachTo: document.body,
      props: { repoPath: '/r', ready: true, provider: null, prefill: null, ...props },
    })
    expect(document.activeElement?.id).toBe('invite-name')
    const send = () => dialog.find('button[type=submit]')
    expect(send().attributes('disabled')).toBeDefined()
    await dialog.find('#invite-name').setValue('  Gil Moss ')
    await dialog.find('#invite-email').setValue(' gil@example.test ')
    await dialog.find('form').trigger('submit')
    await flushPromises()
    return { dialog, calls }
  }
  const states = (dialog: ReturnType<typeof mount>) => dialog.findAll('[data-step]').map((s) => s.attributes('data-state'))

  it('ends with every step done and "Close" when the team access is stored', async () => {
    const { dialog, calls } = await invite({ invite_member: [{ ok: null }], shared_credential_status: [{ ok: { present: true } }] })
    expect(calls[0]).toEqual({
      name: 'invite_member',
      args: { repoPath: '/r', name: 'Gil Moss', email: 'gil@example.test', role: 'author', locale: 'en' },
    })
    expect(states(dialog)).toEqual(['done', 'done', 'done'])
    expect(dialog.text()).toContain('Gil Moss is invited')
    expect(document.activeElement?.textContent?.trim()).toBe('Close')
    expect(dialog.emitted('invited')).toHaveLength(1)
  })

  it('creates the team access through a usable GitLab connection', async () => {
    const { dialog, calls } = await invite(
      { invite_member: [{ ok: null }], shared_credential_status: [{ ok: { present: false } }], create_team_token: [{ ok: null }] },
      { provider: { remote_host: 'git.example.test', oauth_available: false, connected: true, username: 'ada', method: 'pat', host_matches: true } },
    )
    expect(calls.map((c) => c.name)).toEqual(['invite_member', 'shared_credential_status', 'create_team_token'])
    expect(states(dialog)).toEqual(['done', 'done', 'done'])
  })

  it('asks to store the access when none is stored and GitLab cannot create it', async () => {
    const { dialog } = await invite({ invite_member: [{ ok: null }], shared_credential_status: [{ ok: { present: false } }] })
    expect(states(dialog)).toEqual(['done', 'done', 'blocked'])
    expect(dialog.text()).toContain('They can join as soon as you store it once.')
    await dialog.find('.ui-btn--primary').trigger('click')
    expect(dialog.emitted('needsCredential')).toHaveLength(1)
  })

  it.each([
    ['no GitLab connection for the remote', null, "The shared team access for this remote isn't stored yet."],
    [
      'GitLab refusing to create it',
      { remote_host: 'git.example.test', oauth_available: false, connected: true, username: 'ada', method: 'pat', host_matches: true },
      'GitLab does not let us create the shared access on the free plan.',
    ],
  ])('names GitLab in the blocked access step only for a GitLab remote: %s', async (_name, provider, text) => {
    const { dialog } = await invite(
      { invite_member: [{ ok: null }], shared_credential_status: [{ ok: { present: false } }], create_team_token: [{ error: 'provider_denied:403 Forbidden' }] },
      { provider },
    )
    expect(states(dialog)).toEqual(['done', 'done', 'blocked'])
    const step = dialog.find('[data-step=credential]').text()
    expect(step).toContain(text)
    if (provider === null) expect(step).not.toContain('GitLab')
  })

  it('shows a refused invitation in place, without a finishing button', async () => {
    const { dialog } = await invite({ invite_member: [{ error: 'invite_domain_not_allowed' }] })
    expect(states(dialog)).toEqual(['done', 'blocked', 'todo'])
    expect(dialog.find('[role=alert]').text()).toBe('Invitations are limited to your verified company domains.')
    expect(dialog.find('.ui-btn--primary').exists()).toBe(false)
  })

  it('sends nothing without a signed-in administrator and says which step is missing', async () => {
    const { dialog, calls } = await invite({}, { ready: false })
    expect(calls).toEqual([])
    expect(states(dialog)[0]).toBe('blocked')
    expect(dialog.text()).toContain('The company account is missing')
  })
})

describe('the account section', () => {
  function mountSection(status: AccountsStatus | null, props: Record<string, unknown> = {}) {
    return mount(AccountSection, {
      global: { plugins: [i18n] },
      attachTo: document.body,
      props: {
        repoPath: '/r',
        accountStatus: status,
        accountError: null,
        accountCredentials: null,
        mySigner: null,
        canManage: true,
        loadAccountStatus: noop,
        loadCredentials: noop,
        loadCompany: noop,
        ...props,
      },
    })
  }
  const unbound: AccountsStatus = { ...adminStatus, binding: null, signed_in: false, account: null, cached_name: null, cached_email: null }

  it('sets accounts up, signs in by code and reloads the company the first time', async () => {
    const calls = bridge({ enable_accounts: [{ ok: null }], verify_login_code: [{ ok: null }] })
    const loads: string[] = []
    const section = mountSection(unbound, {
      loadAccountStatus: async () => void loads.push('status'),
      loadCompany: async () => void loads.push('company'),
    })
    await section.find('#account-email').setValue(' ada@example.test ')
    await section.find('form').trigger('submit')
    await flushPromises()
    expect(calls[0]).toEqual({ name: 'enable_accounts', args: { repoPath: '/r', email: 'ada@example.test', locale: 'en' } })
    expect(section.text()).toMatch(/A sign-in code was emailed to\s+ada@example\.test/)
    const verify = () => section.find('button[type=submit]')
    await section.find('#account-code').setValue('12345')
    expect(verify().attributes('disabled')).toBeDefined()
    // Enter sends even a short code: the service judges it.
    await section.find('#account-code').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(calls[1]).toEqual({ name: 'verify_login_code', args: { repoPath: '/r', email: 'ada@example.test', code: '12345' } })
    expect(loads).toEqual(['status', 'company'])
    expect(section.emitted('changed')).toHaveLength(1)
  })

  it('shows a non-administrator of an unbound company only the not-set-up text', () => {
    const section = mountSection(unbound, { canManage: false })
    expect(section.find('input').exists()).toBe(false)
    expect(section.text()).toContain('tarvo accounts are not set up for this company yet.')
  })

  it('lists passkeys and devices, marks this device, and asks before removing a passkey', async () => {
    const calls = bridge({ remove_passkey: [{ ok: null }] })
    const section = mountSection(adminStatus, {
      accountCredentials: {
        passkeys: [{ id: 'pk1', transports: 'internal', created_at: '2026-01-05', last_used_at: null }],
        device_keys: [
          { id: 'd1', label: '', fingerprint: 'SHA256:here', created_at: '2026-01-05' },
          { id: 'd2', label: 'Laptop', fingerprint: 'SHA256:there', created_at: null },
        ],
        this_device_fingerprint: 'SHA256:here',
      },
    })
    const passkey = section.find('[data-row=passkey]')
    expect(passkey.text()).toMatch(/last used —/)
    const devices = section.findAll('[data-row=device]')
    expect(devices[0].text()).toContain('Device')
    expect(devices[0].text()).toContain('this device')
    expect(devices[1].text()).toContain('Laptop')
    expect(devices[1].text()).toContain('added —')
    await passkey.find('button').trigger('click')
    await flushPromises()
    expect(section.find('[data-row=passkey]').text()).toContain('Remove this passkey?')
    expect(document.activeElement?.hasAttribute('data-passkey-cancel')).toBe(true)
    expect(calls).toEqual([])
    await section.find('[data-row=passkey] .ui-btn--danger').trigger('click')
    await flushPromises()
    expect(calls).toEqual([{ name: 'remove_passkey', args: { repoPath: '/r', credentialId: 'pk1' } }])
  })

  it('ignores the end of a passkey sign-in that was cancelled', async () => {
    let finish: (answer: Answer) => void = () => {}
    window.webkit = {
      messageHandlers: { tarvo: { postMessage: () => new Promise<Answer>((resolve) => (finish = resolve)) } },
    }
    const section = mountSection({ ...adminStatus, signed_in: false, account: null })
    await section.findAll('button').find((b) => b.text() === 'Sign in with passkey')!.trigger('click')
    expect(section.text()).toContain('Finish in your browser')
    await section.find('.account__waiting button').trigger('click')
    expect(section.text()).not.toContain('Finish in your browser')
    finish({ error: 'browser_timeout' })
    await flushPromises()
    expect(section.emitted('update:accountError')?.at(-1)).toEqual([null])
    expect(section.emitted('changed')).toBeUndefined()
  })

  it('attaches the identity, and tells when there was nothing to link', async () => {
    bridge({ attest_identity: [{ ok: false }, { error: '' }] })
    const section = mountSection({ ...adminStatus }, { mySigner: signer('Ada') })
    await section.find('.account__attach button').trigger('click')
    await flushPromises()
    expect(section.text()).toContain('Nothing to link')
    await section.find('.account__attach button').trigger('click')
    await flushPromises()
    expect(section.find('.account__attach [role=alert]').text()).toBe('The identity confirmation could not be verified, so nothing was changed.')
    const attested = mountSection({ ...adminStatus }, { mySigner: signer('Ada', { assurance: 'attested' }) })
    expect(attested.find('.account__attach').exists()).toBe(false)
  })
})

describe('the settings dialog around the team tabs', () => {
  it('loads what an online administrator needs and keeps the people tab through a tab switch', async () => {
    const { default: SettingsView } = await import('../src/components/settings/SettingsView.vue')
    const calls = bridge({
      remote_status: [{ ok: { url: null, credential_set: false, username: null } }],
      read_company: [{ ok: { name: 'Example Works', processes: [] } }],
      accounts_status: [{ ok: adminStatus }],
      provider_status: [{ ok: null }],
      account_credentials: [{ ok: { passkeys: [], device_keys: [], this_device_fingerprint: null } }],
      list_invites: [{ ok: [] }],
      list_members: [{ ok: [member('Ben')] }],
      shared_credential_status: [{ ok: { present: false } }],
    })
    const dialog = mount(SettingsView, {
      global: { plugins: [i18n] },
      attachTo: document.body,
      props: { repoPath: '/r', repoName: 'Works', canManage: true, signers: [signer('Ada', { public_key: 'mine', role: 'admin' }), signer('Ben')], myPublicKey: 'mine', initialTab: 'people' },
    })
    await flushPromises()
    expect(calls.map((c) => c.name).sort()).toEqual(
      ['account_credentials', 'accounts_status', 'list_invites', 'list_members', 'offboardings_on_the_way', 'provider_status', 'read_company', 'refused_changes', 'remote_status', 'shared_credential_status'].sort(),
    )
    await dialog.find('[data-row=signer]:nth-child(2) .ui-btn--danger-ghost').trigger('click')
    const tabs = dialog.findAll('.settings__tab')
    await tabs[2].trigger('click')
    expect(dialog.find('[data-tab=connection]').exists()).toBe(true)
    await tabs[1].trigger('click')
    expect(dialog.find('.people__offboard').text()).toContain("Remove Ben's access")
  })

  it('reports a deactivated account to the shell and loads nothing more', async () => {
    const { default: SettingsView } = await import('../src/components/settings/SettingsView.vue')
    const calls = bridge({ accounts_status: [{ ok: { ...adminStatus, deactivated: true } }] })
    const dialog = mount(SettingsView, {
      global: { plugins: [i18n] },
      props: { repoPath: '/r', repoName: 'Works', canManage: true, signers: [], myPublicKey: null },
    })
    await flushPromises()
    expect(dialog.emitted('deactivated')).toHaveLength(1)
    expect(calls.map((c) => c.name)).not.toContain('list_members')
  })
})
