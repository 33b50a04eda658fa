// Files dragged onto the window. The desktop shell takes the drop itself (the page never
// sees the files, only their absolute paths) and tells the page by an event on the window.

export const DRAG_DROP_EVENT = 'tarvo:drag-drop'

export type DragDropEvent =
  | { type: 'enter' | 'over' | 'leave' }
  | { type: 'drop'; paths: string[] }

function parse(detail: unknown): DragDropEvent | null {
  if (typeof detail !== 'object' || detail === null) return null
  const { type, paths } = detail as { type?: unknown; paths?: unknown }
  if (type === 'enter' || type === 'over' || type === 'leave') return { type }
  if (type === 'drop' && Array.isArray(paths) && paths.every((path) => typeof path === 'string')) {
    return { type, paths: paths as string[] }
  }
  return null
}

/** Calls `handler` for every drag-and-drop event of the web view; the answer unsubscribes. */
export function onDragDrop(handler: (event: DragDropEvent) => void): () => void {
  const listener = (event: Event): void => {
    const parsed = parse((event as CustomEvent).detail)
    if (parsed) handler(parsed)
  }
  window.addEventListener(DRAG_DROP_EVENT, listener)
  return () => window.removeEventListener(DRAG_DROP_EVENT, listener)
}
