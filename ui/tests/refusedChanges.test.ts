// The people tab's box of refused commits: shown only while a refused change still stands,
// naming each one, and undoing or accepting through the core before it reloads.
import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import RefusedChanges, { type RefusedChange } from '../src/components/settings/RefusedChanges.vue'
import { i18n, setLocale } from '../src/i18n'
import { bridge } from './support/bridge'

const change = (over: Partial<RefusedChange> = {}): RefusedChange => ({
  commit: 'a1b2c3d4e5f60718293a4b5c6d7e8f9012345678',
  reason: 'the commit is not signed',
  committed_at: 1_760_000_000,
  files: ['README.md', 'POL-001.md'],
  signed: false,
  signer: null,
  email: null,
  local: true,
  outstanding: true,
  roles: [],
  ...over,
})

function mountBox(props: Record<string, unknown> = {}) {
  return mount(RefusedChanges, {
    global: { plugins: [i18n] },
    props: { repoPath: '/r', canManage: true, hasIdentity: true, ...props },
  })
}

afterEach(() => setLocale('en'))

describe('the refused changes box', () => {
  it('stays hidden while nothing refused still stands, or the list cannot be read', async () => {
    for (const answer of [{ ok: [] }, { ok: [change({ outstanding: false })] }, { error: 'git_failed' }]) {
      bridge({ refused_changes: [answer] })
      const box = mountBox()
      await flushPromises()
      expect(box.find('.people__refused').exists(), JSON.stringify(answer)).toBe(false)
    }
  })

  it.each([
    [{}, 'unsigned'],
    [{ signed: true, signer: 'Ben Baker', email: 'ben@example.test' }, 'signed by Ben Baker <ben@example.test>'],
    [{ signed: true, signer: 'Ben Baker' }, 'signed by Ben Baker'],
    [{ signed: true }, 'signed with a key that is not on the trust list'],
  ])('names the commit, its files and %j as %s', async (over, who) => {
    bridge({ refused_changes: [{ ok: [change(over)] }] })
    const box = mountBox()
    await flushPromises()
    const row = box.find('.people__refused-row')
    expect(row.text()).toContain('a1b2c3d')
    expect(row.text()).toContain(who)
    expect(row.text()).toContain('README.md, POL-001.md')
  })

  it('undoes through the core, reloads and reports the change', async () => {
    const calls = bridge({ refused_changes: [{ ok: [change()] }, { ok: [] }], put_back_refused_changes: [{ ok: 'f00d' }] })
    const box = mountBox()
    await flushPromises()
    await box.find('.people__refused-actions button').trigger('click')
    await flushPromises()
    expect(calls.map((c) => c.name)).toEqual(['refused_changes']) // it asks first
    await box.find('[data-refused=confirm]').trigger('click')
    await flushPromises()
    expect(calls.map((c) => c.name)).toEqual(['refused_changes', 'put_back_refused_changes', 'refused_changes'])
    expect(box.emitted('changed')).toHaveLength(1)
    expect(box.find('[data-refused=done]').text()).toBe('The listed changes were undone.')
  })

  it('accepts exactly the listed commits, names whom it raises, and says when nothing could be taken over', async () => {
    const listed = change({ roles: [{ name: 'Ben Baker', role: 'approver' }] })
    const calls = bridge({ refused_changes: [{ ok: [listed] }, { ok: [listed] }], accept_refused_changes: [{ ok: null }] })
    const box = mountBox()
    await flushPromises()
    expect(box.find('[data-refused=roles]').text()).toContain('Ben Baker (Approver)')
    await box.findAll('.people__refused-actions button')[1].trigger('click')
    await box.find('[data-refused=confirm]').trigger('click')
    await flushPromises()
    expect(calls[1]).toMatchObject({ name: 'accept_refused_changes', args: { commits: [listed.commit] } })
    expect(box.find('[data-refused=done]').text()).toContain('Nothing could be accepted')
    expect(box.find('.people__refused-actions').text()).toContain('Undo these changes')
  })

  it('offers accepting to an administrator only, undoing to anyone with an identity, and shows a refusal', async () => {
    bridge({ refused_changes: [{ ok: [change()] }] })
    const member = mountBox({ canManage: false })
    await flushPromises()
    expect(member.findAll('.people__refused-actions button').map((b) => b.text())).toEqual(['Undo these changes'])

    bridge({ refused_changes: [{ ok: [change()] }] })
    const stranger = mountBox({ hasIdentity: false })
    await flushPromises()
    expect(stranger.find('.people__refused-actions').exists()).toBe(false)

    const calls = bridge({ refused_changes: [{ ok: [change()] }], accept_refused_changes: [{ error: 'cannot_manage' }] })
    const admin = mountBox()
    await flushPromises()
    const buttons = admin.findAll('.people__refused-actions button')
    expect(buttons.map((b) => b.text())).toEqual(['Undo these changes', 'Accept these changes'])
    await buttons[1].trigger('click')
    await admin.find('[data-refused=confirm]').trigger('click')
    await flushPromises()
    expect(calls.map((c) => c.name)).toEqual(['refused_changes', 'accept_refused_changes'])
    expect(admin.find('[role=alert]').exists()).toBe(true)
    expect(admin.emitted('changed')).toBeUndefined()
  })
})
