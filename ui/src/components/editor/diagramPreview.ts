// Drawing one diagram preview in the editor: the renderer is loaded on the first use and set
// to the colour scheme of the moment; a source it refuses shows as text in the warning style.
const ID_PREFIX = 'tarvo-live-diagram-'
let counter = 0

interface Renderer {
  initialize(config: Record<string, unknown>): void
  render(id: string, text: string): Promise<{ svg: string }>
}

let loading: Promise<Renderer> | null = null

/** The diagram renderer, loaded once (a failed load may be tried again). */
export function loadDiagramRenderer(): Promise<Renderer> {
  if (loading === null) {
    loading = import('mermaid').then((module) => module.default as unknown as Renderer)
    loading.catch(() => {
      loading = null
    })
  }
  return loading
}

function prefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches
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
  let renderer: Renderer
  try {
    renderer = await loadDiagramRenderer()
  } catch {
    showInvalid(preview, source)
    return
  }
  renderer.initialize({ startOnLoad: false, securityLevel: 'strict', theme: prefersDark() ? 'dark' : 'default' })
  counter += 1
  const id = `${ID_PREFIX}${counter}`
  try {
    const { svg } = await renderer.render(id, source)
    preview.innerHTML = svg
    preview.classList.remove('diagram--invalid')
  } catch {
    for (const leftover of [document.getElementById(id), document.getElementById(`d${id}`)]) leftover?.remove()
    showInvalid(preview, source)
  }
}
