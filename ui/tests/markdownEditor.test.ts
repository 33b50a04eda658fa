// The real editor (Milkdown with our extensions and serialiser settings) in happy-dom: a body
// already in the house form comes back byte for byte, any other form is normalised once and
// then stays put, and the editing rules of our own extensions hold.
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { afterAll, afterEach, describe, expect, it } from 'vitest'
import type { Editor } from '@milkdown/kit/core'
import { beginUndoStep, createMarkdownEditor, editorMarkdown, editorView } from '../src/components/editor/markdownEditor'
import { callCommand as runEditorCommand } from '@milkdown/kit/utils'
import { toggleStrongCommand } from '@milkdown/kit/preset/commonmark'
import { TextSelection } from '@milkdown/kit/prose/state'
import type { EditorView } from '@milkdown/kit/prose/view'
import { diagramHelpRows, diagramPlugins, diagramStarter, insertDiagramBlock } from '../src/components/editor/diagramPlugins'
import { assetImagePlugins, insertAssetReference } from '../src/components/editor/assetPlugins'
import { loadDiagramRenderer } from '../src/components/editor/diagramPreview'
import { imageWidth, stripFragment, withImageWidth } from '../src/components/editor/imageWidth'
import { guidanceInBody } from '../src/composables/useDraftActions'
import { translate } from '../src/i18n'

const fixtures = path.resolve(__dirname, 'fixtures/bodies')
const editors: Editor[] = []
// When the last editor was made: each editor's start-up timers fire once, 3 s later (the
// library's default timing timeout), whether or not the editor is still alive.
let lastEditorStart = 0
const EDITOR_TIMER_MS = 3000

async function open(body: string): Promise<Editor> {
  lastEditorStart = Date.now()
  const root = document.createElement('div')
  document.body.append(root)
  const editor = await createMarkdownEditor({
    root,
    body,
    handleKeyDown: () => false,
    onChange: () => undefined,
    extensions: [
      ...diagramPlugins('hint', diagramHelpRows((key) => translate(key))),
      ...assetImagePlugins((p) => `/asset/${p}`, () => undefined),
    ],
  })
  editors.push(editor)
  return editor
}

async function roundTrip(body: string): Promise<string> {
  return editorMarkdown(await open(body))
}

afterEach(async () => {
  await Promise.all(editors.splice(0).map((editor) => editor.destroy()))
  document.body.replaceChildren()
})

// The editor's change listener, the view's clean-up and the start-up timers run on timers
// after a destroy; the test environment must outlive the last of them, or they report into a
// torn-down page (which shows under load, when the environment is not gone before they fire).
// A diagram preview waits for the renderer to load first, which under load can take longer
// than those timers: the renderer is waited for, then the drawings it releases.
afterAll(async () => {
  await loadDiagramRenderer().catch(() => undefined)
  await new Promise<void>((resolve) =>
    setTimeout(resolve, Math.max(500, lastEditorStart + EDITOR_TIMER_MS + 200 - Date.now())),
  )
}, EDITOR_TIMER_MS + 30000)

describe('the editor writes bodies in the house form', () => {
  it.each(['procedure.md', 'tables.md', 'pictures.md'])('keeps %s byte for byte', async (name) => {
    const body = readFileSync(path.join(fixtures, name), 'utf8')
    expect(await roundTrip(body)).toBe(body)
  })

  it.each([
    ['star bullets', '* one\n* two\n', '- one\n- two\n'],
    ['plus bullets', '+ one\n+ two\n', '- one\n- two\n'],
    ['star emphasis', 'An *important* word.\n', 'An _important_ word.\n'],
    ['underscore strong', 'A __strong__ word.\n', 'A **strong** word.\n'],
    ['star rule', 'Above\n\n***\n\nBelow\n', 'Above\n\n---\n\nBelow\n'],
    ['underscore rule', 'Above\n\n___\n\nBelow\n', 'Above\n\n---\n\nBelow\n'],
    ['indented code', 'Text\n\n    code line\n', 'Text\n\n```\ncode line\n```\n'],
    ['tilde fence', '~~~js\nlet a = 1\n~~~\n', '```js\nlet a = 1\n```\n'],
    ['setext heading', 'Title\n=====\n', '# Title\n'],
    ['wide list indent', '-   one\n-   two\n', '- one\n- two\n'],
    ['ordered numbering', '1. a\n1. b\n1. c\n', '1. a\n2. b\n3. c\n'],
    ['mermaid with tildes', '~~~mermaid\ngraph LR\n  A --> B\n~~~\n', '```mermaid\ngraph LR\n  A --> B\n```\n'],
  ])('normalises %s, and the result is stable', async (_name, input, expected) => {
    const once = await roundTrip(input)
    expect(once).toBe(expected)
    expect(await roundTrip(once)).toBe(once)
  })

  it('writes an empty paragraph between blocks as <br /> and reads it back', async () => {
    const body = 'First\n\n<br />\n\nSecond\n'
    expect(await roundTrip(body)).toBe(body)
  })
})

