// The shell's comment and remote-draft sequences against a scripted bridge: what is sent in
// which order with which arguments, what each reloads, and where a refusal stops.
import { afterEach, describe, expect, it } from 'vitest'
import { ref, shallowRef } from 'vue'
import { adoptedBody, useCommentActions, type CommentShell } from '../src/composables/useCommentActions'
import { todayIso } from '../src/lib/dates'
import type { CommentEntry, DocumentView } from '../src/lib/documentRecords'
import type { DraftSummary } from '../src/lib/records'
import { documentMeta } from './support/answers'

type Reply = { ok?: unknown; error?: unknown }

function bridge(replies: Record<string, Reply>) {
  const sent: { name: string; args: Record<string, unknown> }[] = []
  window.webkit = {
    messageHandlers: {
      tarvo: {
        postMessage: async (message: string) => {
          const newline = message.indexOf('\n')
          const name = message.slice(0, newline)
          sent.push({ name, args: JSON.parse(message.slice(newline + 1)) as Record<string, unknown> })
          return replies[name] ?? { ok: null }
        },
      },
    },
  }
  return sent
}

const comment: CommentEntry = {
  file: '.tarvo/comments/POL-001/2026-03-01-ab.json',
  doc_id: 'POL-001',
  doc_version: '1.0',
  kind: 'suggestion',
  text: '  Name the supplier audit.  ',
  author: 'Bo Varga',
  created: '2026-03-01',
  author_verified: true,
  status: 'open',
  resolved_by: null,
  resolved_on: null,
  resolution_note: null,
  resolution_ref: null,
  author_email: null,
}

const remote: DraftSummary = { doc_id: 'PRO-007', branch: 'wip/PRO-007', remote: true, author: 'Bo Varga' } as DraftSummary

function shell(withRemote = false) {
  const calls: string[] = []
  const state: CommentShell = {
    repoPath: ref('/r'),
    selectedPath: ref('/r/POL-001.md'),
    doc: shallowRef<DocumentView | null>({
      meta: documentMeta({ doc_id: 'POL-001', title: 'Quality policy', status: 'released', version: '1.0' }),
      body_html: '',
      repo: { branch: 'main', short_commit: null },
      file_name: 'POL-001.md',
    }),
    comments: shallowRef<CommentEntry[]>([]),
    remoteDraft: shallowRef<DraftSummary | null>(withRemote ? remote : null),
    editing: ref(false),
    error: ref<string | null>(null),
    loadRepository: async (path) => void calls.push(`load ${path}`),
    showDocument: async (path) => void calls.push(`show ${path}`),
    clearSelection: () => void calls.push('clear'),
    requestSync: () => void calls.push('sync'),
  }
  return { state, calls, actions: useCommentActions(state) }
}

afterEach(() => {
  delete window.webkit
})

