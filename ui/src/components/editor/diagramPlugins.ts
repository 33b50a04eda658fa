// Diagram blocks in the editor: a fenced "mermaid" code block becomes one block that shows
// the drawing and, on a click, its source with a live preview. Loaded with the editor only.
import type { Editor } from '@milkdown/kit/core'
import { editorViewCtx } from '@milkdown/kit/core'
import type { Ctx } from '@milkdown/kit/ctx'
import { codeBlockSchema } from '@milkdown/kit/preset/commonmark'
import { InputRule } from '@milkdown/kit/prose/inputrules'
import type { Node as ProseNode } from '@milkdown/kit/prose/model'
import type { EditorView, NodeView } from '@milkdown/kit/prose/view'
import { $inputRule, $nodeSchema, $view } from '@milkdown/kit/utils'
import { renderDiagram } from './diagramPreview'

export interface HelpRow {
  code: string
  text: string
}

const PREVIEW_PAUSE_MS = 400

// Plain code blocks leave "mermaid" blocks to the diagram kind.
const codeBlockWithoutDiagrams = codeBlockSchema.extendSchema((previous) => (ctx) => {
  const base = previous(ctx)
  return {
    ...base,
    parseMarkdown: {
      ...base.parseMarkdown,
      match: (node) => node.type === 'code' && node.lang !== 'mermaid',
    },
  }
})