describe('own extensions', () => {
  it('inserts a diagram starter as one mermaid fence', async () => {
    const editor = await open('Intro\n')
    const source = diagramStarter('decision', (key) => translate(key))
    expect(source).toBe(
      ['flowchart LR', '  A[Start] --> B{Question?}', '  B -->|yes| C[Done]', '  B -->|no| D[Next step]'].join('\n'),
    )
    insertDiagramBlock(editor, source)
    expect(editorMarkdown(editor)).toContain('```mermaid\n' + source + '\n```\n')
  })

  it('builds the four starters with the numbers after the label', () => {
    const t = (key: string) => translate(key)
    expect(diagramStarter('org', t).split('\n')).toEqual(['flowchart TD', '  A[Lead] --> B[Unit 1]', '  A --> C[Unit 2]'])
    expect(diagramStarter('lanes', t).split('\n')[1]).toBe('  subgraph L1[Team 1]')
    expect(diagramStarter('flow', t).endsWith('\n')).toBe(false)
  })

  it('inserts a picture as an image and any other file as a link named by its label', async () => {
    const editor = await open('Text\n')
    const view = editorView(editor)
    view.dispatch(view.state.tr.setSelection((view.state.selection.constructor as never as { atEnd: (d: unknown) => never }).atEnd(view.state.doc)))
    insertAssetReference(editor, { path: 'assets/aa.png', image: true, label: 'Label photo', large: false })
    insertAssetReference(editor, { path: 'assets/bb.pdf', image: false, label: 'Audit report', large: false })
    const written = editorMarkdown(editor)
    expect(written).toContain('![Label photo](assets/aa.png)')
    expect(written).toContain('[Audit report](assets/bb.pdf)')
  })

  it('marks a titled or sized picture alone in its paragraph as a figure, not one inside a sentence', async () => {
    await open('![a](assets/x.png "Caption")\n\nA ![b](assets/y.png "Other") in text.\n\n![c](assets/z.png#w=50)\n')
    const figures = Array.from(document.querySelectorAll('.asset-figure'))
    expect(figures.map((figure) => figure.classList.contains('figure-alone'))).toEqual([true, false, true])
    const images = Array.from(document.querySelectorAll<HTMLImageElement>('.asset-image'))
    expect(images.map((image) => image.getAttribute('src'))).toEqual(['/asset/assets/x.png', '/asset/assets/y.png', '/asset/assets/z.png'])
    expect(images[2].style.width).toBe('50%')
  })
})

