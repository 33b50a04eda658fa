// The management-review layout: a new record with its gathered evidence, the composer and
// the reader.
import type { Locale } from '../../i18n'
import { currentLocale } from '../../i18n'
import type { DocumentSummary, DraftSummary } from '../records'
import type { ManagementReviewStatus, StandardCoverage } from '../dashboards'
import { docLabel } from '../labels'
import {
  EM_SEP,
  datedHeading,
  headingIndex,
  hintLine,
  joinBlocks,
  fillPlaceholders,
  recordMessage,
  sectionText,
  type HeadingEntry,
} from './text'
import type { ReleaseActivity } from '../../generated/command_results'
export type { ReleaseActivity } from '../../generated/command_results'

export const REVIEW_INPUTS = [
  'participants',
  'previous',
  'changes',
  'status',
  'satisfaction',
  'objectives',
  'audits',
  'nonconformities',
  'providers',
  'resources',
  'risks',
  'improvements',
] as const
export type ReviewInput = (typeof REVIEW_INPUTS)[number]

const REVIEW_FIXED = ['purpose', 'decisions', 'retention'] as const
type ReviewFixed = (typeof REVIEW_FIXED)[number]

/** The inputs filled with the released documents that address their clauses. */
export const REVIEW_CLAUSE_INPUTS: readonly { key: ReviewInput; clauses: readonly string[] }[] = [
  { key: 'satisfaction', clauses: ['9.1'] },
  { key: 'objectives', clauses: ['6.2'] },
  { key: 'audits', clauses: ['9.2'] },
  { key: 'nonconformities', clauses: ['8.7', '10.2'] },
  { key: 'providers', clauses: ['8.4'] },
]

export interface ReviewRow {
  key: ReviewInput
  heading: string
  hint: string
  auto: string[]
  manual: string
}

export interface ReviewRecord {
  locale: Locale
  title: string
  purpose: string
  date: string
  rows: ReviewRow[]
  decisions: string
  retention: string
}

export interface ReviewEvidence {
  readiness?: StandardCoverage | null
  documents: DocumentSummary[]
  drafts: DraftSummary[]
  activity: ReleaseActivity[]
  mr?: ManagementReviewStatus | null
  today: string
}

let fixedIndex: Map<string, HeadingEntry<ReviewFixed>> | undefined
let inputIndex: Map<string, HeadingEntry<ReviewInput>> | undefined
const indexes = () => {
  fixedIndex ??= headingIndex('mr.section', REVIEW_FIXED)
  inputIndex ??= headingIndex('mr.section', REVIEW_INPUTS)
  return { fixed: fixedIndex, inputs: inputIndex }
}

// Texts of the gathered evidence are written in the record's language (English when that
// language lacks one, the key itself when both do).
function autoTextIn(locale: Locale, key: string, params: Record<string, unknown> = {}): string {
  const full = `mr.auto.${key}`
  const text = recordMessage(locale, full) ?? recordMessage('en', full)
  return text === undefined ? full : fillPlaceholders(text, params)
}

const utcMidnight = (date: string): number => Date.parse(`${date}T00:00:00Z`) / 1000

/** The assembled lines per review input, in the given record language (by default the
 *  interface language, in which a new review is written). */
export function assembleReviewEvidence(
  evidence: ReviewEvidence,
  locale: Locale = currentLocale(),
): Partial<Record<ReviewInput, string[]>> {
  const autoText = (key: string, params: Record<string, unknown> = {}) => autoTextIn(locale, key, params)
  const lines: Partial<Record<ReviewInput, string[]>> = {}
  const released = evidence.documents.filter((doc) => doc.status === 'released')
  const label = (doc: DocumentSummary) => docLabel(doc.doc_id ?? '', doc.title)
  const last = evidence.mr?.last_review ?? null

  lines.previous = [
    last
      ? autoText('previousRecord', {
          id: last.doc_id,
          version: last.version ?? '1.0',
          date: last.approved_at ?? '',
        })
      : autoText('noPrevious'),
  ]

  const status: string[] = []
  const report = evidence.readiness
  if (report) {
    status.push(
      autoText('readiness', { percent: report.percent, covered: report.covered, applicable: report.applicable }),
    )
    const gaps = report.requirements.filter((r) => r.state === 'missing' || r.state === 'draft')
    status.push(
      gaps.length > 0
        ? autoText('gaps', { n: gaps.length, clauses: gaps.map((r) => r.clause).join(', ') })
        : autoText('gapsNone'),
    )
    const na = report.requirements.filter((r) => r.state === 'na')
    if (na.length > 0) status.push(autoText('na', { clauses: na.map((r) => r.clause).join(', ') }))
  }
  const atRisk = released.filter((doc) => {
    const next = doc.next_review
    return typeof next === 'string' && next !== '' && next < evidence.today
  })
  status.push(
    atRisk.length > 0 ? autoText('atRisk', { refs: atRisk.map(label).join('; ') }) : autoText('atRiskNone'),
  )
  status.push(
    evidence.drafts.length > 0
      ? autoText('drafts', { refs: evidence.drafts.map((d) => d.doc_id).join(', ') })
      : autoText('draftsNone'),
  )
  const since = last?.approved_at ? utcMidnight(last.approved_at) : null
  const releases = evidence.activity.filter((row) => since === null || row.signed_at >= since)
  if (releases.length === 0) status.push(autoText('releasesNone'))
  else {
    const refs = releases.map((row) => `${row.doc_id} v${row.version}`).join(', ')
    status.push(autoText(last ? 'releases' : 'releasesAll', { refs }))
  }
  lines.status = status

  for (const { key, clauses } of REVIEW_CLAUSE_INPUTS) {
    const docs = released.filter((doc) => (doc.addresses ?? []).some((c) => clauses.includes(c)))
    if (docs.length > 0) lines[key] = docs.map(label)
  }
  return lines
}

