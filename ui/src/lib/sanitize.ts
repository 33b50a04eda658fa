// Markup that the core renders (knowledge pages) passes through DOMPurify before it is
// inserted: the pages are embedded, but nothing inserted as HTML goes unchecked.
import DOMPurify from 'dompurify'

export function sanitizeHtml(html: string): string {
  return DOMPurify.sanitize(html, { USE_PROFILES: { html: true } })
}
