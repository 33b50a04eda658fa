// The shell's side of review comments and of a teammate's fetched draft: the rail's comment
// events (add, resolve, promote to a new version, adopt as an improvement action) and its
// remote-draft events (take over, discard). Each runs its commands in order, stops at the
// first refusal (shown in the banner) and reloads what the change touched.
import { computed, ref, shallowRef } from 'vue'
import { translate } from '../i18n'
import { callCommand, toErrorCode } from '../lib/command'
import { commentAuthor } from '../lib/commentAuthor'
import { todayIso } from '../lib/dates'
import type { CommentEntry } from '../lib/documentRecords'
import { emptyFacts } from '../lib/recordFormats/kind'
import { writeRecordDraft } from '../lib/recordDraft'
import type { Shell } from './shellState'

export type CommentShell = Pick<
  Shell,
  | 'repoPath' | 'selectedPath' | 'doc' | 'comments' | 'remoteDraft' | 'editing' | 'error'
  | 'loadRepository' | 'showDocument' | 'clearSelection' | 'requestSync'
>

/** A comment the core refused, handed back to the composer so nothing typed is lost. */
export interface ReturnedComment {
  kind: string
  text: string
}

/** The body of an improvement record raised from a comment: one open action holding its text. */
export function adoptedBody(entry: CommentEntry, title: string): string {
  const intro = translate('comments.adoptIntro', { doc: entry.doc_id, author: commentAuthor(entry), date: entry.created })
  return `# ${title}\n\n${intro}\n\n- [ ] **${entry.text.trim()}**\n`
}

export function useCommentActions(shell: CommentShell) {
  /** Comment commands running or waiting: the rail holds its comment controls meanwhile. */
  const pending = ref(0)
  const busy = computed(() => pending.value > 0)
  const returned = shallowRef<ReturnedComment | null>(null)
  // One sequence at a time, in the order they were asked for: none is dropped.
  let queue: Promise<unknown> = Promise.resolve()

  function fail(failure: unknown): void {
    shell.error.value = toErrorCode(failure)
  }

  async function reloadComments(path: string): Promise<void> {
    try {
      shell.comments.value = await callCommand('list_comments', { repoPath: path })
    } catch {
      // The old list stays.
    }
  }

  /** Runs one comment sequence after those asked for before it; true when every step went through. */
  function running(steps: (path: string) => Promise<void>): Promise<boolean> {
    pending.value++
    const run = queue.then(async () => {
      const path = shell.repoPath.value
      if (path === null) return false
      shell.error.value = null
      try {
        await steps(path)
        return true
      } catch (failure) {
        fail(failure)
        return false
      }
    })
    queue = run.finally(() => void pending.value--)
    return queue.then(() => run)
  }

  async function addComment(kind: string, text: string): Promise<void> {
    const docId = shell.doc.value?.meta.doc_id
    if (!docId) return
    returned.value = null
    const done = await running(async (path) => {
      await callCommand('add_comment', { repoPath: path, docId, kind, text, created: todayIso() })
      await reloadComments(path)
    })
    if (done) shell.requestSync()
    else if (shell.error.value !== null) returned.value = { kind, text }
  }

  async function triage(path: string, file: string, status: string, note: string | null, resolutionRef: string | null) {
    await callCommand('triage_comment', { repoPath: path, file, status, note, resolutionRef, today: todayIso() })
  }

  async function triageComment(file: string, status: string, note: string | null, resolutionRef: string | null = null): Promise<void> {
    const done = await running(async (path) => {
      await triage(path, file, status, note, resolutionRef)
      await reloadComments(path)
    })
    if (done) shell.requestSync()
  }

  /** Settled as "in a new version", then the new version opens in the editor. */
  async function promoteComment(entry: CommentEntry): Promise<void> {
    const docPath = shell.selectedPath.value
    if (docPath === null) return
    const done = await running(async (path) => {
      await triage(path, entry.file, 'promoted', null, entry.doc_id)
      await reloadComments(path)
      const answer = await callCommand('start_new_version', {
        repoPath: path,
        docPath,
        bump: 'minor',
        created: todayIso(),
      })
      await openNewDraft(path, answer.path)
    })
    if (done) shell.requestSync()
  }

  /** Settled as "action raised", then an improvement record carrying it opens in the editor. */
  async function adoptComment(entry: CommentEntry): Promise<void> {
    const done = await running(async (path) => {
      const id = await callCommand('next_doc_id', { path, docType: 'REC' })
      await triage(path, entry.file, 'adopted', null, id)
      await reloadComments(path)
      const title = translate('comments.adoptTitle', { id: entry.doc_id })
      const facts = { ...emptyFacts(), relates_to: [entry.doc_id] }
      const created = await writeRecordDraft(path, { title, body: adoptedBody(entry, title), addresses: ['10.3'], facts })
      await openNewDraft(path, created.path)
    })
    if (done) shell.requestSync()
  }

  async function openNewDraft(path: string, draftPath: string): Promise<void> {
    await shell.loadRepository(path)
    if (shell.error.value !== null) throw shell.error.value
    await shell.showDocument(draftPath)
    if (shell.error.value !== null) throw shell.error.value
    shell.editing.value = true
  }

  /** A teammate's draft becomes this device's: its branch is checked out and shown. */
  async function adoptDraft(): Promise<void> {
    const draft = shell.remoteDraft.value
    if (draft === null) return
    await running(async (path) => {
      await callCommand('adopt_remote_draft', { repoPath: path, docId: draft.doc_id })
      shell.remoteDraft.value = null
      await shell.loadRepository(path)
      if (shell.error.value !== null) throw shell.error.value
      await shell.showDocument(`${path}/${draft.doc_id}.md`)
    })
  }

  /** A teammate's draft is deleted from the company remote, for everyone; no sync follows. */
  async function discardRemoteDraft(): Promise<void> {
    const draft = shell.remoteDraft.value
    if (draft === null) return
    await running(async (path) => {
      await callCommand('discard_remote_draft', { repoPath: path, docId: draft.doc_id })
      shell.clearSelection()
      await shell.loadRepository(path)
    })
  }

  return {
    busy,
    returned,
    addComment,
    triageComment,
    promoteComment,
    adoptComment,
    adoptDraft,
    discardRemoteDraft,
  }
}
