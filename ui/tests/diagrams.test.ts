// The diagram passes of the reader, the editor's preview and the print take turns with the one
// renderer, whose settings are global: a pass started while another draws must not change
// the settings under the other's drawings.
import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { diagramSvgs, drawDiagrams } from '../src/lib/diagrams'
import { renderDiagram } from '../src/components/editor/diagramPreview'

// Like the real renderer, a drawing reads the settings when it starts and again later on.
const drawings: { id: string; atStart: unknown; atEnd: unknown }[] = []
vi.mock('mermaid', () => {
  let settings: { htmlLabels?: unknown } = {}
  return {
    default: {
      initialize: (next: { htmlLabels?: unknown }) => void (settings = next),
      render: async (id: string, text: string) => {
        const atStart = settings.htmlLabels
        await new Promise((resolve) => setTimeout(resolve, 5))
        drawings.push({ id, atStart, atEnd: settings.htmlLabels })
        return { svg: `<svg id="${id}"><text>${text}</text></svg>` }
      },
    },
  }
})

function bodyWith(...sources: string[]): HTMLElement {
  const body = document.createElement('article')
  for (const source of sources) {
    const pre = document.createElement('pre')
    const code = document.createElement('code')
    code.className = 'language-mermaid'
    code.textContent = source
    pre.append(code)
    body.append(pre)
  }
  return body
}

describe('diagram passes', () => {
  it('draw in turn, each with its own settings from its first drawing to its last', async () => {
    let n = 0
    const nextId = (prefix: string) => () => `${prefix}${++n}`
    const body = bodyWith('graph LR; A-->B', 'graph LR; B-->C')
    const preview = document.createElement('div')
    // The reader's pass starts, the print and a preview come while it is still drawing.
    const reading = drawDiagrams(body, nextId('read-'))
    await new Promise((resolve) => setTimeout(resolve, 1))
    const printing = diagramSvgs(['graph LR; C-->D'], nextId('print-'))
    const previewing = renderDiagram(preview, 'graph LR; D-->E')
    const [svgs] = await Promise.all([printing, reading, previewing])
    await flushPromises()

    expect(drawings.map((drawing) => drawing.id)).toEqual(['read-1', 'read-2', 'print-3', expect.stringMatching(/^tarvo-live-diagram-/)])
    for (const drawing of drawings) expect(drawing.atEnd, drawing.id).toBe(drawing.atStart)
    // The print draws SVG text; the window's passes keep the renderer's own labels.
    expect(drawings.map((drawing) => drawing.atStart)).toEqual([undefined, undefined, false, undefined])
    expect(svgs).toEqual(['<svg id="print-3"><text>graph LR; C-->D</text></svg>'])
    expect(body.querySelectorAll('.diagram svg')).toHaveLength(2)
    expect(preview.querySelector('svg')).not.toBeNull()
  })
})
