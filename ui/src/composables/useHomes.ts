// The shell's side of the knowledge view, the readiness home and the attention inbox: the
// inbox list derived from what the shell holds, and the commands their events start. The
// shell passes its state and actions in; nothing here outlives the shell.
import { computed, ref } from 'vue'
import { callCommand, toErrorCode } from '../lib/command'
import { attentionItems, type AttentionItem } from '../lib/dashboards'
import { todayIso } from '../lib/dates'
import { canApprove, canAuthor } from '../lib/labels'
import type { Shell } from './shellState'

export type HomesShell = Pick<
  Shell,
  | 'repoPath' | 'identity' | 'documents' | 'drafts' | 'actionItems' | 'audit' | 'review' | 'comments'
  | 'knowledgeNode' | 'error'
  | 'guardUnsaved' | 'goHome' | 'leaveDraftBranch' | 'loadRepository' | 'reloadDashboards' | 'requestSync'
  | 'showDocument'
>

export function useHomes(shell: HomesShell) {
  const triaging = ref(false)

  const items = computed<AttentionItem[]>(() => {
    const me = shell.identity.value
    const role = me?.role ?? null
    return attentionItems({
      actions: shell.actionItems.value,
      audit: shell.audit.value,
      review: shell.review.value,
      myName: me?.name ?? null,
      today: todayIso(),
      // Every draft waits for an approval until it is released; only an approver is asked.
      approvals: canApprove(role)
        ? shell.drafts.value.map((d) => ({ doc_id: d.doc_id, title: d.title, branch: d.branch, author: d.author }))
        : [],
      // Comments are triaged by those who may write documents.
      comments: canAuthor(role) ? shell.comments.value : [],
    })
  })

  async function afterChange(): Promise<void> {
    await shell.reloadDashboards()
    shell.requestSync()
  }

  async function switchToBranch(branch: string): Promise<void> {
    const path = shell.repoPath.value
    if (path === null) return
    try {
      await callCommand('switch_branch', { path, branch })
    } catch (failure) {
      shell.error.value = toErrorCode(failure)
      return
    }
    await shell.loadRepository(path)
  }

  /** Opens a document by id: a released one from the list, else the draft of that id. */
  async function openById(docId: string): Promise<void> {
    const released = shell.documents.value.find((doc) => doc.doc_id === docId)
    if (released) {
      await shell.leaveDraftBranch()
      await shell.showDocument(released.path)
      return
    }
    const draft = shell.drafts.value.find((d) => d.doc_id === docId)
    if (draft) await switchToBranch(draft.branch)
  }

  function openItem(item: AttentionItem): void {
    shell.guardUnsaved(() => (item.branch ? switchToBranch(item.branch) : shell.goHome(item.home)))
  }

  function triage(file: string, note: string | null): void {
    const path = shell.repoPath.value
    if (path === null) return
    shell.guardUnsaved(async () => {
      // Comments live on the released view.
      await shell.leaveDraftBranch()
      triaging.value = true
      shell.error.value = null
      try {
        await callCommand('triage_comment', {
          repoPath: path,
          file,
          status: 'resolved',
          note,
          resolutionRef: null,
          today: todayIso(),
        })
      } catch (failure) {
        shell.error.value = toErrorCode(failure)
        return
      } finally {
        triaging.value = false
      }
      await afterChange()
    })
  }

  function continueReview(): void {
    const draft = shell.review.value?.draft
    if (draft) void openById(draft.doc_id)
  }

  function explain(nodeId: string): void {
    shell.knowledgeNode.value = nodeId
  }

  return {
    items,
    triaging,
    openItem,
    triage,
    openById,
    continueReview,
    explain,
  }
}
