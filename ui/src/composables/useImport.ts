// The import wizard's place in the shell: when it shows, with which files, and what follows
// its close and open events (reload, switch to the new draft, sync).
import { onBeforeUnmount, onMounted, ref, shallowRef } from 'vue'
import { callCommand } from '../lib/command'
import { onDragDrop } from '../lib/import/dragDrop'
import type { ImportFileInfo } from '../lib/import/rows'
import type { Shell } from './shellState'

export type ImportShell = Pick<Shell, 'repoPath' | 'loadRepository' | 'switchToBranch' | 'requestSync'>


/** `busy`: another dialog holds the window, so a drop must not open the wizard over it. */
export function useImport(host: ImportShell, busy: () => boolean) {
  const shown = ref(false)
  const initialFiles = shallowRef<ImportFileInfo[]>([])

  /** Opens the wizard (the new-document dialog's import entry), with the given files listed. */
  function openWizard(files: ImportFileInfo[] = []): void {
    initialFiles.value = files
    shown.value = true
  }

  async function closed(imported: number): Promise<void> {
    shown.value = false
    const path = host.repoPath.value
    if (imported > 0 && path !== null) {
      await host.loadRepository(path)
      host.requestSync()
    }
  }

  async function openDraft(docId: string): Promise<void> {
    shown.value = false
    await host.switchToBranch(`wip/${docId}`)
    host.requestSync()
  }

  // Files dropped on the window while the wizard is closed open it with them listed; while
  // it is open, the wizard takes drops itself.
  let unsubscribe: (() => void) | null = null
  onMounted(() => {
    unsubscribe = onDragDrop(async (event) => {
      if (event.type !== 'drop' || shown.value || host.repoPath.value === null) return
      if (busy()) return
      try {
        const files = await callCommand('stat_import_files', { paths: event.paths })
        if (files.length > 0 && !shown.value) openWizard(files)
      } catch {
        // Nothing to show: the drop is ignored as the wizard would ignore it.
      }
    })
  })
  onBeforeUnmount(() => unsubscribe?.())

  return { shown, initialFiles, openWizard, closed, openDraft }
}