describe('undo and redo', () => {
  // The keys as the view receives them: the editor's own key bindings decide.
  function press(view: EditorView, key: string, modifiers: { shift?: boolean } = {}): boolean {
    const event = new KeyboardEvent('keydown', { key, ctrlKey: true, shiftKey: modifiers.shift === true, bubbles: true })
    return view.someProp('handleKeyDown', (handler) => handler(view, event)) === true
  }

  function typeAtEnd(editor: Editor, text: string): void {
    const view = editorView(editor)
    const end = TextSelection.atEnd(view.state.doc)
    view.dispatch(view.state.tr.setSelection(end).insertText(text))
  }

  it('undoes typing and a toolbar command step by step and redoes them with either key', async () => {
    const editor = await open('Gauges are calibrated.\n')
    const view = editorView(editor)
    typeAtEnd(editor, ' Before use.')
    const typed = editorMarkdown(editor)
    expect(typed).toBe('Gauges are calibrated. Before use.\n')
    // The toolbar's bold on the whole paragraph, at once after the typing.
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1, view.state.doc.content.size - 1)))
    beginUndoStep(editor)
    editor.action(runEditorCommand(toggleStrongCommand.key))
    const bold = editorMarkdown(editor)
    expect(bold).toBe('**Gauges are calibrated. Before use.**\n')

    expect(press(view, 'z')).toBe(true)
    expect(editorMarkdown(editor)).toBe(typed)
    expect(press(view, 'z')).toBe(true)
    expect(editorMarkdown(editor)).toBe('Gauges are calibrated.\n')
    // Nothing older than the opened body: the loaded text is never undone away.
    press(view, 'z')
    expect(editorMarkdown(editor)).toBe('Gauges are calibrated.\n')

    expect(press(view, 'z', { shift: true })).toBe(true)
    expect(editorMarkdown(editor)).toBe(typed)
    expect(press(view, 'y')).toBe(true)
    expect(editorMarkdown(editor)).toBe(bold)
  })

  it('undoes an inserted diagram and picture alone', async () => {
    const editor = await open('Intro\n')
    typeAtEnd(editor, ' text')
    beginUndoStep(editor)
    insertDiagramBlock(editor, diagramStarter('flow', (key) => translate(key)))
    beginUndoStep(editor)
    insertAssetReference(editor, { path: 'assets/aa.png', image: true, label: 'Label photo', large: false })
    const view = editorView(editor)
    press(view, 'z')
    expect(editorMarkdown(editor)).not.toContain('assets/aa.png')
    expect(editorMarkdown(editor)).toContain('```mermaid')
    press(view, 'z')
    expect(editorMarkdown(editor)).toBe('Intro text\n')
  })
})

describe('image width marker', () => {
  it.each([
    ['assets/a.png#w=50', 50],
    ['assets/a.png#w=100', 100],
    ['assets/a.png#w=40', null],
    ['assets/a.png#w=050', null],
    ['assets/a.png#x', null],
    ['assets/a.png', null],
  ])('reads %s as %s', (source, width) => {
    expect(imageWidth(source)).toBe(width)
  })

  it('sets and removes the marker, dropping any other fragment', () => {
    expect(withImageWidth('assets/a.png#w=40', 75)).toBe('assets/a.png#w=75')
    expect(withImageWidth('assets/a.png#w=50', null)).toBe('assets/a.png')
    expect(stripFragment('a.png#one#two')).toBe('a.png')
  })
})

describe('guidance left in a body', () => {
  it.each([
    ['no guidance', 'Plain text\n', 0],
    ['one hint line', '> ✎ Replace me\n', 1],
    ['an indented hint line', '   > ✎ Replace me\n', 1],
    ['three placeholders and a hint', '{{a}} {{b}}\n\n{{c}}\n\n> ✎ hint\n', 4],
    ['a pencil not at a quote start', 'text > ✎ not a hint\n', 0],
  ])('%s', (_name, body, count) => {
    expect(guidanceInBody(body)).toBe(count)
  })
})

describe('empty cells', () => {
  it('writes an inserted table with empty cells empty, never as <br />', async () => {
    const editor = await open('Intro\n')
    const view = editorView(editor)
    const { insertTableCommand } = await import('@milkdown/kit/preset/gfm')
    const { callCommand } = await import('@milkdown/kit/utils')
    view.dispatch(view.state.tr.setSelection((view.state.selection.constructor as never as { atEnd: (d: unknown) => never }).atEnd(view.state.doc)))
    editor.action(callCommand(insertTableCommand.key, { row: 2, col: 2 }))
    const written = editorMarkdown(editor)
    expect(written).not.toContain('<br />')
    expect(written).toMatch(/\|\s+\|\s+\|\n\| :?-+ \| :?-+ \|\n\|\s+\|\s+\|\n/)
  })
})
