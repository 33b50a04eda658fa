// The rail's events that act on whichever buffer is open: a record wizard's or the editor's.
// Save, review and the unsaved-changes guard go to the wizard while one is open, else to the
// draft; an action held back by the wizard's guard waits here for save or discard.
import { computed, shallowRef, type Ref } from 'vue'

type Action = () => Promise<void> | void

export interface RailShell {
  wizard: Ref<boolean>
  records: {
    wizardKind: Ref<string | null>
    dirty: Ref<boolean>
    save(): Promise<boolean>
    complete(): Promise<void>
  }
  draft: {
    guardUnsaved(action: Action): void
    saveDraft(): Promise<unknown>
    review(): Promise<void> | void
  }
}

export function useRailActions(shell: RailShell) {
  /** A record's wizard is open: the rail's wizard mode acts on the wizard's buffer. */
  const wizardOpen = computed(() => shell.wizard.value && shell.records.wizardKind.value !== null)
  const recordPending = shallowRef<Action | null>(null)

  /** Runs an action at once, or holds it back while the edit buffer has unsaved changes. */
  function guardUnsaved(action: Action): void {
    // A wizard keeps its own buffer; its unsaved text is guarded like the editor's.
    if (shell.records.dirty.value) {
      recordPending.value = action
      return
    }
    shell.draft.guardUnsaved(action)
  }

  async function recordPendingSave(): Promise<void> {
    const action = recordPending.value
    if (!(await shell.records.save())) return
    recordPending.value = null
    if (action) await action()
  }

  async function recordPendingDiscard(): Promise<void> {
    const action = recordPending.value
    recordPending.value = null
    if (action) await action()
  }

  /** The rail's save: the wizard's buffer while a wizard is open, else the editor's. */
  async function railSave(): Promise<void> {
    if (wizardOpen.value) await shell.records.save()
    else await shell.draft.saveDraft()
  }

  /** The rail's review: a wizard completes (saved first; a failed save keeps it open). */
  async function railReview(): Promise<void> {
    if (wizardOpen.value) await shell.records.complete()
    else await shell.draft.review()
  }

  return { wizardOpen, recordPending, guardUnsaved, recordPendingSave, recordPendingDiscard, railSave, railReview }
}
