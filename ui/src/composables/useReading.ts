// The shell's reading sequences: showing a document, moving to a draft's branch, opening a
// remote draft or a document by id, and the version viewer. The state stays the shell's.
import { computed, shallowRef } from 'vue'
import { callCommand, toErrorCode } from '../lib/command'
import type { DocumentView, VersionEntry } from '../lib/documentRecords'
import type { Shell } from './shellState'

export type ReadingShell = Pick<
  Shell,
  | 'repoPath' | 'documents' | 'drafts' | 'currentBranch' | 'selectedPath' | 'doc' | 'verification' | 'history'
  | 'remoteDraft' | 'error' | 'onDraftBranch' | 'supersededBy' | 'links'
  | 'loadRepository' | 'returnToMain' | 'clearSelection'
>

export interface VersionViewer {
  doc: DocumentView
  entry: VersionEntry
  label: string
}

export function useReading(state: ReadingShell) {
  const viewer = shallowRef<VersionViewer | null>(null)

  const { doc, verification, history, onDraftBranch, supersededBy } = state

  const relatedBy = computed(() => {
    const id = doc.value?.meta.doc_id
    return id ? (state.links.value.relatedBy.get(id) ?? []) : []
  })
  const versionable = computed(() => !onDraftBranch.value && !!doc.value?.meta.doc_id && supersededBy.value === null)

  async function showDocument(path: string): Promise<void> {
    const branch = state.currentBranch.value ?? ''
    if (branch.startsWith('wip/') && !path.endsWith(`/${branch.slice(4)}.md`)) await state.returnToMain()
    // What is shown stays until the document is read: the reader never goes blank meanwhile.
    let shown: DocumentView | null = null
    let failed: string | null = null
    try {
      shown = await callCommand('open_document', { path })
    } catch (failure) {
      failed = toErrorCode(failure)
    }
    state.clearSelection()
    state.selectedPath.value = path
    state.error.value = failed
    if (shown === null) return
    state.doc.value = shown
    try {
      if (shown.meta.status !== 'draft') {
        state.verification.value = await callCommand('verify_document', { path })
      }
      const docId = shown.meta.doc_id
      const repoPath = state.repoPath.value
      if (docId && repoPath !== null) {
        // Not awaited: a late answer still replaces the history.
        callCommand('version_history', { repoPath, docId }).then(
          (entries) => void (state.history.value = entries),
          () => void (state.history.value = []),
        )
      }
    } catch (failure) {
      state.doc.value = null
      state.error.value = toErrorCode(failure)
    }
  }

  /** The shown document's history again, as the repository holds it now. */
  async function reloadHistory(): Promise<void> {
    const docId = doc.value?.meta.doc_id
    const repoPath = state.repoPath.value
    if (!docId || repoPath === null || state.remoteDraft.value) return
    try {
      const entries = await callCommand('version_history', { repoPath, docId })
      // A late answer for another document is dropped.
      if (doc.value?.meta.doc_id === docId) state.history.value = entries
    } catch {
      // The history shown stays as it was.
    }
  }

  async function switchToBranch(branch: string): Promise<void> {
    const repoPath = state.repoPath.value
    if (repoPath === null) return
    const docId = branch.replace(/^wip\//, '')
    try {
      await callCommand('switch_branch', { path: repoPath, branch })
    } catch (failure) {
      state.error.value = toErrorCode(failure)
      return
    }
    await state.loadRepository(repoPath)
    await showDocument(`${repoPath}/${docId}.md`)
  }

  async function openRemoteDraft(docId: string): Promise<void> {
    const repoPath = state.repoPath.value
    const entry = state.drafts.value.find((draft) => draft.doc_id === docId && draft.remote)
    if (repoPath === null || !entry) return
    if (onDraftBranch.value) await state.returnToMain()
    state.error.value = null
    let shown: DocumentView
    try {
      shown = await callCommand('open_remote_draft', { repoPath, docId })
    } catch (failure) {
      state.error.value = toErrorCode(failure)
      return
    }
    state.clearSelection()
    state.doc.value = shown
    state.remoteDraft.value = entry
  }

  /** A document named by id: the released one of that id, else nothing is selected. */
  async function openById(id: string): Promise<void> {
    if (onDraftBranch.value) await state.returnToMain()
    const target = state.documents.value.find((entry) => entry.doc_id === id)
    if (target) {
      await showDocument(target.path)
      return
    }
    state.clearSelection()
  }

  async function openVersion(entry: VersionEntry, label: string): Promise<void> {
    const repoPath = state.repoPath.value
    const docId = doc.value?.meta.doc_id
    if (repoPath === null || !docId) return
    try {
      const shown = await callCommand('open_released_version', { repoPath, docId, version: entry.version })
      viewer.value = { doc: shown, entry, label }
    } catch (failure) {
      state.error.value = toErrorCode(failure)
    }
  }

  async function openFromViewer(id: string): Promise<void> {
    viewer.value = null
    await openById(id)
  }

  return {
    doc,
    verification,
    history,
    reloadHistory,
    supersededBy,
    relatedBy,
    versionable,
    viewer,
    showDocument,
    switchToBranch,
    openRemoteDraft,
    openById,
    openVersion,
    openFromViewer,
  }
}
