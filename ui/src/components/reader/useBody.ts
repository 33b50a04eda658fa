// The body pass shared by the reader and the version viewer: sanitised HTML in, then
// guidance marks (reader only), images and diagrams once the page holds it, and link clicks.
import { computed, watch, type Ref } from 'vue'
import { callCommand } from '../../lib/command'
import { drawDiagrams } from '../../lib/diagrams'
import { sanitizeBody } from '../../lib/sanitize'
import { openExternal } from '../../lib/shell'
import { clickedLink, linkTarget, markGuidance, treatImages } from './bodyTreatment'

export interface BodyOptions {
  html: () => string
  repoPath: () => string
  body: Ref<HTMLElement | null>
  diagramPrefix: string
  guidance: boolean
  openDocument: (id: string) => void
}

export function useBody(options: BodyOptions) {
  // Never reset while the component lives, so render ids stay unique in the page.
  let counter = 0
  const safeHtml = computed(() => sanitizeBody(options.html()))

  async function treat(): Promise<void> {
    const body = options.body.value
    if (body === null) return
    if (options.guidance) markGuidance(body)
    treatImages(body, options.repoPath())
    await drawDiagrams(body, () => `${options.diagramPrefix}${++counter}`)
  }

  function onClick(event: MouseEvent): void {
    const body = options.body.value
    if (body === null) return
    const link = clickedLink(event, body)
    if (link === null) return
    event.preventDefault()
    const target = linkTarget(link.getAttribute('href') ?? '')
    if (target.kind === 'document') options.openDocument(target.id)
    else if (target.kind === 'external') void openExternal(target.href).catch(() => undefined)
    else if (target.kind === 'asset') {
      void callCommand('open_asset', { repoPath: options.repoPath(), reference: target.reference }).catch(
        () => undefined,
      )
    }
  }

  // After the page holds the new HTML, and again whenever the body element is replaced.
  watch([safeHtml, options.body], () => void treat(), { flush: 'post', immediate: true })
  return { safeHtml, onClick }
}
