// The front end's half of the PDF export: every fixed text of the PDF in the user's
// language, the document's diagrams drawn as SVG, the suggested file name, and the flow the
// rail's "Export PDF" button starts.
import { ref, type Ref } from 'vue'
import { callCommand, toErrorCode } from './command'
import { todayIso } from './dates'
import { diagramSvgs } from './diagrams'
import type { DocumentMeta, DocumentView } from './documentRecords'
import type { ExportStrings } from '../generated/command_results'
import { countryName } from './labels'

type Lookup = (key: string, params?: Record<string, unknown>) => string

/** The labels of the PDF, in the order the export reads them by position. */
export type { ExportStrings }

export interface ExportLabelInput {
  /** The status of the exported document ("released", "retired", …). */
  status: string | null | undefined
  /** The id of the released document that supersedes it, when one does. */
  supersededBy: string | null
  /** The company's country code, "" when unknown. */
  country: string
  /** The active language code. */
  locale: string
  today: string
  t: Lookup
}

/** Superseded wins over retired; a current document carries no watermark. */
export function exportWatermark(input: Pick<ExportLabelInput, 'status' | 'supersededBy' | 't'>): string | null {
  if (input.supersededBy) return input.t('export.statusSuperseded')
  if (input.status === 'retired') return input.t('export.statusRetired')
  return null
}

export function buildExportStrings(input: ExportLabelInput): ExportStrings {
  const { t } = input
  const watermark = exportWatermark(input)
  const lang = input.locale.slice(0, 2)
  return {
    status_value: watermark ?? t('export.statusReleased'),
    process: t('wiki.processLabel'),
    author: t('meta.author'),
    reviewed_by: t('meta.reviewedBy'),
    approved_by: t('meta.approvedBy'),
    also_approved_by: t('meta.alsoApprovedBy'),
    next_review: t('meta.nextReview'),
    clauses: t('readiness.clausesLabel'),
    company: t('export.company'),
    address: t('export.address'),
    contact: t('export.contact'),
    country_name: countryName(input.country, lang),
    vat: t('export.vat'),
    contents: t('export.contents'),
    uncontrolled: t('export.uncontrolled'),
    watermark,
    history_title: t('export.historyTitle'),
    history_version: t('meta.version'),
    history_date: t('meta.approvedAt'),
    history_status: t('meta.status'),
    history_approved: t('meta.approvedBy'),
    status_released: t('export.statusReleased'),
    status_superseded: t('export.statusSuperseded'),
    status_retired: t('export.statusRetired'),
    figure_word: t('export.figureWord'),
    legacy_id: t('meta.legacyId'),
    imported_from: t('meta.importedFrom'),
    annex_title: t('export.annexTitle'),
    annex_intro: t('export.annexIntro'),
    content_hash: t('export.contentHash'),
    signed_by: t('export.signedBy'),
    signed_at: t('export.signedAt'),
    fingerprint: t('export.fingerprint'),
    release_tag: t('export.releaseTag'),
    verify_title: t('export.verifyTitle'),
    verify_step1: t('export.verifyStep1'),
    verify_step2: t('export.verifyStep2'),
    verify_step3: t('export.verifyStep3'),
    rendered_note: t('export.renderedNote', { date: input.today }),
    lang,
  }
}

/** "<doc id>-v<version>.pdf", with "document" and "0" standing in for what is missing. */
export function exportFileName(meta: Pick<DocumentMeta, 'doc_id' | 'version'>): string {
  return `${meta.doc_id || 'document'}-v${meta.version || '0'}.pdf`
}

// Drawings get ids unique for as long as the page lives: a renderer may leave an element
// behind under an id, and a later export must never meet it.
let diagramCounter = 0
function nextExportDiagramId(): string {
  diagramCounter += 1
  return `tarvo-export-diagram-${diagramCounter}`
}

/** The document's diagrams as SVG, one entry per source ("" where drawing failed); an empty
 *  list when there are none or the sources cannot be read. */
export async function renderExportDiagrams(docPath: string): Promise<string[]> {
  let sources: string[]
  try {
    sources = await callCommand('diagram_sources', { docPath })
  } catch {
    return []
  }
  if (!Array.isArray(sources) || sources.length === 0) return []
  try {
    return await diagramSvgs(sources, nextExportDiagramId)
  } catch {
    return []
  }
}

export interface ExportContext {
  /** The shown document and its selected path, or null when there is nothing to export. */
  target(): { doc: DocumentView; path: string } | null
  supersededBy(): string | null
  country(): string
  locale(): string
  t: Lookup
  /** null clears the shell's error, a code sets it. */
  setError(code: string | null): void
}

export function useExportPdf(context: ExportContext): { exportingPdf: Ref<boolean>; exportPdf: () => Promise<void> } {
  const exportingPdf = ref(false)

  async function exportPdf(): Promise<void> {
    if (exportingPdf.value) return
    const target = context.target()
    if (target === null) return
    // Everything is taken now: another document may be selected while this one exports.
    const { doc, path } = target
    const strings = buildExportStrings({
      status: doc.meta.status,
      supersededBy: context.supersededBy(),
      country: context.country(),
      locale: context.locale(),
      today: todayIso(),
      t: context.t,
    })
    const fileName = exportFileName(doc.meta)
    context.setError(null)
    exportingPdf.value = true
    try {
      const diagrams = await renderExportDiagrams(path)
      await callCommand('export_pdf', { docPath: path, strings, diagrams, fileName })
    } catch (failure) {
      context.setError(toErrorCode(failure))
    } finally {
      exportingPdf.value = false
    }
  }

  return { exportingPdf, exportPdf }
}
