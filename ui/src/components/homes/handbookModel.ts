// What the handbook home derives from the shell's data: documents in force, process tiers,
// clause groups, search-term highlighting and the value-chain links.
import type { ClauseOverviewRow, RequirementStatus, StandardCoverage } from '../../lib/documentRecords'
import type { DocumentSummary, ProcessEntry } from '../../lib/records'
import { supersededIds } from '../tree/treeModel'

export const TIER_ORDER = ['management', 'core', 'support'] as const

/** Released documents that no released or retired document supersedes, in list order. */
export function inForce(documents: DocumentSummary[]): DocumentSummary[] {
  const superseded = supersededIds(documents)
  return documents.filter((doc) => doc.status === 'released' && !(doc.doc_id !== null && superseded.has(doc.doc_id)))
}

export function tiers(processes: ProcessEntry[]): { kind: string; processes: ProcessEntry[] }[] {
  return TIER_ORDER.map((kind) => ({ kind, processes: processes.filter((entry) => entry.kind === kind) })).filter(
    (tier) => tier.processes.length > 0,
  )
}

export function unregisteredNames(docs: DocumentSummary[], processes: ProcessEntry[]): string[] {
  const known = new Set(processes.map((entry) => entry.name))
  const names: string[] = []
  for (const doc of docs) {
    if (doc.process && !known.has(doc.process) && !names.includes(doc.process)) names.push(doc.process)
  }
  return names
}

export function unlinked(docs: DocumentSummary[]): DocumentSummary[] {
  return docs.filter((doc) => !doc.process && doc.doc_type !== 'POL')
}

export type ProcessState = { status: 'none' } | { status: 'warn'; count: number } | { status: 'ok'; count: number }

export function processState(docs: DocumentSummary[], today: string): ProcessState {
  if (docs.length === 0) return { status: 'none' }
  const due = docs.filter((doc) => {
    const next = doc.next_review
    return typeof next === 'string' && next !== '' && next < today
  }).length
  return due > 0 ? { status: 'warn', count: due } : { status: 'ok', count: docs.length }
}

/** The meta line of a document row: id, version and process joined by middle dots. */
export function docMetaLine(doc: DocumentSummary): string {
  return [doc.doc_id ?? '', doc.version ? `v${doc.version}` : '', doc.process ?? ''].filter((part) => part !== '').join(' · ')
}

// ---- clause lens ----

export interface ClauseRow {
  row: ClauseOverviewRow
  requirement: RequirementStatus | null
  sub: boolean
  docs: DocumentSummary[] | null
}

export interface ClauseGroup {
  group: string
  rows: ClauseRow[]
}

export function clauseGroups(
  knowledge: ClauseOverviewRow[],
  readiness: Pick<StandardCoverage, 'requirements'> | null,
  docs: DocumentSummary[],
  certifyOnly: boolean,
): ClauseGroup[] {
  const requirements = new Map((readiness?.requirements ?? []).map((entry) => [entry.clause, entry]))
  const groups: ClauseGroup[] = []
  for (const row of knowledge) {
    const parts = row.clause.split('.')
    if (parts.length === 1) {
      groups.push({ group: row.clause, rows: [] })
      continue
    }
    const current = groups[groups.length - 1]
    if (!current) continue
    const requirement = requirements.get(row.clause) ?? null
    current.rows.push({
      row,
      requirement,
      sub: parts.length > 2 && requirement === null,
      docs: requirement ? docs.filter((doc) => (doc.addresses ?? []).includes(row.clause)) : null,
    })
  }
  if (!certifyOnly) return groups
  return groups
    .map((entry) => ({ group: entry.group, rows: entry.rows.filter((row) => row.requirement !== null) }))
    .filter((entry) => entry.rows.length > 0)
}

// ---- snippets ----

/** A body line as a reader sees it: the Markdown marks of a block (quote, heading, list,
 *  task box, table pipes) and of inline text (emphasis, code, links, pictures) taken away. */
