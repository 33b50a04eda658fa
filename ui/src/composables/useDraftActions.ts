// The shell's side of writing a draft: the edit buffer (body, clauses, process and record
// facts, each beside its saved value), the one save, the unsaved-changes guard and the
// command sequences of the controls rail's draft events (edit, save, review, approve,
// release, discard, back, the wizard's ways out). The shell hands in its state and its
// actions; nothing here outlives the shell.
import { computed, ref, shallowRef, watch, type Ref } from 'vue'
import { guidanceCount } from '../lib/recordFormats/guidance'
import { callCommand, toErrorCode } from '../lib/command'
import { signingTime, todayIso } from '../lib/dates'
import type { ApprovalStatus, DocumentDiff } from '../components/review/diffRecords'
import type { RecordFacts } from '../generated/command_results'
import type { Shell } from './shellState'

export const SAVED_FLASH_MS = 2_500
/** After this long without typing the editor's text is read, should its report not come. */
export const TYPING_SETTLED_MS = 1_500

export type DraftShell = Pick<
  Shell,
  | 'repoPath' | 'selectedPath' | 'doc' | 'editing' | 'reviewing' | 'wizard' | 'error'
  | 'loadRepository' | 'reloadDashboards' | 'showDocument' | 'clearSelection' | 'requestSync'
> &
  // Whether drafts were pushed to a company remote, the clause a home asked for and the
  // repository's comments as last listed: where the shell has them.
  Partial<Pick<Shell, 'remoteConnected' | 'pendingClause' | 'reloadHistory'>> & { comments?: Ref<unknown[]> }

type Action = () => Promise<void> | void

/** The comments settled as "in a new version" of the document. */
function promotedInto(comments: unknown[], docId: string): { file: string }[] {
  return comments.filter((entry): entry is { file: string } => {
    const c = entry as { file?: unknown; doc_id?: unknown; status?: unknown; resolution_ref?: unknown }
    return typeof c.file === 'string' && c.doc_id === docId && c.status === 'promoted' && (c.resolution_ref ?? docId) === docId
  })
}

/** Guidance left in a body: the same count as a record's open hints. */
export const guidanceInBody = guidanceCount

const factsText = (facts: RecordFacts | null) => (facts === null ? '' : JSON.stringify(facts))

