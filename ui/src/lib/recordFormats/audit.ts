// The internal-audit layout: plan lines, finding lines, the composer and the reader.
import type { Locale } from '../../i18n'
import {
  EM_SEP,
  datedHeading,
  fillPlaceholders,
  headingIndex,
  hintLine,
  joinBlocks,
  recordMessage,
  sectionText,
  type HeadingEntry,
} from './text'

export const AUDIT_SECTIONS = ['checked', 'strengths', 'findings', 'followUp', 'reportedTo', 'retention'] as const
export type AuditSection = (typeof AUDIT_SECTIONS)[number]

export const SEVERITIES = ['observation', 'minor', 'major'] as const
export type Severity = (typeof SEVERITIES)[number]

export interface Finding {
  severity: Severity
  text: string
}

export interface AuditRow {
  key: AuditSection
  heading: string
  hint: string
  manual: string
}

export interface AuditRecord {
  locale: Locale
  title: string
  date: string
  plan: string[]
  rows: AuditRow[]
}

let sectionIndex: Map<string, HeadingEntry<AuditSection>> | undefined
let severityIndex: Map<string, HeadingEntry<Severity>> | undefined

export function auditPlanLines(locale: Locale, process: string, auditor: string, impartial: boolean): string[] {
  const lines: string[] = []
  if (process !== '') {
    lines.push(fillPlaceholders(recordMessage(locale, 'aud.plan.process') ?? 'Process: {name}', { name: process }))
  }
  if (auditor !== '') {
    lines.push(fillPlaceholders(recordMessage(locale, 'aud.plan.auditor') ?? 'Auditor: {name}', { name: auditor }))
  }
  if (impartial) {
    const line = recordMessage(locale, 'aud.plan.impartial')
    if (line !== undefined) lines.push(line)
  }
  return lines.filter((line) => line !== '')
}

export function newAuditRecord(
  locale: Locale,
  title: string,
  date: string,
  process: string,
  auditor: string,
): AuditRecord {
  return {
    locale,
    title,
    date,
    plan: auditPlanLines(locale, process, auditor, true),
    rows: AUDIT_SECTIONS.map((key) => ({
      key,
      heading: recordMessage(locale, `aud.section.${key}`) ?? key,
      hint: recordMessage(locale, `aud.hint.${key}`) ?? '',
      manual: '',
    })),
  }
}

export function composeAudit(record: AuditRecord): string {
  const word = recordMessage(record.locale, 'aud.section.audit') ?? 'audit'
  const blocks = [`# ${record.title}`, `## ${word}${EM_SEP}${record.date}`]
  if (record.plan.length > 0) blocks.push(record.plan.map((line) => `- ${line}`).join('\n'))
  for (const row of record.rows) {
    blocks.push(`## ${row.heading}`, row.manual.trim() || hintLine(row.hint))
  }
  return joinBlocks(blocks)
}

export function parseAudit(body: string): AuditRecord | null {
  sectionIndex ??= headingIndex('aud.section', AUDIT_SECTIONS)
  let title = ''
  let locale: Locale | null = null
  let date = ''
  const plan: string[] = []
  const rows: AuditRow[] = []
  let inAuditHeading = false
  let row: AuditRow | null = null
  const section = sectionText()

  const close = () => {
    const text = section.take()
    if (row) {
      row.manual = text
      rows.push(row)
      row = null
    }
  }

  for (const line of body.split('\n')) {
    if (line.startsWith('# ')) {
      title = line.slice(2).trim()
    } else if (line.startsWith('## ')) {
      close()
      const text = line.slice(3).trim()
      const dated = datedHeading(text, 'aud.section.audit')
      const entry = sectionIndex.get(text)
      if (dated && dated.date !== '') {
        locale ??= dated.locale
        date = dated.date
        inAuditHeading = true
      } else if (entry) {
        locale ??= entry.locale
        inAuditHeading = false
        row = {
          key: entry.key,
          heading: text,
          hint: recordMessage(entry.locale, `aud.hint.${entry.key}`) ?? '',
          manual: '',
        }
      } else {
        // A section this layout does not know: not an audit as the wizard writes it.
        return null
      }
    } else if (inAuditHeading && !row && section.opensList(line)) {
      plan.push(line.slice(2))
    } else {
      section.add(line)
    }
  }
  close()
  if (locale === null || date === '' || rows.length === 0) return null
  return { locale, title, date, plan, rows }
}

export function severityLabel(locale: Locale, severity: Severity): string {
  return recordMessage(locale, `aud.severity.${severity}`) ?? severity
}

export function composeFindings(locale: Locale, findings: readonly Finding[]): string {
  return findings
    .filter((finding) => finding.text.trim() !== '')
    .map((finding) => `- **${severityLabel(locale, finding.severity)}**${EM_SEP}${finding.text.trim()}`)
    .join('\n')
}

const FINDING_LINE = /^- \*\*(.+?)\*\* — (.+)$/

export function parseFindings(text: string): Finding[] | null {
  if (text.trim() === '') return []
  severityIndex ??= headingIndex('aud.severity', SEVERITIES)
  const findings: Finding[] = []
  for (const line of text.split('\n')) {
    if (line.trim() === '') continue
    const m = FINDING_LINE.exec(line)
    const entry = m ? severityIndex.get(m[1]) : undefined
    if (!m || !entry) return null
    findings.push({ severity: entry.key, text: m[2] })
  }
  return findings
}

