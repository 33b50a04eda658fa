// The controls rail in read mode: which actions show for which role and document, the
// version history and the comment list.
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import ControlsPane from '../src/components/rail/ControlsPane.vue'
import { i18n } from '../src/i18n'
import type { DocumentView, VersionEntry } from '../src/lib/documentRecords'
import { documentMeta, versionEntry } from './support/answers'

function view(meta: Partial<DocumentView['meta']>): DocumentView {
  return { meta: documentMeta({ doc_id: 'PRO-001', title: 'T', status: 'released', version: '1.1', ...meta }), body_html: '', repo: { branch: 'main', short_commit: null }, file_name: 'PRO-001.md' }
}

function rail(props: Record<string, unknown>) {
  return mount(ControlsPane, {
    global: { plugins: [i18n] },
    props: { doc: view({}), myRole: 'author', editable: false, versionable: true, supersededBy: null, ...props },
  })
}

const buttons = (pane: ReturnType<typeof rail>) =>
  pane.findAll('.ui-btn').map((button) => `${button.text()}${button.classes('ui-btn--primary') ? '*' : ''}`)

describe('actions', () => {
  it.each([
    ['a reader at a released document', { myRole: 'reader' }, ['Export PDF']],
    ['a reader at a draft', { myRole: 'reader', editable: true, versionable: false, doc: view({ status: 'draft' }) }, []],
    ['an author at a released document', {}, ['New version*', 'Export PDF']],
    [
      'an author at an open CAPA case',
      { doc: view({ addresses: ['10.2'], relates_to: ['AUD-001'] }) },
      ['Continue case*', 'New version', 'Export PDF'],
    ],
    ['an approver at a released document', { myRole: 'approver' }, ['New version*', 'Export PDF', 'Retire…']],
    [
      'an approver at an unsuperseded retired document',
      { myRole: 'approver', doc: view({ status: 'retired' }) },
      ['New version*', 'Export PDF'],
    ],
    ['an admin at a superseded document', { myRole: 'admin', versionable: false, supersededBy: 'PRO-002' }, ['Export PDF']],
    [
      'an author at an own draft',
      { editable: true, versionable: false, doc: view({ status: 'draft' }) },
      ['Edit*', 'Discard draft'],
    ],
    [
      'an author at a released audit',
      { doc: view({ addresses: ['9.2'], audit_date: '2026-02-01' }) },
      ['New version*', 'Export PDF', 'Corrective action from finding'],
    ],
  ])('%s', (_name, props, expected) => {
    const pane = rail(props)
    expect(buttons(pane)).toEqual(expected)
    expect(pane.findAll('.control-label').filter((label) => label.text() === 'Actions')).toHaveLength(expected.length > 0 ? 1 : 0)
  })

  it('asks before discarding a remote draft, and emits only on the danger button', async () => {
    const pane = rail({ remoteDraft: { doc_id: 'PRO-009', title: null, branch: 'origin/wip/PRO-009', remote: true, author: null } })
    expect(pane.find('.control-note').text()).toContain('This draft belongs to —')
    await pane.find('.ui-btn--danger-ghost').trigger('click')
    expect(pane.emitted('discardRemoteDraft')).toBeUndefined()
    await pane.find('.ui-btn--danger').trigger('click')
    expect(pane.emitted('discardRemoteDraft')).toHaveLength(1)
    expect(pane.find('.ui-btn--danger').exists()).toBe(false)
  })

  it.each([
    [false, 1],
    [true, 0],
  ])('a draft a revoked key worked on (%s) says so and asks before it is taken over', async (revoked, direct) => {
    const pane = rail({
      remoteDraft: { doc_id: 'PRO-009', title: null, branch: 'origin/wip/PRO-009', remote: true, author: 'Ben' },
      remoteAuthorRevoked: revoked,
    })
    expect(pane.find('[data-state=author-revoked]').exists()).toBe(revoked)
    await pane.find('.ui-btn--primary').trigger('click')
    expect(pane.emitted('adoptDraft') ?? []).toHaveLength(direct)
    if (revoked) {
      expect(pane.text()).toContain('Ben was offboarded for cause')
      await pane.find('.ui-btn--danger').trigger('click')
      expect(pane.emitted('adoptDraft')).toHaveLength(1)
    }
  })
})

// The confirmation says where the draft goes: here only, or from the company remote as well
// (the command takes it off there first when it was sent).
describe('discarding an own draft', () => {
  it.each([
    [false, 'Delete this draft for good? Its saved changes are gone; a released version stays untouched.'],
    [true, 'Delete this draft for good? If it was sent to the company remote, it is removed there too, for everyone — unless a colleague has continued it since. Its saved changes are gone; a released version stays untouched.'],
  ])('with a company remote %s says so and emits only on the danger button', async (teamRemote, text) => {
    const pane = rail({ editable: true, versionable: false, doc: view({ status: 'draft' }), teamRemote })
    await pane.find('.ui-btn--danger-ghost').trigger('click')
    expect(pane.text()).toContain(text)
    expect(pane.emitted('abandonDraft')).toBeUndefined()
    await pane.find('.ui-btn--danger').trigger('click')
    expect(pane.emitted('abandonDraft')).toHaveLength(1)
  })
})

