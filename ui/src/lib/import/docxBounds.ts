// A Word file is a zip archive: before the converter unpacks it, its directory is read and
// every entry's size checked, each part is then inflated with a counter that stops at its
// declared size, and the XML parts are scanned for their nesting depth. A file built to
// unpack to gigabytes, or to nest deeper than the converter's recursion reaches, ends here at
// once with a code of its own.

/** One unpacked part at most; a Word document's own text part stays far below. */
export const MAX_ENTRY_BYTES = 64 * 1024 * 1024
/** All parts together, counted before anything is inflated. */
export const MAX_TOTAL_BYTES = 128 * 1024 * 1024
export const MAX_ENTRIES = 10_000
/** Elements inside each other; real documents (tables in tables) stay under a hundred. */
export const MAX_DEPTH = 256

export class DocxRefused extends Error {
  constructor(readonly code: 'import_too_large' | 'import_too_deep') {
    super(code)
  }
}

interface Entry {
  name: string
  method: number
  compressedSize: number
  size: number
  localOffset: number
}

const EOCD = 0x06054b50
const CENTRAL = 0x02014b50
const LOCAL = 0x04034b50

function centralDirectory(bytes: Uint8Array): Entry[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  // The end record lies in the last 22 bytes plus at most a 65,535-byte comment.
  let end = -1
  for (let at = bytes.length - 22; at >= Math.max(0, bytes.length - 22 - 0xffff); at--) {
    if (view.getUint32(at, true) === EOCD) {
      end = at
      break
    }
  }
  // Not a zip at all: the converter says so in its own words.
  if (end < 0) return []
  const count = view.getUint16(end + 10, true)
  let at = view.getUint32(end + 16, true)
  if (count > MAX_ENTRIES) throw new DocxRefused('import_too_large')
  const decoder = new TextDecoder()
  const entries: Entry[] = []
  for (let i = 0; i < count; i++) {
    if (at + 46 > bytes.length || view.getUint32(at, true) !== CENTRAL) break
    const nameLength = view.getUint16(at + 28, true)
    const extraLength = view.getUint16(at + 30, true)
    const commentLength = view.getUint16(at + 32, true)
    entries.push({
      method: view.getUint16(at + 10, true),
      compressedSize: view.getUint32(at + 20, true),
      size: view.getUint32(at + 24, true),
      localOffset: view.getUint32(at + 42, true),
      name: decoder.decode(bytes.subarray(at + 46, at + 46 + nameLength)),
    })
    at += 46 + nameLength + extraLength + commentLength
  }
  return entries
}

/** Inflates one part, giving up as soon as it grows past what its directory entry declared. */
async function inflateBounded(data: Uint8Array, declared: number): Promise<Uint8Array> {
  const stream = new Blob([data as Uint8Array<ArrayBuffer>]).stream().pipeThrough(new DecompressionStream('deflate-raw'))
  const reader = stream.getReader()
  const parts: Uint8Array[] = []
  let total = 0
  for (;;) {
    let chunk: ReadableStreamReadResult<Uint8Array<ArrayBuffer>>
    try {
      chunk = await reader.read()
    } catch {
      // A damaged stream: the converter reports it in its own words.
      break
    }
    if (chunk.done) break
    total += chunk.value.length
    if (total > declared) {
      await reader.cancel().catch(() => undefined)
      throw new DocxRefused('import_too_large')
    }
    parts.push(chunk.value)
  }
  const out = new Uint8Array(total)
  let at = 0
  for (const part of parts) {
    out.set(part, at)
    at += part.length
  }
  return out
}

function partData(bytes: Uint8Array, entry: Entry): Uint8Array | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const at = entry.localOffset
  if (at + 30 > bytes.length || view.getUint32(at, true) !== LOCAL) return null
  const start = at + 30 + view.getUint16(at + 26, true) + view.getUint16(at + 28, true)
  return bytes.subarray(start, Math.min(bytes.length, start + entry.compressedSize))
}

/** The deepest nesting of elements in an XML text (declarations, comments and
 *  self-closing elements add no level). */
export function xmlDepth(text: string): number {
  let depth = 0
  let deepest = 0
  for (let at = text.indexOf('<'); at >= 0; at = text.indexOf('<', at + 1)) {
    const next = text.charCodeAt(at + 1)
    if (next === 0x2f /* / */) {
      depth--
      continue
    }
    if (next === 0x3f /* ? */ || next === 0x21 /* ! */) {
      // Declarations, comments and character data: whatever they hold is no element.
      const ending = text.startsWith('<!--', at) ? '-->' : text.startsWith('<![CDATA[', at) ? ']]>' : '>'
      const end = text.indexOf(ending, at)
      if (end < 0) break
      at = end
      continue
    }
    const close = text.indexOf('>', at)
    if (close < 0) break
    if (text.charCodeAt(close - 1) === 0x2f) continue
    depth++
    if (depth > deepest) deepest = depth
    at = close
  }
  return deepest
}

/** Refuses a Word file whose parts unpack past the bounds or nest too deep. */
export async function checkDocxBounds(bytes: Uint8Array): Promise<void> {
  const entries = centralDirectory(bytes)
  let total = 0
  for (const entry of entries) {
    // A size of 0xFFFFFFFF announces a 64-bit archive, which no import of 25 MiB needs.
    if (entry.size > MAX_ENTRY_BYTES) throw new DocxRefused('import_too_large')
    total += entry.size
    if (total > MAX_TOTAL_BYTES) throw new DocxRefused('import_too_large')
  }
  const decoder = new TextDecoder()
  for (const entry of entries) {
    const data = partData(bytes, entry)
    if (data === null) continue
    const xml = /\.(xml|rels)$/i.test(entry.name)
    let content: Uint8Array
    if (entry.method === 8) content = await inflateBounded(data, entry.size)
    else if (entry.method === 0) content = data
    else continue
    if (xml && xmlDepth(decoder.decode(content)) > MAX_DEPTH) throw new DocxRefused('import_too_deep')
  }
}
