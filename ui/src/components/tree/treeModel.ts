// The tree's sections, derived from the repository's two lists. The tree never sorts: rows
// keep the order in which the core delivered them.
import type { DocumentSummary, DraftSummary } from '../../lib/records'

export const TYPE_ORDER = ['POL', 'PRO', 'SPEC', 'REC', 'other'] as const
export type GroupType = (typeof TYPE_ORDER)[number]

export interface Group<T> {
  type: GroupType
  rows: T[]
}

export interface TreeSections {
  released: Group<DocumentSummary>[]
  drafts: Group<DraftSummary>[]
  superseded: Group<DocumentSummary>[]
  retired: Group<DocumentSummary>[]
}

function typeOf(value: string | null | undefined): GroupType {
  return (TYPE_ORDER as readonly string[]).includes(value ?? '') && value !== 'other' ? (value as GroupType) : 'other'
}

function idPrefix(id: string | null | undefined): string {
  const text = id ?? ''
  const dash = text.indexOf('-')
  return dash < 0 ? text : text.slice(0, dash)
}

function group<T>(rows: T[], type: (row: T) => GroupType): Group<T>[] {
  const byType = new Map<GroupType, T[]>()
  for (const row of rows) {
    const key = type(row)
    let list = byType.get(key)
    if (!list) byType.set(key, (list = []))
    list.push(row)
  }
  return TYPE_ORDER.filter((key) => byType.has(key)).map((key) => ({ type: key, rows: byType.get(key)! }))
}

/** The first word of every non-empty `supersedes`: the ids of superseded documents. */
export function supersededIds(documents: DocumentSummary[]): Set<string> {
  const ids = new Set<string>()
  for (const doc of documents) {
    const first = (doc.supersedes ?? '').split(' ')[0]
    if (first) ids.add(first)
  }
  return ids
}

export function treeSections(documents: DocumentSummary[], drafts: DraftSummary[]): TreeSections {
  const superseded = supersededIds(documents)
  const isSuperseded = (doc: DocumentSummary) => doc.doc_id !== null && superseded.has(doc.doc_id)
  const byPrefix = (doc: DocumentSummary) => typeOf(idPrefix(doc.doc_id))
  return {
    released: group(
      documents.filter((doc) => !isSuperseded(doc) && doc.status !== 'retired'),
      (doc) => typeOf(doc.doc_type),
    ),
    drafts: group(drafts, (draft) => typeOf(idPrefix(draft.doc_id))),
    superseded: group(documents.filter(isSuperseded), byPrefix),
    retired: group(
      documents.filter((doc) => doc.status === 'retired' && !isSuperseded(doc)),
      byPrefix,
    ),
  }
}

export function rowCount<T>(groups: Group<T>[]): number {
  return groups.reduce((sum, entry) => sum + entry.rows.length, 0)
}

// ---- collapsed sections, remembered in the web view's storage ----

export const COLLAPSED_KEY = 'tarvo.tree.collapsed'

export function readCollapsed(storage: Pick<Storage, 'getItem'> | null): string[] {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(COLLAPSED_KEY) ?? '[]')
    return Array.isArray(parsed) ? parsed.filter((key): key is string => typeof key === 'string') : []
  } catch {
    return []
  }
}

/** The set after one toggle: an open key is added at the end, a collapsed one removed. */
export function toggled(collapsed: string[], key: string): string[] {
  return collapsed.includes(key) ? collapsed.filter((entry) => entry !== key) : [...collapsed, key]
}

export function writeCollapsed(storage: Pick<Storage, 'setItem'> | null, collapsed: string[]): void {
  try {
    storage?.setItem(COLLAPSED_KEY, JSON.stringify(collapsed))
  } catch {
    // The new state still shows; it is only lost at the next start.
  }
}