export function useDraftActions(shell: DraftShell) {
  // ---- the edit buffer ----
  const body = ref('')
  const savedBody = ref('')
  const clauses = ref<string[]>([])
  const savedClauses = ref<string[]>([])
  const process = ref<string | null>(null)
  const savedProcess = ref<string | null>(null)
  const facts = shallowRef<RecordFacts | null>(null)
  const savedFacts = shallowRef<RecordFacts | null>(null)
  const pendingClause = shell.pendingClause ?? ref<string | null>(null)
  const reviewGuidance = ref(0)
  const reviewRetires = ref<string | null>(null)
  // The editor reports its text after a pause in typing; until then it says that it was
  // typed in, and the save reads its text at once, so nothing typed waits for the pause.
  const typing = ref(false)
  let liveBody: (() => string | null) | null = null
  let typingTimer: ReturnType<typeof setTimeout> | null = null

  // ---- progress and dialogs ----
  const saving = ref(false)
  const savedFlash = ref(false)
  const releasing = ref(false)
  const approving = ref(false)
  const rebasing = ref(false)
  // The draft moved on to the next version keeping its own body where the released changes
  // touched its lines: the doc id it happened to, until another document is shown.
  const rebaseOverlap = ref<string | null>(null)
  const approvals = shallowRef<ApprovalStatus | null>(null)
  const pendingAction = shallowRef<Action | null>(null)
  let flashTimer: ReturnType<typeof setTimeout> | null = null

  const mode = computed<'read' | 'edit' | 'review' | 'mr'>(() =>
    shell.editing.value ? 'edit' : shell.reviewing.value ? 'review' : shell.wizard.value ? 'mr' : 'read',
  )
  const dirty = computed(
    () =>
      (shell.editing.value || shell.wizard.value) &&
      (typing.value ||
        earlyClauses.value !== null ||
        earlyProcess.value !== null ||
        body.value !== savedBody.value ||
        clauses.value.join('|') !== savedClauses.value.join('|') ||
        process.value !== savedProcess.value ||
        factsText(facts.value) !== factsText(savedFacts.value)),
  )
  const guidance = computed(() =>
    mode.value === 'edit' || mode.value === 'mr' ? guidanceInBody(body.value) : reviewGuidance.value,
  )
  // The buffer takes a document's clauses and process when its editor is ready. A clause linked
  // or a process chosen while the editor still loads is held for that document until then, not
  // overwritten by it.
  const readyFor = ref<string | null>(null)
  const bufferReady = computed(() => readyFor.value !== null && readyFor.value === shell.selectedPath.value)
  type Held<T> = { path: string | null; value: T }
  const heldClauses = ref<Held<string[]> | null>(null)
  const heldProcess = ref<Held<string | null> | null>(null)
  const heldHere = <T>(held: Held<T> | null): Held<T> | null =>
    held !== null && held.path === shell.selectedPath.value ? held : null
  const earlyClauses = computed(() => heldHere(heldClauses.value))
  const earlyProcess = computed(() => heldHere(heldProcess.value))
  const withPending = (addresses: string[]): string[] => {
    const pending = pendingClause.value
    return pending !== null && !addresses.includes(pending) ? [...addresses, pending] : [...addresses]
  }
  watch(shell.editing, (editing) => {
    if (editing) return
    readyFor.value = null
    heldClauses.value = null
    heldProcess.value = null
  })
  const shownClauses = computed(() => {
    const saved = shell.doc.value?.meta.addresses ?? []
    if (!shell.editing.value) return saved
    return bufferReady.value ? clauses.value : (earlyClauses.value?.value ?? withPending(saved))
  })
  const shownProcess = computed(() => {
    const saved = shell.doc.value?.meta.process ?? null
    if (!shell.editing.value) return saved
    return bufferReady.value ? process.value : (earlyProcess.value ?? { value: saved }).value
  })

  function fail(failure: unknown): void {
    shell.error.value = toErrorCode(failure)
  }

  // ---- editor and wizard events ----
  function onReady(text: string): void {
    const meta = shell.doc.value?.meta
    body.value = text
    savedBody.value = text
    typing.value = false
    const addresses = meta?.addresses ?? []
    savedClauses.value = [...addresses]
    savedProcess.value = meta?.process ?? null
    process.value = (earlyProcess.value ?? { value: savedProcess.value }).value
    clauses.value = earlyClauses.value?.value ?? withPending(addresses)
    pendingClause.value = null
    heldClauses.value = null
    heldProcess.value = null
    readyFor.value = shell.selectedPath.value
  }

  function onChange(text: string): void {
    body.value = text
    typing.value = false
  }

  /** The editor was typed in; its text follows after a pause. Should none follow (a change
   *  that leaves the Markdown as it was), the text is read once the typing has stopped. */
  function onEdited(): void {
    typing.value = true
    if (typingTimer) clearTimeout(typingTimer)
    typingTimer = setTimeout(() => {
      typingTimer = null
      catchUp()
    }, TYPING_SETTLED_MS)
  }

  /** Where the save reads the editor's text at once (none while no editor is shown). */
  function readBodyFrom(source: (() => string | null) | null): void {
    liveBody = source
  }

  function catchUp(): void {
    if (!typing.value) return
    const live = shell.editing.value ? liveBody?.() : null
    if (live !== null && live !== undefined) onChange(live)
    else typing.value = false
  }

  function onFacts(next: RecordFacts): void {
    if (savedFacts.value === null) savedFacts.value = next
    facts.value = next
  }

  function onFallback(): void {
    shell.wizard.value = false
    shell.editing.value = true
  }

  function onDiffLoaded(diff: DocumentDiff): void {
    reviewGuidance.value = diff.guidance
    reviewRetires.value = diff.retires
  }

  // ---- the one save ----
  function flashSaved(): void {
    if (flashTimer) clearTimeout(flashTimer)
    savedFlash.value = true
    flashTimer = setTimeout(() => {
      savedFlash.value = false
      flashTimer = null
    }, SAVED_FLASH_MS)
  }

  /** Saves the buffer; true when it was saved. A failure keeps the buffer and shows the error. */
  async function saveDraft(): Promise<boolean> {
    const repoPath = shell.repoPath.value
    const docPath = shell.selectedPath.value
    if (repoPath === null || docPath === null) return false
    catchUp()
    saving.value = true
    shell.error.value = null
    const sent = { body: body.value, clauses: [...clauses.value], process: process.value, facts: facts.value }
    try {
      await callCommand('save_document', {
        repoPath,
        docPath,
        body: sent.body,
        addresses: sent.clauses,
        process: sent.process,
        ...(sent.facts !== null ? { facts: sent.facts } : {}),
      })
    } catch (failure) {
      fail(failure)
      return false
    } finally {
      saving.value = false
    }
    // An answer for a document that is no longer the edited one changes nothing here.
    if (shell.selectedPath.value === docPath) {
      savedBody.value = sent.body
      savedClauses.value = sent.clauses
      savedProcess.value = sent.process
      savedFacts.value = sent.facts
      flashSaved()
    }
    await shell.reloadDashboards()
    shell.requestSync()
    return true
  }

  // ---- the unsaved-changes guard ----
  function guardUnsaved(action: Action): void {
    if (dirty.value) {
      pendingAction.value = action
      return
    }
    void action()
  }

  async function unsavedSave(): Promise<void> {
    const saved = await saveDraft()
    const action = pendingAction.value
    pendingAction.value = null
    if (saved && action) await action()
  }

  async function unsavedDiscard(): Promise<void> {
    const action = pendingAction.value
    pendingAction.value = null
    if (action) await action()
  }

  function unsavedKeep(): void {
    pendingAction.value = null
  }

  // ---- the rail's events ----
  function edit(): void {
    shell.editing.value = true
  }

  function startReview(): void {
    reviewGuidance.value = 0
    reviewRetires.value = null
    shell.reviewing.value = true
  }

  async function review(): Promise<void> {
    if (mode.value === 'edit' || mode.value === 'mr') {
      if (!(await saveDraft())) return
      shell.editing.value = false
      shell.wizard.value = false
    }
    startReview()
  }

  async function discard(): Promise<void> {
    shell.editing.value = false
    const path = shell.selectedPath.value
    if (path !== null) await shell.showDocument(path)
  }

  async function back(): Promise<void> {
    if (mode.value === 'mr') {
      shell.wizard.value = false
      const path = shell.selectedPath.value
      if (path !== null) await shell.showDocument(path)
      return
    }
    shell.reviewing.value = false
  }

  async function loadApprovals(): Promise<void> {
    const repoPath = shell.repoPath.value
    const docPath = shell.selectedPath.value
    if (repoPath === null || docPath === null) {
      approvals.value = null
      return
    }
    try {
      const status = await callCommand('approval_status', { repoPath, docPath })
      // A late answer for another draft is dropped.
      if (shell.reviewing.value && shell.selectedPath.value === docPath) approvals.value = status
    } catch {
      approvals.value = null
    }
  }

  watch(shell.reviewing, (now) => {
    approvals.value = null
    if (now) void loadApprovals()
  })

  async function approveDraft(): Promise<void> {
    const repoPath = shell.repoPath.value
    const docPath = shell.selectedPath.value
    if (repoPath === null || docPath === null) return
    approving.value = true
    shell.error.value = null
    try {
      await callCommand('approve_document', { repoPath, docPath, signedAt: signingTime() })
      await loadApprovals()
      shell.requestSync()
    } catch (failure) {
      fail(failure)
    } finally {
      approving.value = false
    }
  }

  async function approve(changeNote: string | null): Promise<void> {
    const repoPath = shell.repoPath.value
    const docPath = shell.selectedPath.value
    if (repoPath === null || docPath === null) return
    releasing.value = true
    shell.error.value = null
    try {
      const released = await callCommand('release_document', {
        repoPath,
        docPath,
        releasedOn: todayIso(),
        signedAt: signingTime(),
        changeNote,
      })
      await shell.loadRepository(repoPath)
      await shell.showDocument(released.path)
      shell.requestSync()
    } catch (failure) {
      fail(failure)
      // A teammate's release of this version: the history now says which, and the rail what to do.
      if (toErrorCode(failure) === 'version_released') await shell.reloadHistory?.()
    } finally {
      releasing.value = false
    }
  }

  async function rebaseDraft(): Promise<void> {
    const repoPath = shell.repoPath.value
    const docPath = shell.selectedPath.value
    if (repoPath === null || docPath === null || rebasing.value) return
    rebasing.value = true
    shell.error.value = null
    try {
      const moved = await callCommand('rebase_draft', { repoPath, docPath })
      await shell.loadRepository(repoPath)
      await shell.showDocument(moved.path)
      rebaseOverlap.value = moved.merged ? null : moved.doc_id
      shell.requestSync()
    } catch (failure) {
      fail(failure)
    } finally {
      rebasing.value = false
    }
  }

  function openEditor(): void {
    shell.wizard.value = false
    shell.editing.value = true
    facts.value = null
    savedFacts.value = null
  }

  function continueReview(): void {
    shell.wizard.value = true
  }

  async function continueCase(): Promise<void> {
    const repoPath = shell.repoPath.value
    const docPath = shell.selectedPath.value
    if (repoPath === null || docPath === null) return
    shell.error.value = null
    try {
      const created = await callCommand('start_new_version', { repoPath, docPath, bump: 'minor', created: todayIso() })
      await shell.loadRepository(repoPath)
      await shell.showDocument(created.path)
      shell.wizard.value = true
      shell.requestSync()
    } catch (failure) {
      fail(failure)
    }
  }

  async function abandonDraft(): Promise<void> {
    const repoPath = shell.repoPath.value
    const docId = shell.doc.value?.meta.doc_id
    if (repoPath === null || !docId) return
    shell.error.value = null
    // The command takes a draft that was sent to the company remote off it first; when the
    // remote cannot be reached, nothing is discarded and the failure is shown.
    try {
      await callCommand('abandon_draft', { repoPath, docId })
    } catch (failure) {
      fail(failure)
      return
    }
    // The comments that were to go into the discarded version are open again.
    for (const entry of promotedInto(shell.comments?.value ?? [], docId)) {
      try {
        await callCommand('triage_comment', { repoPath, file: entry.file, status: 'open', note: null, resolutionRef: null, today: todayIso() })
      } catch (failure) {
        fail(failure)
      }
    }
    shell.clearSelection()
    await shell.loadRepository(repoPath)
    shell.requestSync()
  }

  function setAddresses(list: string[]): void {
    if (shell.editing.value && !bufferReady.value) heldClauses.value = { path: shell.selectedPath.value, value: [...list] }
    else clauses.value = [...list]
  }

  function setProcess(name: string | null): void {
    if (shell.editing.value && !bufferReady.value) heldProcess.value = { path: shell.selectedPath.value, value: name }
    else process.value = name
  }

  return {
    body,
    savedBody,
    clauses,
    process,
    facts,
    pendingClause,
    reviewRetires,
    saving,
    savedFlash,
    releasing,
    approving,
    rebasing,
    rebaseOverlap,
    approvals,
    pendingAction,
    mode,
    dirty,
    guidance,
    shownClauses,
    shownProcess,
    onReady,
    onChange,
    onEdited,
    readBodyFrom,
    onFacts,
    onFallback,
    onDiffLoaded,
    saveDraft,
    guardUnsaved,
    unsavedSave,
    unsavedDiscard,
    unsavedKeep,
    edit,
    review,
    discard,
    back,
    approveDraft,
    approve,
    openEditor,
    continueReview,
    continueCase,
    abandonDraft,
    rebaseDraft,
    setAddresses,
    setProcess,
  }
}
