// The draft sequences of the shell against a scripted bridge: what is sent in which order,
// what a failure leaves, and the unsaved-changes guard with its three answers.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick, ref, shallowRef } from 'vue'
import { useDraftActions, type DraftShell } from '../src/composables/useDraftActions'
import type { DocumentView } from '../src/lib/documentRecords'
import { documentMeta } from './support/answers'

type Reply = { ok?: unknown; error?: unknown }

function bridge(replies: Record<string, Reply | ((args: Record<string, unknown>) => Reply | Promise<Reply>)>) {
  const sent: { name: string; args: Record<string, unknown> }[] = []
  window.webkit = {
    messageHandlers: {
      tarvo: {
        postMessage: async (message: string) => {
          const [name, json] = [message.slice(0, message.indexOf('\n')), message.slice(message.indexOf('\n') + 1)]
          const args = JSON.parse(json) as Record<string, unknown>
          sent.push({ name, args })
          const reply = replies[name] ?? { ok: null }
          return typeof reply === 'function' ? reply(args) : reply
        },
      },
    },
  }
  return sent
}

function shell() {
  const doc = shallowRef<DocumentView | null>({
    meta: documentMeta({ doc_id: 'PRO-004', title: 'T', status: 'draft', version: '1.0', addresses: ['7.5'], process: null }),
    body_html: '',
    repo: { branch: 'wip/PRO-004', short_commit: null },
    file_name: 'PRO-004.md',
  })
  const calls: string[] = []
  const state: DraftShell = {
    repoPath: ref('/r'),
    selectedPath: ref('/r/PRO-004.md'),
    doc,
    editing: ref(true),
    reviewing: ref(false),
    wizard: ref(false),
    error: ref(null),
    loadRepository: async (path) => void calls.push(`load ${path}`),
    reloadDashboards: async () => void calls.push('dashboards'),
    showDocument: async (path) => void calls.push(`show ${path}`),
    clearSelection: () => void calls.push('clear'),
    requestSync: () => void calls.push('sync'),
  }
  return { state, calls, draft: useDraftActions(state) }
}

afterEach(() => {
  delete window.webkit
  vi.useRealTimers()
})