describe('version history', () => {
  const entries = (n: number): VersionEntry[] =>
    Array.from({ length: n }, (_, i) => versionEntry({
      version: `${n - i}.0`, status: 'released', approved_at: `2026-0${n - i}-01`, retired_reason: null, change_note: i === 0 ? 'Latest' : null,
    }))

  it('shows five of six with "Show all", labels the live version and emits the chosen one', async () => {
    const pane = rail({ history: entries(6) })
    expect(pane.findAll('.history-row')).toHaveLength(5)
    expect(pane.findAll('.history-label').map((label) => label.text())).toEqual(['Released', 'Superseded', 'Superseded', 'Superseded', 'Superseded'])
    expect(pane.findAll('.history-dot--live')).toHaveLength(1)
    expect(pane.find('.history-note').text()).toBe('Latest')
    const showAll = pane.findAll('.control-link').find((link) => link.text() === 'Show all (6)')!
    await showAll.trigger('click')
    expect(pane.findAll('.history-row')).toHaveLength(6)
    await pane.findAll('.history-row')[1].trigger('click')
    expect(pane.emitted('openVersion')).toEqual([[entries(6)[1], 'Superseded']])
  })

  it('reads "Superseded" on the newest entry of a superseded document and has no "Show all" for five', () => {
    const pane = rail({ history: entries(5), supersededBy: 'PRO-002', versionable: false })
    expect(pane.find('.history-latest').text()).toBe('Superseded')
    expect(pane.findAll('.history-dot--live')).toHaveLength(0)
    expect(pane.text()).not.toContain('Show all')
  })
})

describe('comments', () => {
  const comment = (fields: Record<string, unknown>) => ({
    file: 'comments/PRO-001/a.json', doc_id: 'PRO-001', doc_version: '1.0', kind: 'question', text: 'Why?', author: 'Bo', created: '2026-03-01',
    status: 'open', resolved_by: null, resolved_on: null, resolution_note: null, ...fields,
  })

  it('names an author the comment does not prove only as a claim', () => {
    const pane = rail({ canComment: true, comments: [comment({ author_verified: true }), comment({ file: 'c', author: 'Eli' })] })
    expect(pane.findAll('.comment-meta').map((meta) => meta.text())).toEqual(['Bo · 3/1/2026', 'Eli (unverified) · 3/1/2026'])
  })

  it('lists open ones first with the version they were written on, and resolves with a trimmed note or none', async () => {
    const pane = rail({
      canComment: true,
      comments: [comment({ file: 'b', status: 'resolved', resolved_by: 'Ana', resolved_on: '2026-03-02', text: 'Done' }), comment({})],
    })
    expect(pane.findAll('.comment').map((entry) => entry.classes('comment--settled'))).toEqual([false, true])
    expect(pane.find('.comment-version').text()).toBe('Written on v1.0')
    expect(pane.find('.comment--settled .comment-meta').text()).toBe('Ana · 3/2/2026')
    await pane.findAll('.btn-mini')[0].trigger('click')
    await pane.find('.comment-resolve input').setValue('   ')
    await pane.find('.comment-resolve input').trigger('keydown', { key: 'Enter' })
    expect(pane.emitted('triageComment')).toEqual([['comments/PRO-001/a.json', 'resolved', null]])
    await pane.find('.composer textarea').setValue('  A remark  ')
    await pane.find('.composer select').setValue('suggestion')
    await pane.find('.composer .ui-btn').trigger('click')
    expect(pane.emitted('addComment')).toEqual([['suggestion', 'A remark']])
    expect((pane.find('.composer select').element as HTMLSelectElement).value).toBe('comment')
  })

  it('gets a refused comment back into the composer and holds its controls while one runs', async () => {
    const pane = rail({ canComment: true, comments: [comment({})] })
    await pane.find('.composer textarea').setValue('Who signs the review?')
    await pane.find('.composer select').setValue('question')
    await pane.find('.composer .ui-btn').trigger('click')
    await pane.setProps({ commentBusy: true })
    const add = pane.find('.composer .ui-btn')
    expect(add.text()).toBe('Adding…')
    expect(add.attributes('disabled')).toBeDefined()
    expect(pane.findAll('.comment-actions .btn-mini').every((b) => b.attributes('disabled') !== undefined)).toBe(true)
    await pane.setProps({ commentBusy: false, returnedComment: { kind: 'question', text: 'Who signs the review?' } })
    expect((pane.find('.composer textarea').element as HTMLTextAreaElement).value).toBe('Who signs the review?')
    expect((pane.find('.composer select').element as HTMLSelectElement).value).toBe('question')
  })

  it.each([
    ['on a draft branch', 'author', 'Comments are written on the released view'],
    ['without an identity', null, 'Set up your identity (top right) to comment.'],
  ])('says why there is no composer %s', (_case, myRole, hint) => {
    const pane = rail({ canComment: false, myRole, comments: [comment({})] })
    expect(pane.find('.composer').exists()).toBe(false)
    expect(pane.text()).toContain(hint)
  })

  it('shows the head\'s status as its label, in the colour of its state', () => {
    const pane = rail({ mode: 'edit', doc: view({ status: 'draft', version: '1.2' }) })
    expect(pane.find('.context-badge').text()).toBe('Draft · v1.2')
    expect(pane.find('.context-badge').classes()).toContain('context-badge--draft')
  })

  it('shows the hint instead of the composer on a draft branch', () => {
    const pane = rail({ canComment: false, comments: [comment({})] })
    expect(pane.find('.composer').exists()).toBe(false)
    expect(pane.text()).toContain('Comments are written on the released view')
  })
})