export const diagramSchema = $nodeSchema('diagram', () => ({
  group: 'block',
  atom: true,
  isolating: true,
  marks: '',
  attrs: { value: { default: '', validate: 'string' } },
  parseDOM: [
    {
      tag: 'div[data-type="diagram"]',
      preserveWhitespace: 'full',
      getAttrs: (dom) => ({ value: (dom as HTMLElement).dataset.value ?? '' }),
    },
  ],
  toDOM: (node) => ['div', { 'data-type': 'diagram', 'data-value': node.attrs.value as string }],
  parseMarkdown: {
    match: (node) => node.type === 'code' && node.lang === 'mermaid',
    runner: (state, node, type) => {
      state.addNode(type, { value: (node.value as string) ?? '' })
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === 'diagram',
    runner: (state, node) => {
      state.addNode('code', undefined, node.attrs.value as string, { lang: 'mermaid' })
    },
  },
}))

// Typing ```mermaid at the start of a paragraph turns it into an empty diagram block.
const diagramInputRule = $inputRule(
  (ctx) =>
    new InputRule(/^```mermaid$/, (state, _match, start, end) => {
      const $start = state.doc.resolve(start)
      if ($start.parent.type.name !== 'paragraph' || $start.parentOffset !== 0) return null
      if (end !== $start.end()) return null
      const type = diagramSchema.type(ctx)
      return state.tr.replaceRangeWith($start.before(), $start.after(), type.create({ value: '' }))
    }),
)

class DiagramView implements NodeView {
  dom: HTMLElement
  private preview: HTMLElement
  private source: HTMLTextAreaElement | null = null
  private help: HTMLElement | null = null
  private timer: ReturnType<typeof setTimeout> | null = null

  constructor(
    private node: ProseNode,
    private readonly view: EditorView,
    private readonly getPos: () => number | undefined,
    hint: string,
    private readonly helpRows: HelpRow[],
  ) {
    this.dom = document.createElement('div')
    this.dom.className = 'diagram diagram--editable'
    this.dom.title = hint
    this.dom.contentEditable = 'false'
    this.preview = document.createElement('div')
    this.preview.className = 'diagram-preview'
    this.dom.append(this.preview)
    this.dom.addEventListener('click', () => this.startEditing())
    void renderDiagram(this.preview, node.attrs.value as string)
  }

  private startEditing(): void {
    if (!this.view.editable || this.source) return
    const source = document.createElement('textarea')
    source.className = 'diagram-source'
    source.rows = 6
    source.spellcheck = false
    source.value = this.node.attrs.value as string
    source.addEventListener('input', () => {
      if (this.timer) clearTimeout(this.timer)
      this.timer = setTimeout(() => void renderDiagram(this.preview, source.value), PREVIEW_PAUSE_MS)
    })
    source.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape') return
      event.preventDefault()
      event.stopPropagation()
      source.value = this.node.attrs.value as string
      this.finish()
    })
    source.addEventListener('blur', () => this.finish())
    const help = document.createElement('div')
    help.className = 'diagram-help'
    for (const row of this.helpRows) {
      const line = document.createElement('span')
      line.className = 'diagram-help-row'
      const code = document.createElement('code')
      code.textContent = row.code
      line.append(code, ` ${row.text}`)
      help.append(line)
    }
    this.source = source
    this.help = help
    this.dom.append(source, help)
    source.focus()
  }

  private finish(): void {
    const source = this.source
    if (!source) return
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
    const text = source.value
    this.source = null
    source.remove()
    this.help?.remove()
    this.help = null
    const pos = this.getPos()
    if (text !== this.node.attrs.value && pos !== undefined) {
      this.view.dispatch(this.view.state.tr.setNodeAttribute(pos, 'value', text))
    } else {
      void renderDiagram(this.preview, this.node.attrs.value as string)
    }
  }

  update(node: ProseNode): boolean {
    if (node.type !== this.node.type) return false
    const changed = node.attrs.value !== this.node.attrs.value
    this.node = node
    if (changed && !this.source) void renderDiagram(this.preview, node.attrs.value as string)
    return true
  }

  stopEvent(event: Event): boolean {
    return this.source !== null && event.target instanceof Node && this.source.contains(event.target)
  }

  ignoreMutation(): boolean {
    return true
  }

  destroy(): void {
    if (this.timer) clearTimeout(this.timer)
    this.source?.remove()
    this.help?.remove()
  }
}

/** The editor extension for diagrams; `hint` is every block's tooltip, `helpRows` show under
 *  the source while it is edited. */
export function diagramPlugins(hint: string, helpRows: HelpRow[]) {
  const view = $view(diagramSchema.node, () => (node, view, getPos) => new DiagramView(node, view, getPos, hint, helpRows))
  return [codeBlockWithoutDiagrams, diagramSchema, diagramInputRule, view].flat()
}

/** Puts a diagram block holding `source` in place of the selection and shows it. */
export function insertDiagramBlock(editor: Editor, source: string): void {
  editor.action((ctx: Ctx) => {
    const view = ctx.get(editorViewCtx)
    const node = diagramSchema.type(ctx).create({ value: source })
    view.dispatch(view.state.tr.replaceSelectionWith(node).scrollIntoView())
    view.focus()
  })
}

export type DiagramStarter = 'flow' | 'decision' | 'org' | 'lanes'

/** A starter's source in the interface language (`t` looks up `editor.*` messages). */
export function diagramStarter(kind: DiagramStarter, t: (key: string) => string): string {
  const m = (key: string) => t(`editor.${key}`)
  const start = m('diagramNodeStart')
  const next = m('diagramNodeNext')
  const done = m('diagramNodeDone')
  const lines: Record<DiagramStarter, string[]> = {
    flow: ['flowchart LR', `  A[${start}] --> B[${next}]`, `  B --> C[${done}]`],
    decision: [
      'flowchart LR',
      `  A[${start}] --> B{${m('diagramNodeQuestion')}}`,
      `  B -->|${m('diagramYes')}| C[${done}]`,
      `  B -->|${m('diagramNo')}| D[${next}]`,
    ],
    org: ['flowchart TD', `  A[${m('diagramNodeLead')}] --> B[${m('diagramNodeUnit')} 1]`, `  A --> C[${m('diagramNodeUnit')} 2]`],
    lanes: [
      'flowchart LR',
      `  subgraph L1[${m('diagramLane')} 1]`,
      `    A[${start}]`,
      '  end',
      `  subgraph L2[${m('diagramLane')} 2]`,
      `    B[${next}]`,
      '  end',
      '  A --> B',
    ],
  }
  return lines[kind].join('\n')
}

/** The help rows under a diagram's source, in the interface language. */
export function diagramHelpRows(t: (key: string) => string): HelpRow[] {
  const m = (key: string) => t(`editor.${key}`)
  return [
    { code: `A[${m('helpBoxToken')}]`, text: m('helpBox') },
    { code: `B{${m('diagramNodeQuestion')}}`, text: m('helpDecision') },
    { code: '-->', text: m('helpArrow') },
    { code: `-->|${m('diagramYes')}|`, text: m('helpArrowLabel') },
    { code: 'A --> B', text: m('helpMany') },
  ]
}
