// The diagram renderer (mermaid) is a large asset: it is loaded on the first body that
// holds a diagram, once, and initialised before every pass with the scheme of that moment.

interface Renderer {
  initialize(config: Record<string, unknown>): void
  render(id: string, text: string): Promise<{ svg: string }>
}

let loading: Promise<Renderer> | null = null

export function loadRenderer(): Promise<Renderer> {
  if (loading === null) {
    loading = import('mermaid').then((module) => module.default as unknown as Renderer)
    // A failed load may be retried by the next body.
    loading.catch(() => {
      loading = null
    })
  }
  return loading
}

function prefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches
}

async function readyRenderer(settings: Record<string, unknown>): Promise<Renderer> {
  const renderer = await loadRenderer()
  renderer.initialize({ startOnLoad: false, securityLevel: 'strict', theme: prefersDark() ? 'dark' : 'default', ...settings })
  return renderer
}

// The renderer's settings are global to it and a drawing reads them again while it runs, so
// passes take turns: one pass (its settings and its drawings) ends before the next begins.
// Without that, a print pass started while the reader draws would change the reader's drawing.
let lastPass: Promise<unknown> = Promise.resolve()

function inTurn<T>(settings: Record<string, unknown>, pass: (renderer: Renderer) => Promise<T>): Promise<T> {
  const run = lastPass.then(async () => pass(await readyRenderer(settings)))
  lastPass = run.catch(() => undefined)
  return run
}

/** Runs `pass` with the renderer set to the scheme of the moment, in its turn; rejects when
 *  the renderer cannot be loaded. */
export function withRenderer<T>(pass: (renderer: Renderer) => Promise<T>): Promise<T> {
  return inTurn({}, pass)
}

// A PDF is printed on white whatever the window's scheme, and its labels must be SVG text,
// which HTML labels are not.
const PRINT_SETTINGS = {
  theme: 'default',
  // The renderer reads the general switch before the per-diagram ones.
  htmlLabels: false,
  flowchart: { htmlLabels: false },
  class: { htmlLabels: false },
}

/** Removes what a failed rendering left in the page under its id. */
export function removeLeftovers(id: string): void {
  for (const leftover of [document.getElementById(id), document.getElementById(`d${id}`)]) leftover?.remove()
}

/** Draws every mermaid code block of `body` in document order, replacing each block by its
 *  drawing; a block the renderer refuses stays as code. `nextId` numbers the drawings. */
export async function drawDiagrams(body: HTMLElement, nextId: () => string): Promise<void> {
  const blocks = Array.from(body.querySelectorAll('pre > code.language-mermaid')).filter(
    (code) => code.parentElement?.tagName === 'PRE',
  )
  if (blocks.length === 0) return
  try {
    await withRenderer(async (renderer) => {
      for (const code of blocks) {
        const id = nextId()
        try {
          const { svg } = await renderer.render(id, code.textContent ?? '')
          const drawing = document.createElement('div')
          drawing.className = 'diagram'
          drawing.innerHTML = svg
          code.parentElement?.replaceWith(drawing)
        } catch {
          removeLeftovers(id)
        }
      }
    })
  } catch {
    // The renderer did not load: the blocks stay as code.
  }
}

/** One SVG text per diagram source, in order, drawn for print; "" for a source the renderer
 *  refuses, and none at all when the renderer cannot be loaded (the export then shows the
 *  sources as code). `nextId` names each drawing. */
export async function diagramSvgs(sources: string[], nextId: () => string): Promise<string[]> {
  if (sources.length === 0) return []
  try {
    return await inTurn(PRINT_SETTINGS, async (renderer) => {
      const svgs: string[] = []
      for (const source of sources) {
        const id = nextId()
        try {
          svgs.push((await renderer.render(id, source)).svg)
        } catch {
          removeLeftovers(id)
          svgs.push('')
        }
      }
      return svgs
    })
  } catch {
    return []
  }
}