describe('edit buffer and save', () => {
  it('is clean after ready, dirty after a change, and takes a pending clause', () => {
    const { draft } = shell()
    draft.pendingClause.value = '8.5'
    draft.onReady('Body\n')
    expect(draft.clauses.value).toEqual(['7.5', '8.5'])
    expect(draft.dirty.value).toBe(true)
    draft.setAddresses(['7.5'])
    expect(draft.dirty.value).toBe(false)
    draft.onChange('Body!\n')
    expect(draft.dirty.value).toBe(true)
    draft.onChange('Body\n')
    expect(draft.dirty.value).toBe(false)
  })

  it('keeps a clause linked and a process chosen while the editor still loads', () => {
    const { state, draft } = shell()
    draft.pendingClause.value = '8.5'
    // Before the editor is ready the rail shows the document's own clauses and the asked-for one.
    expect(draft.shownClauses.value).toEqual(['7.5', '8.5'])
    draft.setAddresses(['7.5', '8.5', '9.1'])
    draft.setProcess('Purchasing')
    expect(draft.shownClauses.value).toEqual(['7.5', '8.5', '9.1'])
    expect(draft.shownProcess.value).toBe('Purchasing')
    expect(draft.dirty.value).toBe(true)
    draft.onReady('Body\n')
    expect(draft.clauses.value).toEqual(['7.5', '8.5', '9.1'])
    expect(draft.process.value).toBe('Purchasing')
    expect(draft.dirty.value).toBe(true)
    // Another document's editor starts from that document: nothing held carries over.
    draft.setAddresses(['7.5'])
    state.selectedPath.value = '/r/PRO-005.md'
    draft.setAddresses(['4.1'])
    state.selectedPath.value = '/r/PRO-006.md'
    draft.onReady('Other\n')
    expect(draft.clauses.value).toEqual(['7.5'])
    expect(draft.process.value).toBe(null)
  })

  it('saves body, clauses and process, leaves facts out when none, then reloads and syncs', async () => {
    vi.useFakeTimers()
    const sent = bridge({})
    const { draft, calls } = shell()
    draft.onReady('Body\n')
    draft.onChange('New body\n')
    expect(await draft.saveDraft()).toBe(true)
    expect(sent).toEqual([
      { name: 'save_document', args: { repoPath: '/r', docPath: '/r/PRO-004.md', body: 'New body\n', addresses: ['7.5'], process: null } },
    ])
    expect(calls).toEqual(['dashboards', 'sync'])
    expect(draft.dirty.value).toBe(false)
    expect(draft.savedFlash.value).toBe(true)
    vi.advanceTimersByTime(2_500)
    expect(draft.savedFlash.value).toBe(false)
  })

  it('is dirty the moment the editor is typed in, and saves the text as it stands then', async () => {
    vi.useFakeTimers()
    const sent = bridge({})
    const { draft } = shell()
    let live = 'Body\n'
    draft.readBodyFrom(() => live)
    draft.onReady('Body\n')
    live = 'Body and more\n'
    draft.onEdited()
    expect(draft.dirty.value).toBe(true)
    expect(await draft.saveDraft()).toBe(true)
    expect(sent[0].args.body).toBe('Body and more\n')
    expect(draft.dirty.value).toBe(false)

    // A change that leaves the text as it was is clean again once the typing has settled.
    draft.onEdited()
    expect(draft.dirty.value).toBe(true)
    vi.advanceTimersByTime(1_500)
    expect(draft.dirty.value).toBe(false)
  })

  it('keeps the buffer and shows the error when the save fails', async () => {
    bridge({ save_document: { error: 'no_identity' } })
    const { draft, state, calls } = shell()
    draft.onReady('Body\n')
    draft.onChange('Typed text\n')
    expect(await draft.saveDraft()).toBe(false)
    expect(state.error.value).toBe('no_identity')
    expect(draft.body.value).toBe('Typed text\n')
    expect(draft.dirty.value).toBe(true)
    expect(draft.saving.value).toBe(false)
    expect(calls).toEqual([])
  })

  it('drops a save answer that arrives after another document was selected', async () => {
    let finish: (reply: Reply) => void = () => undefined
    bridge({ save_document: () => new Promise<Reply>((resolve) => (finish = resolve)) })
    const { draft, state } = shell()
    draft.onReady('Body\n')
    draft.onChange('Typed\n')
    const saving = draft.saveDraft()
    await nextTick()
    state.selectedPath.value = '/r/POL-001.md'
    finish({ ok: null })
    await saving
    expect(draft.savedBody.value).toBe('Body\n')
  })
})

describe('unsaved guard', () => {
  it.each([
    ['keep', 'unsavedKeep', false, null],
    ['discard', 'unsavedDiscard', true, null],
    ['save', 'unsavedSave', true, null],
    ['save that fails', 'unsavedSave', false, 'not_a_draft'],
  ] as const)('%s', async (_name, answer, runs, failure) => {
    bridge({ save_document: failure ? { error: failure } : { ok: null } })
    const { draft, state } = shell()
    draft.onReady('Body\n')
    draft.onChange('Typed\n')
    const action = vi.fn()
    draft.guardUnsaved(action)
    expect(draft.pendingAction.value).not.toBeNull()
    expect(action).not.toHaveBeenCalled()
    await draft[answer]()
    expect(draft.pendingAction.value).toBeNull()
    expect(action).toHaveBeenCalledTimes(runs ? 1 : 0)
    expect(state.error.value).toBe(failure)
    if (failure) expect(draft.body.value).toBe('Typed\n')
  })

  it('runs at once when nothing is unsaved', () => {
    const { draft } = shell()
    draft.onReady('Body\n')
    const action = vi.fn()
    draft.guardUnsaved(action)
    expect(action).toHaveBeenCalledOnce()
  })
})

