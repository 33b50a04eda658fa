// Markup that the core renders (knowledge pages) passes through DOMPurify before it is
// inserted: the pages are embedded, but nothing inserted as HTML goes unchecked.
import DOMPurify from 'dompurify'

export function sanitizeHtml(html: string): string {
  // Where the sanitiser cannot work it would hand the markup back unchanged: show nothing.
  if (!DOMPurify.isSupported) return ''
  return DOMPurify.sanitize(html, { USE_PROFILES: { html: true } })
}
