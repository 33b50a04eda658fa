// What the reader and the version viewer add to the core's HTML once it is in the page:
// guidance marks, image size limits and local sources, and their own handling of links.
import { assetAddress } from '../../lib/assets'

const GUIDANCE_MARK = '\u270E'
const DOCUMENT_ID = /^[A-Z]{2,8}-\d+$/
const EXTERNAL = /^(https?|mailto):/i

/** Block quotes whose text begins with the pencil mark are guidance notes. */
export function markGuidance(body: HTMLElement): void {
  for (const quote of Array.from(body.querySelectorAll('blockquote'))) {
    quote.classList.toggle('guidance', (quote.textContent ?? '').trimStart().startsWith(GUIDANCE_MARK))
  }
}

function limitToNaturalWidth(image: HTMLImageElement): void {
  image.style.maxWidth = image.naturalWidth > 0 ? `min(100%, ${image.naturalWidth}px)` : ''
}

/** No image is drawn larger than its own pixels; repository images load from the asset scheme. */
export function treatImages(body: HTMLElement, repoPath: string): void {
  for (const image of Array.from(body.querySelectorAll('img'))) {
    if (image.complete) limitToNaturalWidth(image)
    image.addEventListener('load', () => limitToNaturalWidth(image))
    image.addEventListener('error', () => limitToNaturalWidth(image))
    const source = image.getAttribute('src') ?? ''
    if (source.startsWith('assets/')) image.setAttribute('src', assetAddress(`${repoPath}/${source}`))
  }
}

export type LinkTarget =
  | { kind: 'document'; id: string }
  | { kind: 'external'; href: string }
  | { kind: 'asset'; reference: string }
  | { kind: 'none' }

/** What a link of a body leads to, by its `href` as written. */
export function linkTarget(href: string): LinkTarget {
  if (DOCUMENT_ID.test(href)) return { kind: 'document', id: href }
  if (EXTERNAL.test(href)) return { kind: 'external', href }
  if (href.startsWith('assets/')) return { kind: 'asset', reference: href }
  return { kind: 'none' }
}

/** The link a click inside `body` landed on, when there is one inside the body. */
export function clickedLink(event: MouseEvent, body: HTMLElement): HTMLAnchorElement | null {
  const target = event.target instanceof Element ? event.target : null
  const link = target?.closest('a') ?? null
  return link !== null && body.contains(link) ? link : null
}
