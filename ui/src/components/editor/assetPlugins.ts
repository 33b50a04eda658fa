// Pictures in the editor: each image is drawn as a small figure (the picture and its
// caption), loads repository paths through the shell's asset address, opens the image bubble
// on a click, and a figure alone in its paragraph is marked so it shows centred with its
// caption. Also the insertion of a stored asset (picture or link). Loaded with the editor only.
import type { Editor } from '@milkdown/kit/core'
import { editorViewCtx } from '@milkdown/kit/core'
import type { Ctx } from '@milkdown/kit/ctx'
import { imageSchema, linkSchema } from '@milkdown/kit/preset/commonmark'
import { Plugin, PluginKey } from '@milkdown/kit/prose/state'
import type { Node as ProseNode } from '@milkdown/kit/prose/model'
import { Decoration, DecorationSet, type EditorView, type NodeView } from '@milkdown/kit/prose/view'
import { $prose, $view } from '@milkdown/kit/utils'
import { imageWidth, stripFragment } from './imageWidth'
import type { AssetRef } from '../../generated/command_results'
export type { AssetRef } from '../../generated/command_results'

const SCHEME = /^[a-z][a-z0-9+.-]*:/i

/** Whether an image is the only content of its paragraph and carries a title or a width. */
export function isFigureAlone(parent: ProseNode, image: ProseNode): boolean {
  if (parent.type.name !== 'paragraph' || parent.childCount !== 1) return false
  const src = image.attrs.src as string
  return (image.attrs.title as string) !== '' || imageWidth(src) !== null
}

class ImageView implements NodeView {
  dom: HTMLElement
  private image: HTMLImageElement
  private caption: HTMLElement

  constructor(
    private node: ProseNode,
    private readonly getPos: () => number | undefined,
    private readonly address: (path: string) => string,
    private readonly openBubble: (pos: number, element: HTMLElement) => void,
  ) {
    this.dom = document.createElement('span')
    this.dom.className = 'asset-figure'
    this.image = document.createElement('img')
    this.image.className = 'asset-image'
    this.caption = document.createElement('span')
    this.caption.className = 'asset-caption'
    this.dom.append(this.image, this.caption)
    this.image.addEventListener('load', () => {
      const natural = this.image.naturalWidth
      this.image.style.maxWidth = natural > 0 ? `min(100%, ${natural}px)` : ''
    })
    this.image.addEventListener('click', (event) => {
      event.preventDefault()
      const pos = this.getPos()
      if (pos !== undefined) this.openBubble(pos, this.image)
    })
    this.draw()
  }

  private draw(): void {
    const src = this.node.attrs.src as string
    const bare = stripFragment(src)
    const shown = SCHEME.test(bare) ? bare : this.address(bare)
    if (this.image.getAttribute('src') !== shown) this.image.src = shown
    this.image.alt = this.node.attrs.alt as string
    const title = this.node.attrs.title as string
    this.image.title = title
    this.caption.textContent = title
    const width = imageWidth(src)
    this.image.style.width = width === null ? '' : `${width}%`
  }

  update(node: ProseNode): boolean {
    if (node.type !== this.node.type) return false
    this.node = node
    this.draw()
    return true
  }

  ignoreMutation(): boolean {
    return true
  }
}

const figureKey = new PluginKey('tarvo-figure-alone')

function figureDecorations(doc: ProseNode): DecorationSet {
  const decorations: Decoration[] = []
  doc.descendants((node, pos, parent) => {
    if (node.type.name === 'image' && parent && isFigureAlone(parent, node)) {
      decorations.push(Decoration.node(pos, pos + node.nodeSize, { class: 'figure-alone' }))
    }
    return true
  })
  return DecorationSet.create(doc, decorations)
}

// An image written without a title or alternative text must still read in: the feature
// set hands null for a missing one, which its own schema refuses (the picture would vanish).
const imageWithDefaults = imageSchema.extendSchema((previous) => (ctx) => {
  const base = previous(ctx)
  return {
    ...base,
    parseMarkdown: {
      match: base.parseMarkdown.match,
      runner: (state, node, type) => {
        state.addNode(type, {
          src: (node.url as string | null) ?? '',
          alt: (node.alt as string | null) ?? '',
          title: (node.title as string | null) ?? '',
        })
      },
    },
  }
})

/** The image node view and the figure decoration. `address` turns a repository path into a
 *  loadable address; `openBubble` opens the image bubble for the image at a position. */
export function assetImagePlugins(address: (path: string) => string, openBubble: (pos: number, element: HTMLElement) => void) {
  const view = $view(imageSchema.node, () => (node, _view, getPos) => new ImageView(node, getPos, address, openBubble))
  const figures = $prose(
    () =>
      new Plugin({
        key: figureKey,
        state: {
          init: (_, state) => figureDecorations(state.doc),
          apply: (tr, old) => (tr.docChanged ? figureDecorations(tr.doc) : old),
        },
        props: {
          decorations: (state) => figureKey.getState(state) as DecorationSet,
        },
      }),
  )
  return [imageWithDefaults, view, figures].flat()
}

/** Inserts a stored asset at the selection: a picture, or a link named by its label. */
export function insertAssetReference(editor: Editor, asset: AssetRef): void {
  editor.action((ctx: Ctx) => {
    const view: EditorView = ctx.get(editorViewCtx)
    const { state } = view
    let tr
    if (asset.image) {
      tr = state.tr.replaceSelectionWith(imageSchema.type(ctx).create({ src: asset.path, alt: asset.label, title: '' }), false)
    } else {
      const text = asset.label || asset.path
      const link = linkSchema.type(ctx).create({ href: asset.path, title: '' })
      tr = state.tr.replaceSelectionWith(state.schema.text(text, [link]), false)
    }
    view.dispatch(tr.scrollIntoView())
    view.focus()
  })
}
