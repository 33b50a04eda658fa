// The Markdown editor behind the editor pane: Milkdown with the CommonMark and GitHub
// feature sets, our serialiser settings, an undo history and a change listener. The pane hands in the
// extensions of its own (diagrams, pictures) and the key handlers that run first.
import { Editor, defaultValueCtx, editorViewCtx, editorViewOptionsCtx, remarkStringifyOptionsCtx, rootCtx, serializerCtx } from '@milkdown/kit/core'
import type { Ctx, MilkdownPlugin } from '@milkdown/kit/ctx'
import { history } from '@milkdown/kit/plugin/history'
import { listener, listenerCtx } from '@milkdown/kit/plugin/listener'
import { commonmark, paragraphSchema, remarkMarker } from '@milkdown/kit/preset/commonmark'
import { gfm } from '@milkdown/kit/preset/gfm'
import { closeHistory } from '@milkdown/kit/prose/history'
import { Plugin } from '@milkdown/kit/prose/state'
import { Decoration, DecorationSet, type EditorView } from '@milkdown/kit/prose/view'
import { $prose } from '@milkdown/kit/utils'
import type { Node as ProseNode } from '@milkdown/kit/prose/model'
import { MARKDOWN_SETTINGS } from '../../lib/markdownSettings'

export interface EditorSetup {
  root: HTMLElement
  body: string
  /** Extensions after the two feature sets, in order. */
  extensions: MilkdownPlugin[]
  /** Runs before every other key binding; true consumes the key. */
  handleKeyDown: (view: EditorView, event: KeyboardEvent) => boolean
  /** The whole body as Markdown, after a pause in changes. */
  onChange: (markdown: string) => void
  /** At once on every change of the text, before the pause that `onChange` waits for. */
  onEdit?: () => void
}

// Only an empty paragraph between the document's own blocks keeps its place as "<br />"; one
// inside a table cell, list item or quote is written empty (a cell would read "<br />").
const paragraphInBlocks = paragraphSchema.extendSchema((previous) => (ctx) => {
  const base = previous(ctx)
  return {
    ...base,
    toMarkdown: {
      match: base.toMarkdown.match,
      runner: (state, node) => {
        // Before the view has its first state nothing is typed yet; the feature set decides.
        const doc = ctx.get(editorViewCtx).state?.doc
        if (node.content.size === 0 && doc) {
          let topLevel = false
          doc.forEach((child) => {
            if (child === node) topLevel = true
          })
          if (!topLevel) {
            state.openNode('paragraph').closeNode()
            return
          }
        }
        base.toMarkdown.runner(state, node)
      },
    },
  }
})

// The source file's own emphasis markers are not kept: every body is written one way.
const featureSet: MilkdownPlugin[] = [
  ...commonmark.filter((plugin) => plugin !== remarkMarker.plugin && plugin !== remarkMarker.options),
  ...paragraphInBlocks,
]

// A guidance note from a template (a quote beginning with "✎") looks as it does in the reader.
function guidanceDecorations(doc: ProseNode): DecorationSet {
  const marks: Decoration[] = []
  doc.descendants((node, pos) => {
    if (node.type.name !== 'blockquote') return true
    if (node.textContent.trimStart().startsWith('✎')) marks.push(Decoration.node(pos, pos + node.nodeSize, { class: 'guidance' }))
    return false
  })
  return DecorationSet.create(doc, marks)
}

const guidanceNotes = $prose(
  () =>
    new Plugin({
      state: {
        init: (_, state) => guidanceDecorations(state.doc),
        apply: (tr, old) => (tr.docChanged ? guidanceDecorations(tr.doc) : old),
      },
      props: {
        decorations(state) {
          return this.getState(state)
        },
      },
    }),
)

// Tells at once that the text changed; the Markdown follows through the listener's pause.
function editSignal(onEdit: () => void) {
  return $prose(
    () =>
      new Plugin({
        view: () => ({
          update(view, previous) {
            // Documents are immutable: a changed text is a new object, so no deep comparison.
            if (view.state.doc !== previous.doc) onEdit()
          },
        }),
      }),
  )
}

export async function createMarkdownEditor(setup: EditorSetup): Promise<Editor> {
  return Editor.make()
    .config((ctx: Ctx) => {
      ctx.set(rootCtx, setup.root)
      ctx.set(defaultValueCtx, setup.body)
      ctx.update(remarkStringifyOptionsCtx, (previous) => ({ ...previous, ...MARKDOWN_SETTINGS }))
      ctx.update(editorViewOptionsCtx, (previous) => ({
        ...previous,
        attributes: { class: 'doc-body', spellcheck: 'true' },
        // A prop of the view itself is asked before any plugin's key bindings.
        handleKeyDown: setup.handleKeyDown,
      }))
      ctx.get(listenerCtx).markdownUpdated((_ctx, markdown) => setup.onChange(markdown))
    })
    .use(featureSet)
    .use(gfm)
    // Typing and every toolbar command go through transactions, so all of it is undone and
    // redone alike (Ctrl+Z, Ctrl+Shift+Z or Ctrl+Y).
    .use(history)
    .use(setup.extensions)
    .use(guidanceNotes)
    .use(editSignal(() => setup.onEdit?.()))
    .use(listener)
    .create()
}

/** The whole document as Markdown under the serialiser settings. */
export function editorMarkdown(editor: Editor): string {
  return editor.action((ctx) => ctx.get(serializerCtx)(ctx.get(editorViewCtx).state.doc))
}

/** Starts a step of its own in the undo history: a toolbar command right after typing is
 *  undone alone, not together with the words typed just before it. */
export function beginUndoStep(editor: Editor): void {
  const view = editorView(editor)
  view.dispatch(closeHistory(view.state.tr))
}

export function editorView(editor: Editor): EditorView {
  return editor.action((ctx) => ctx.get(editorViewCtx))
}
