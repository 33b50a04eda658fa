// The pure rules of the document dialogs: version offers, which documents may be superseded,
// how a template or type is labelled.
import { hasMessage, translate } from '../../i18n'
import type { DocumentSummary } from '../../lib/records'
import type { TemplateInfo } from '../../generated/command_results'
export type { TemplateInfo } from '../../generated/command_results'

export const DOC_TYPES = ['POL', 'PRO', 'SPEC', 'REC'] as const

/** The whole number a version part begins with; `fallback` when it has none. */
function leadingNumber(part: string | undefined, fallback: number): number {
  const digits = /^\d+/.exec(part ?? '')
  return digits ? Number(digits[0]) : fallback
}

/** The labels of the two next versions: "v1.5" and "v2.0" after "1.4". A missing or zero
 *  major part counts as 1. */
export function nextVersions(current: string): { minor: string; major: string } {
  const [majorPart, minorPart] = current.split('.')
  const major = leadingNumber(majorPart, 1) || 1
  const minor = leadingNumber(minorPart, 0)
  return { minor: `v${major}.${minor + 1}`, major: `v${major + 1}.0` }
}

/** Released documents still open to being superseded: not retired and not already named by
 *  another document's `supersedes`, in list order. */
export function supersedable(documents: DocumentSummary[]): DocumentSummary[] {
  const taken = new Set(
    documents.map((doc) => (doc.supersedes ?? '').trim().split(' ')[0]).filter((id) => id !== ''),
  )
  return documents.filter((doc) => doc.doc_id !== null && doc.status !== 'retired' && !taken.has(doc.doc_id))
}

/** What `supersedes` names: "PRO-004 v2.1", or the id alone without a version. */
export function supersedesValue(documents: DocumentSummary[], docId: string): string {
  const doc = documents.find((entry) => entry.doc_id === docId)
  return doc?.version ? `${docId} v${doc.version}` : docId
}

export function templateLabel(template: TemplateInfo): string {
  const clauses = template.addresses.join(', ')
  return clauses ? `${clauses} — ${template.title}` : template.title
}

export function typeLabel(type: string): string {
  const key = `docType.${type}`
  return hasMessage(key) ? translate(key) : type
}
