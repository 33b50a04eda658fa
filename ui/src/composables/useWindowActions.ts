// The shell's handlers of the window itself: dragging and maximising by the top bar, the
// search shortcut and the platform's context menu on links. Installed while the shell lives.
import { onBeforeUnmount, onMounted, type Ref } from 'vue'
import { startWindowDrag, toggleMaximize } from '../lib/shell'

export function useWindowActions(searchInput: Ref<HTMLInputElement | null>) {
  function onDragPress(event: MouseEvent): void {
    // Only a press on the bar's own areas drags, never one on a control inside them.
    if (event.button !== 0 || event.target !== event.currentTarget) return
    if (event.detail === 2) void toggleMaximize().catch(() => undefined)
    else void startWindowDrag().catch(() => undefined)
  }

  function onWindowKey(event: KeyboardEvent): void {
    if (event.key.toLowerCase() === 'k' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault()
      searchInput.value?.focus()
    }
  }

  function onContextMenu(event: MouseEvent): void {
    // The platform's menu would offer to open a link inside the window.
    if (event.target instanceof Element && event.target.closest('a[href]')) event.preventDefault()
  }

  onMounted(() => {
    window.addEventListener('keydown', onWindowKey)
    document.addEventListener('contextmenu', onContextMenu)
  })
  onBeforeUnmount(() => {
    window.removeEventListener('keydown', onWindowKey)
    document.removeEventListener('contextmenu', onContextMenu)
  })

  return { onDragPress }
}