export function snippetText(line: string): string {
  let text = line
  // Block marks at the start, repeated for nested ones ("> - [ ] …").
  for (let previous = ''; previous !== text; ) {
    previous = text
    text = text
      .replace(/^\s*(?:>\s?)+/, '')
      .replace(/^\s*#{1,6}\s+/, '')
      .replace(/^\s*(?:[-*+]|\d{1,9}[.)])\s+/, '')
      .replace(/^\s*\[[ xX]\]\s+/, '')
  }
  text = text
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/(\*\*|__)(?=\S)(.+?)(?<=\S)\1/g, '$2')
    .replace(/(^|[^\w*])[*_](?=\S)(.+?)(?<=\S)[*_](?![\w*])/g, '$1$2')
    .replace(/~~(?=\S)(.+?)(?<=\S)~~/g, '$1')
    .replace(/`([^`]*)`/g, '$1')
  // A table row: its cells joined by a middle dot.
  if (/^\s*\|.*\|\s*$/.test(text)) {
    text = text
      .trim()
      .slice(1, -1)
      .split('|')
      .map((cell) => cell.trim())
      .filter((cell) => cell !== '')
      .join(' · ')
  }
  return text.trim()
}

// ---- highlighting ----

export interface Piece {
  text: string
  mark: boolean
}

export function searchTerms(query: string): string[] {
  return query.trim().toLowerCase().split(/\s+/).filter((term) => term !== '')
}

/** The text cut into plain and highlighted pieces: at each step the earliest match wins, and
 *  among matches at the same place the term that comes first in the search text. */
export function highlight(text: string, terms: string[]): Piece[] {
  if (terms.length === 0) return [{ text, mark: false }]
  const lower = text.toLowerCase()
  const pieces: Piece[] = []
  let at = 0
  while (at < text.length) {
    let best = -1
    let term = ''
    for (const candidate of terms) {
      const found = lower.indexOf(candidate, at)
      if (found >= 0 && (best < 0 || found < best)) {
        best = found
        term = candidate
      }
    }
    if (best < 0) break
    if (best > at) pieces.push({ text: text.slice(at, best), mark: false })
    pieces.push({ text: text.slice(best, best + term.length), mark: true })
    at = best + term.length
  }
  if (at < text.length) pieces.push({ text: text.slice(at), mark: false })
  return pieces
}

// ---- value chain ----

export interface Box {
  left: number
  top: number
  width: number
  height: number
}

export interface Link {
  path: string
  head: string
}

const r = (value: number) => Math.round(value * 10) / 10

/** The links from each core box to the next, in the row's coordinates. */
export function chainLinks(boxes: Box[], rowWidth: number): Link[] {
  const links: Link[] = []
  for (let i = 1; i < boxes.length; i++) {
    const prev = boxes[i - 1]
    const next = boxes[i]
    const y = prev.top + prev.height / 2
    const x1 = prev.left + prev.width
    if (Math.abs(next.top - prev.top) < 4) {
      const x2 = next.left
      links.push({
        path: `M${r(x1 + 2)} ${r(y)} H${r(x2 - 9)}`,
        head: `M${r(x2 - 1)} ${r(y)} L${r(x2 - 9)} ${r(y - 4.5)} L${r(x2 - 9)} ${r(y + 4.5)} Z`,
      })
      continue
    }
    const o = Math.min(x1 + 14, rowWidth - 2)
    const s = (prev.top + prev.height + next.top) / 2
    const c = next.left + 20
    const t = next.top
    const k = 6
    links.push({
      path:
        `M${r(x1 + 2)} ${r(y)} H${r(o - k)} Q${r(o)} ${r(y)} ${r(o)} ${r(y + k)} ` +
        `V${r(s - k)} Q${r(o)} ${r(s)} ${r(o - k)} ${r(s)} H${r(c + k)} ` +
        `Q${r(c)} ${r(s)} ${r(c)} ${r(s + k)} V${r(t - 9)}`,
      head: `M${r(c)} ${r(t - 1)} L${r(c - 4.5)} ${r(t - 9)} L${r(c + 4.5)} ${r(t - 9)} Z`,
    })
  }
  return links
}