describe('comment sequences', () => {
  it('adds a comment, reloads the list and syncs; a refusal hands the text back', async () => {
    const sent = bridge({ list_comments: { ok: [comment] } })
    const { state, calls, actions } = shell()
    await actions.addComment('question', 'Who signs?')
    expect(sent.map((s) => s.name)).toEqual(['add_comment', 'list_comments'])
    expect(sent[0].args).toEqual({ repoPath: '/r', docId: 'POL-001', kind: 'question', text: 'Who signs?', created: todayIso() })
    expect(state.comments.value).toEqual([comment])
    expect(calls).toEqual(['sync'])
    expect(actions.returned.value).toBeNull()

    bridge({ add_comment: { error: 'no_identity' } })
    await actions.addComment('comment', 'Kept text')
    expect(state.error.value).toBe('no_identity')
    expect(actions.returned.value).toEqual({ kind: 'comment', text: 'Kept text' })
    expect(calls).toEqual(['sync'])
    expect(actions.busy.value).toBe(false)
  })

  it('resolves with the note and no reference', async () => {
    const sent = bridge({})
    const { calls, actions } = shell()
    await actions.triageComment(comment.file, 'resolved', 'Covered in 2.0')
    expect(sent[0]).toEqual({
      name: 'triage_comment',
      args: { repoPath: '/r', file: comment.file, status: 'resolved', note: 'Covered in 2.0', resolutionRef: null, today: todayIso() },
    })
    expect(sent[1].name).toBe('list_comments')
    expect(calls).toEqual(['sync'])
  })

  it('promotes: settled first, then a minor version opens in the editor', async () => {
    const sent = bridge({ start_new_version: { ok: { path: '/r/POL-001.md', doc_id: 'POL-001', branch: 'wip/POL-001' } } })
    const { state, calls, actions } = shell()
    await actions.promoteComment(comment)
    expect(sent.map((s) => s.name)).toEqual(['triage_comment', 'list_comments', 'start_new_version'])
    expect(sent[0].args).toMatchObject({ status: 'promoted', note: null, resolutionRef: 'POL-001' })
    expect(sent[2].args).toEqual({ repoPath: '/r', docPath: '/r/POL-001.md', bump: 'minor', created: todayIso() })
    expect(calls).toEqual(['load /r', 'show /r/POL-001.md', 'sync'])
    expect(state.editing.value).toBe(true)
  })

  it('adopts: the record bears the id the triage names, holds the comment as an open action', async () => {
    const sent = bridge({ next_doc_id: { ok: 'REC-004' }, new_document: { ok: { path: '/r/REC-004.md', doc_id: 'REC-004' } } })
    const { state, calls, actions } = shell()
    await actions.adoptComment(comment)
    expect(sent.map((s) => s.name)).toEqual(['next_doc_id', 'triage_comment', 'list_comments', 'new_document', 'save_document'])
    expect(sent[1].args).toMatchObject({ status: 'adopted', resolutionRef: 'REC-004' })
    const facts = { relates_to: ['POL-001'], audit_scope: null, audit_date: null, auditor: null, due: null, effectiveness_on: null, closed_on: null }
    expect(sent[3].args).toEqual({
      path: '/r', docType: 'REC', title: 'Improvement from feedback on POL-001', created: todayIso(),
      supersedes: null, template: null, locale: 'en', facts,
    })
    expect(sent[4].args).toEqual({
      repoPath: '/r', docPath: '/r/REC-004.md', addresses: ['10.3'], facts,
      body: adoptedBody(comment, 'Improvement from feedback on POL-001'),
    })
    expect(sent[4].args.body).toBe(
      '# Improvement from feedback on POL-001\n\nImprovement action raised from reader feedback on POL-001 (Bo Varga, 2026-03-01).\n\n- [ ] **Name the supplier audit.**\n',
    )
    expect(calls).toEqual(['load /r', 'show /r/REC-004.md', 'sync'])
    expect(state.editing.value).toBe(true)
  })

  it.each([
    ['a refused triage of a promotion', 'promoteComment', { triage_comment: { error: 'git_failed' } }, ['triage_comment']],
    ['a refused triage of an adoption', 'adoptComment', { next_doc_id: { ok: 'REC-004' }, triage_comment: { error: 'git_failed' } }, ['next_doc_id', 'triage_comment']],
  ] as const)('%s makes nothing new and does not sync', async (_name, action, replies, names) => {
    const sent = bridge(replies)
    const { state, calls, actions } = shell()
    await actions[action](comment)
    expect(sent.map((s) => s.name)).toEqual(names)
    expect(state.error.value).toBe('git_failed')
    expect(state.editing.value).toBe(false)
    expect(calls).toEqual([])
  })
})

describe('a teammate\'s draft', () => {
  it('is taken over and shown from its local branch', async () => {
    const sent = bridge({})
    const { state, calls, actions } = shell(true)
    await actions.adoptDraft()
    expect(sent).toEqual([{ name: 'adopt_remote_draft', args: { repoPath: '/r', docId: 'PRO-007' } }])
    expect(state.remoteDraft.value).toBeNull()
    expect(calls).toEqual(['load /r', 'show /r/PRO-007.md'])
  })

  it('is discarded without a sync, the selection cleared; a refusal keeps it shown', async () => {
    const sent = bridge({})
    const { calls, actions } = shell(true)
    await actions.discardRemoteDraft()
    expect(sent).toEqual([{ name: 'discard_remote_draft', args: { repoPath: '/r', docId: 'PRO-007' } }])
    expect(calls).toEqual(['clear', 'load /r'])

    bridge({ discard_remote_draft: { error: 'remote_unreachable' } })
    const refused = shell(true)
    await refused.actions.discardRemoteDraft()
    expect(refused.state.error.value).toBe('remote_unreachable')
    expect(refused.state.remoteDraft.value).toEqual(remote)
    expect(refused.calls).toEqual([])
  })
})
