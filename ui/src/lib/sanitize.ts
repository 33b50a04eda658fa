// Document bodies are HTML rendered by the core from repository text, which anyone with
// write access to the repository controls: every body goes through DOMPurify before it
// reaches the page. Scripts, event-handler attributes, script addresses and SVG scripts go;
// form controls and style sheets too, so a body can neither restyle nor imitate the cockpit.
import DOMPurify from 'dompurify'

const FORBID_TAGS = ['style', 'form', 'input', 'button', 'textarea', 'select', 'option', 'iframe', 'object', 'embed', 'link', 'meta', 'base']

export function sanitizeBody(html: string): string {
  return DOMPurify.sanitize(html, { FORBID_TAGS, FORBID_ATTR: ['srcset', 'formaction'] }) as string
}

// Markup that the core renders (knowledge pages) passes through DOMPurify before it is
// inserted: the pages are embedded, but nothing inserted as HTML goes unchecked.

export function sanitizeHtml(html: string): string {
  // Where the sanitiser cannot work it would hand the markup back unchanged: show nothing.
  if (!DOMPurify.isSupported) return ''
  return DOMPurify.sanitize(html, { USE_PROFILES: { html: true } })
}
