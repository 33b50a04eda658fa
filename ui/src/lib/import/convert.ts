// Turns one file of an old QMS into a Markdown body in the house format: the guidance line on
// top, a level-1 heading, the content; pictures of Word files travel beside the body as
// Base64, each standing in the body as its token until the core stores it. Loaded on demand:
// the DOCX converter and the syntax-tree toolkit are large.

import mammoth from 'mammoth/mammoth.browser.js'
import { checkDocxBounds } from './docxBounds'
import { unified } from 'unified'
import rehypeParse from 'rehype-parse'
import rehypeRemark from 'rehype-remark'
import remarkParse from 'remark-parse'
import remarkGfm from 'remark-gfm'
import remarkStringify from 'remark-stringify'
import type { Root as HastRoot, Element as HastElement, RootContent as HastContent } from 'hast'
import type { Root, RootContent, Paragraph, PhrasingContent, Parent, Nodes } from 'mdast'
import { MARKDOWN_SETTINGS } from '../markdownSettings'
import type { ConvertImagePayload } from '../../generated/command_results'
import { importFormat, type ConversionNote } from './rows'

export interface ConvertResult {
  body: string
  images: ConvertImagePayload[]
  notes: ConversionNote[]
}

export const TOKEN_PREFIX = 'tarvo-import:'
const SKIPPED_SOURCE = 'tarvo-skip:unsupported'

const IMAGE_TYPES: Record<string, 'png' | 'jpg'> = { 'image/png': 'png', 'image/jpeg': 'jpg' }

// Elements whose content is never document text; removed with everything inside.
const DROPPED_ELEMENTS = new Set(['head', 'script', 'style', 'template', 'noscript', 'iframe', 'object', 'embed'])

// A link target with a scheme other than these (javascript:, data:, vbscript:…) keeps only
// the link's text, so a converted body never carries a live script address.
const SCHEME = /^([a-z][a-z0-9+.-]*):/i
const SAFE_SCHEMES = new Set(['http', 'https', 'mailto', 'tel'])

function safeTarget(url: string): boolean {
  // Browsers ignore control characters and spaces inside a scheme ("java\tscript:").
  const scheme = SCHEME.exec(url.replace(/[\u0000-\u0020]/g, ''))
  return !scheme || SAFE_SCHEMES.has(scheme[1].toLowerCase())
}

const MERGED_CELLS = /(?:colspan|rowspan)="?\s*(?:\d{2,}|[2-9])/i

const BREAK_TAG = /^<br\s*\/?>\s*$/i

// Gives the page's thread back between the heavy steps, so a long file keeps the window
// drawing and answering between them.
function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0))
}

/** The text of a file: UTF-8 when it is valid UTF-8 (a byte-order mark dropped), else
 *  Windows-1252 with a note saying so. */
export function decodeText(bytes: Uint8Array, notes: ConversionNote[]): string {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes)
  } catch {
    notes.push({ kind: 'encoding', detail: 'Windows-1252' })
    return new TextDecoder('windows-1252').decode(bytes)
  }
}

/** The text without a leading front-matter block; null when it has none. */
export function cutFrontMatter(text: string): string | null {
  const fence = /^---[ \t]*$/
  const lines = text.split('\n')
  const line = (i: number) => lines[i].replace(/\r$/, '')
  if (lines.length < 3 || !fence.test(line(0))) return null
  for (let i = 2; i < lines.length; i++) {
    if (fence.test(line(i))) {
      // The block ends with its closing line's break; nothing after it when the text ends there.
      return i + 1 < lines.length ? lines.slice(i + 1).join('\n') : ''
    }
  }
  return null
}

function isParent(node: Nodes): node is Parent & Nodes {
  return 'children' in node && Array.isArray((node as Parent).children)
}

function stripElements(node: HastRoot | HastElement): void {
  node.children = node.children.filter(
    (child: HastContent) => !(child.type === 'element' && DROPPED_ELEMENTS.has(child.tagName)),
  ) as typeof node.children
  for (const child of node.children) if (child.type === 'element') stripElements(child)
  if (node.type === 'element' && node.tagName === 'template' && node.content) stripElements(node.content as unknown as HastRoot)
}

function elementsOf(node: HastRoot | HastElement, tag: string, found: HastElement[] = []): HastElement[] {
  for (const child of node.children) {
    if (child.type !== 'element') continue
    if (child.tagName === tag) found.push(child)
    elementsOf(child, tag, found)
  }
  return found
}

// A Word table (and many an HTML one) marks no header row, and a Markdown table must have
// one: its first row becomes the header rather than an empty row being made up.
function promoteHeaderRows(tree: HastRoot): void {
  for (const table of elementsOf(tree, 'table')) {
    if (elementsOf(table, 'th').length > 0) continue
    const first = elementsOf(table, 'tr')[0]
    if (!first) continue
    for (const cell of first.children) if (cell.type === 'element' && cell.tagName === 'td') cell.tagName = 'th'
  }
}

async function htmlToTree(html: string): Promise<Root> {
  const processor = unified().use(rehypeParse, { fragment: false }).use(rehypeRemark, { document: true })
  await nextTask()
  const hast = processor.parse(html) as HastRoot
  stripElements(hast)
  promoteHeaderRows(hast)
  await nextTask()
  const tree = processor.runSync(hast) as Root
  await nextTask()
  return tree
}

/** Every node of the tree below `parent`, children before their later siblings. */
function rewrite(parent: Parent, visit: (child: RootContent, parent: Parent) => RootContent[] | null): void {
  const next: RootContent[] = []
  for (const child of parent.children as RootContent[]) {
    const replaced = visit(child, parent)
    for (const node of replaced ?? [child]) {
      if (isParent(node as Nodes)) rewrite(node as Parent, visit)
      next.push(node)
    }
  }
  parent.children = next as Parent['children']
}