export function newReviewRecord(
  locale: Locale,
  title: string,
  purpose: string,
  evidence: ReviewEvidence,
): ReviewRecord {
  const assembled = assembleReviewEvidence(evidence, locale)
  return {
    locale,
    title,
    purpose,
    date: evidence.today,
    rows: REVIEW_INPUTS.map((key) => ({
      key,
      heading: recordMessage(locale, `mr.section.${key}`) ?? key,
      hint: recordMessage(locale, `mr.hint.${key}`) ?? '',
      auto: assembled[key] ?? [],
      manual: '',
    })),
    decisions: '',
    retention: '',
  }
}

export function composeReview(record: ReviewRecord): string {
  const word = (key: string) => recordMessage(record.locale, `mr.section.${key}`) ?? key
  const hint = (key: string) => recordMessage(record.locale, `mr.hint.${key}`) ?? ''
  const orHint = (text: string, hintText: string) => text.trim() || hintLine(hintText)
  const blocks = [`# ${record.title}`, `## ${word('purpose')}`, record.purpose]
  blocks.push(`## ${word('review')}${EM_SEP}${record.date}`)
  for (const row of record.rows) {
    blocks.push(`### ${row.heading}`)
    if (row.auto.length > 0) blocks.push(row.auto.map((line) => `- ${line}`).join('\n'))
    blocks.push(orHint(row.manual, row.hint))
  }
  blocks.push(`## ${word('decisions')}`, orHint(record.decisions, hint('decisions')))
  blocks.push(`## ${word('retention')}`, orHint(record.retention, hint('retention')))
  return joinBlocks(blocks)
}

export function parseReview(body: string): ReviewRecord | null {
  const { fixed, inputs } = indexes()
  let title = ''
  let locale: Locale | null = null
  let date = ''
  const rows: ReviewRow[] = []
  const texts: Record<ReviewFixed, string> = { purpose: '', decisions: '', retention: '' }
  let section: ReviewFixed | 'review' | null = null
  let row: ReviewRow | null = null
  const typed = sectionText()

  const close = () => {
    const text = typed.take()
    if (row) {
      row.manual = text
      rows.push(row)
      row = null
    } else if (section !== null && section !== 'review') {
      texts[section] = text
    }
  }

  for (const line of body.split('\n')) {
    if (line.startsWith('# ')) {
      title = line.slice(2).trim()
    } else if (line.startsWith('## ')) {
      close()
      const text = line.slice(3).trim()
      const dated = datedHeading(text, 'mr.section.review')
      const entry = fixed.get(text)
      if (dated && dated.date !== '') {
        locale ??= dated.locale
        date = dated.date
        section = 'review'
      } else if (entry) {
        locale ??= entry.locale
        section = entry.key
      } else {
        return null
      }
    } else if (line.startsWith('### ')) {
      close()
      const text = line.slice(4).trim()
      const entry = inputs.get(text)
      if (!entry || section !== 'review') return null
      row = {
        key: entry.key,
        heading: text,
        hint: recordMessage(entry.locale, `mr.hint.${entry.key}`) ?? '',
        auto: [],
        manual: '',
      }
    } else if (row && typed.opensList(line)) {
      ;(row as ReviewRow).auto.push(line.slice(2))
    } else {
      typed.add(line)
    }
  }
  close()
  if (locale === null || date === '' || rows.length === 0) return null
  return { locale, title, purpose: texts.purpose, date, rows, decisions: texts.decisions, retention: texts.retention }
}
