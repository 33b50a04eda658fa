// Drawing one diagram preview in the editor with the shared renderer (set to the colour
// scheme of the moment); a source it refuses shows as text in the warning style.
import { loadRenderer, removeLeftovers, withRenderer } from '../../lib/diagrams'

const ID_PREFIX = 'tarvo-live-diagram-'
let counter = 0

/** Starts loading the renderer, so the first drawing need not wait for it. */
export function loadDiagramRenderer(): Promise<unknown> {
  return loadRenderer()
}

function showInvalid(preview: HTMLElement, source: string): void {
  preview.textContent = source
  preview.classList.add('diagram--invalid')
}

/** Draws `source` into `preview`; each finished drawing replaces what was there. */
export async function renderDiagram(preview: HTMLElement, source: string): Promise<void> {
  if (source.trim() === '') {
    preview.replaceChildren()
    preview.classList.add('diagram--invalid')
    return
  }
  try {
    await withRenderer(async (renderer) => {
      counter += 1
      const id = `${ID_PREFIX}${counter}`
      try {
        const { svg } = await renderer.render(id, source)
        preview.innerHTML = svg
        preview.classList.remove('diagram--invalid')
      } catch {
        removeLeftovers(id)
        showInvalid(preview, source)
      }
    })
  } catch {
    showInvalid(preview, source)
  }
}
