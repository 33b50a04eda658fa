// The display width of an image lives in its source as the fragment "#w=<percent>"; only
// the four widths below are recognised (the reader and the PDF export read the same marker).
export const IMAGE_WIDTHS = [25, 50, 75, 100] as const
export type ImageWidth = (typeof IMAGE_WIDTHS)[number]

/** The source up to, not including, its first "#". */
export function stripFragment(source: string): string {
  const hash = source.indexOf('#')
  return hash < 0 ? source : source.slice(0, hash)
}

/** The width marked in the source, or null for no (or any other) fragment. */
export function imageWidth(source: string): ImageWidth | null {
  const hash = source.indexOf('#')
  if (hash < 0) return null
  const fragment = source.slice(hash + 1)
  const match = /^w=(\d+)$/.exec(fragment)
  if (!match) return null
  const width = Number(match[1])
  return (IMAGE_WIDTHS as readonly number[]).includes(width) && match[1] === String(width) ? (width as ImageWidth) : null
}

/** The source with the given width marked (any other fragment dropped); null removes it. */
export function withImageWidth(source: string, width: ImageWidth | null): string {
  const bare = stripFragment(source)
  return width === null ? bare : `${bare}#w=${width}`
}