function isEmptyParagraph(node: RootContent, breaksCount: boolean): boolean {
  if (node.type !== 'paragraph') return false
  return node.children.every(
    (child) => (breaksCount && child.type === 'break') || (child.type === 'text' && child.value.trim() === ''),
  )
}

function removeEmptyParagraphs(tree: Root, breaksCount: boolean): void {
  rewrite(tree, (child) => (isEmptyParagraph(child, breaksCount) ? [] : null))
}

/** Pictures without a token go; a note when one of them was more than a skipped type. */
function cleanForeignImages(tree: Root, notes: ConversionNote[]): void {
  let dropped = false
  rewrite(tree, (child) => {
    if (child.type === 'image' || child.type === 'imageReference') {
      const source = child.type === 'image' ? child.url : ''
      if (source.startsWith(TOKEN_PREFIX)) return null
      if (source !== SKIPPED_SOURCE) dropped = true
      return []
    }
    return null
  })
  if (dropped) notes.push({ kind: 'imagesDropped' })
  removeEmptyParagraphs(tree, false)
}

/** Links to a script or data address keep their text only. */
function defuseLinks(tree: Root): void {
  rewrite(tree, (child) => {
    if (child.type === 'link' && !safeTarget(child.url)) return child.children as RootContent[]
    if (child.type === 'definition' && !safeTarget(child.url)) return []
    return null
  })
}

function cleanBreaks(tree: Root): void {
  rewrite(tree, (child, parent) => {
    if (child.type !== 'html' || !BREAK_TAG.test(child.value.trim())) return null
    return parent.type === 'root' ? [] : [{ type: 'break' }]
  })
  removeEmptyParagraphs(tree, true)
  rewrite(tree, (child) => {
    if (child.type !== 'paragraph') return null
    const inline = child.children
    while (inline.length > 0 && inline[0].type === 'break') inline.shift()
    while (inline.length > 0 && inline[inline.length - 1].type === 'break') inline.pop()
    return null
  })
}

function textTree(text: string): Root {
  const paragraphs: Paragraph[] = []
  let current: PhrasingContent[] | null = null
  for (const raw of text.split('\n')) {
    const line = raw.replace(/\s+$/, '')
    if (line === '') {
      current = null
      continue
    }
    if (!current) {
      current = []
      paragraphs.push({ type: 'paragraph', children: current })
    } else {
      current.push({ type: 'break' })
    }
    current.push({ type: 'text', value: line })
  }
  return { type: 'root', children: paragraphs }
}

async function docxTree(bytes: Uint8Array, images: ConvertImagePayload[], notes: ConversionNote[]): Promise<Root> {
  await checkDocxBounds(bytes)
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer
  const result = await mammoth.convertToHtml(
    { arrayBuffer: buffer },
    {
      convertImage: mammoth.images.imgElement(async (image) => {
        const ext = IMAGE_TYPES[image.contentType]
        if (!ext) {
          notes.push({ kind: 'imageSkipped', detail: image.contentType })
          return { src: SKIPPED_SOURCE }
        }
        const token = TOKEN_PREFIX + String(images.length).padStart(4, '0')
        // The slot is taken before the read, so tokens follow document order.
        const payload: ConvertImagePayload = { token, ext, base64: '' }
        images.push(payload)
        payload.base64 = await image.readAsBase64String()
        return { src: token }
      }),
    },
  )
  for (const message of result.messages) notes.push({ kind: 'converter', detail: message.message })
  if (MERGED_CELLS.test(result.value)) notes.push({ kind: 'mergedCells' })
  const tree = await htmlToTree(result.value)
  cleanForeignImages(tree, notes)
  return tree
}

function writeMarkdown(tree: Root): string {
  return unified().use(remarkGfm).use(remarkStringify, MARKDOWN_SETTINGS).stringify(tree)
}

/** Converts one file; throws when its name has no convertible format or a step fails. */
export async function convertFile(name: string, title: string, hint: string, bytes: Uint8Array): Promise<ConvertResult> {
  const notes: ConversionNote[] = []
  const images: ConvertImagePayload[] = []
  const format = importFormat(name)
  if (!format) throw new Error('not_convertible')

  let tree: Root
  if (format === 'docx') {
    tree = await docxTree(bytes, images, notes)
  } else if (format === 'html') {
    const html = decodeText(bytes, notes)
    if (MERGED_CELLS.test(html)) notes.push({ kind: 'mergedCells' })
    tree = await htmlToTree(html)
    cleanForeignImages(tree, notes)
  } else if (format === 'md') {
    let text = decodeText(bytes, notes)
    const cut = cutFrontMatter(text)
    if (cut !== null) {
      text = cut
      notes.push({ kind: 'frontmatter' })
    }
    tree = unified().use(remarkParse).use(remarkGfm).parse(text)
  } else {
    tree = textTree(decodeText(bytes, notes))
  }
  if (format !== 'txt') cleanBreaks(tree)
  if (format !== 'md') defuseLinks(tree)

  const first = tree.children[0]
  if (!(first && first.type === 'heading' && first.depth === 1)) {
    tree.children.unshift({ type: 'heading', depth: 1, children: [{ type: 'text', value: title }] })
  }
  tree.children.unshift({
    type: 'blockquote',
    children: [{ type: 'paragraph', children: [{ type: 'text', value: '\u270e ' + hint }] }],
  })
  return { body: writeMarkdown(tree), images, notes }
}