describe('review and release', () => {
  it('enters review from the editor only after a successful save, and loads the approvals', async () => {
    const sent = bridge({ save_document: { error: 'git_failed' }, approval_status: { ok: { required: 2, satisfied: false, approvals: [] } } })
    const { draft, state } = shell()
    draft.onReady('Body\n')
    await draft.review()
    expect(state.reviewing.value).toBe(false)
    expect(state.editing.value).toBe(true)

    bridge({ approval_status: { ok: { required: 2, satisfied: false, approvals: [] } } })
    await draft.review()
    await nextTick()
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(state.editing.value).toBe(false)
    expect(state.reviewing.value).toBe(true)
    expect(draft.approvals.value?.required).toBe(2)
    expect(sent[0].name).toBe('save_document')
  })

  it('releases with today, a signing time and the note, then shows the released file', async () => {
    const sent = bridge({ release_document: { ok: { doc_id: 'PRO-004', version: '1.0', path: '/r/PRO-004.md' } } })
    const { draft, state, calls } = shell()
    state.editing.value = false
    state.reviewing.value = true
    await draft.approve(null)
    const release = sent.find((entry) => entry.name === 'release_document')!
    expect(release.args).toMatchObject({ repoPath: '/r', docPath: '/r/PRO-004.md', changeNote: null })
    expect(release.args.releasedOn).toMatch(/^\d{4}-\d{2}-\d{2}$/)
    expect(Number.isInteger(release.args.signedAt)).toBe(true)
    expect(calls).toEqual(['load /r', 'show /r/PRO-004.md', 'sync'])
    expect(draft.releasing.value).toBe(false)
  })

  it('keeps the review when the release is refused', async () => {
    bridge({ release_document: { error: 'approvals_missing' } })
    const { draft, state, calls } = shell()
    state.editing.value = false
    state.reviewing.value = true
    await draft.approve('Note')
    expect(state.error.value).toBe('approvals_missing')
    expect(state.reviewing.value).toBe(true)
    expect(calls).toEqual([])
  })

  it('abandons the draft by its id, then clears and reloads', async () => {
    const sent = bridge({})
    const { draft, state, calls } = shell()
    state.editing.value = false
    await draft.abandonDraft()
    expect(sent).toEqual([{ name: 'abandon_draft', args: { repoPath: '/r', docId: 'PRO-004' } }])
    expect(calls).toEqual(['clear', 'load /r', 'sync'])
  })

  it('leaves the remote to the command and reopens the comments promoted into the draft', async () => {
    const sent = bridge({})
    const { draft, state, calls } = shell()
    state.editing.value = false
    state.remoteConnected = () => true
    state.comments = ref([
      { file: '.tarvo/comments/PRO-004/a.json', doc_id: 'PRO-004', status: 'promoted', resolution_ref: 'PRO-004' },
      { file: '.tarvo/comments/PRO-004/b.json', doc_id: 'PRO-004', status: 'resolved', resolution_ref: null },
      { file: '.tarvo/comments/PRO-004/c.json', doc_id: 'PRO-004', status: 'open' },
      { file: '.tarvo/comments/POL-001/d.json', doc_id: 'POL-001', status: 'promoted', resolution_ref: 'POL-001' },
    ])
    await draft.abandonDraft()
    expect(sent.map((s) => s.name)).toEqual(['abandon_draft', 'triage_comment'])
    expect(sent[1].args).toMatchObject({ repoPath: '/r', file: '.tarvo/comments/PRO-004/a.json', status: 'open', resolutionRef: null })
    expect(calls).toEqual(['clear', 'load /r', 'sync'])
  })

  it('keeps the draft and shows why when the remote could not take it off', async () => {
    const sent = bridge({ abandon_draft: { error: 'remote_unreachable' } })
    const { draft, state, calls } = shell()
    state.editing.value = false
    state.remoteConnected = () => true
    await draft.abandonDraft()
    expect(state.error.value).toBe('remote_unreachable')
    expect(sent.map((s) => s.name)).toEqual(['abandon_draft'])
    expect(calls).toEqual([])
  })
})
