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

// ---- rows and their blocks ----

export interface TreeRow {
  key: string
  id: string | null
  title: string | null
  extra: string
  dot: string
  status: string
  /** The path, branch or remote id that makes the row the active one. */
  match: { path?: string; branch?: string; remoteId?: string }
  author: string | null
  pick: () => void
}

/** A run of consecutive rows of one group, drawn and laid out as one. */
export interface RowBlock {
  key: string
  rows: TreeRow[]
}

export interface Selection {
  selectedPath: string | null
  currentBranch: string | null
  remoteDraftId: string | null
}

export function isActiveRow(row: TreeRow, selection: Selection): boolean {
  const { path, branch, remoteId } = row.match
  if (path !== undefined) return path === selection.selectedPath
  return branch === selection.currentBranch || (remoteId !== undefined && remoteId === selection.remoteDraftId)
}

export function rowBlocks(groupKey: string, rows: TreeRow[], size: number): RowBlock[] {
  const out: RowBlock[] = []
  for (let at = 0; at < rows.length; at += size) out.push({ key: `${groupKey}:${at / size}`, rows: rows.slice(at, at + size) })
  return out
}

/** The keys of the active rows by the block that holds them; a block without one is absent. A
 *  block whose keys are those of `previous` keeps that array, so that it is not drawn again. */
export function activeKeysByBlock(
  blocks: Iterable<RowBlock>,
  selection: Selection,
  previous?: Map<string, string[]>,
): Map<string, string[]> {
  const out = new Map<string, string[]>()
  for (const block of blocks) {
    const keys = block.rows.filter((row) => isActiveRow(row, selection)).map((row) => row.key)
    if (keys.length === 0) continue
    const before = previous?.get(block.key)
    out.set(block.key, before && before.length === keys.length && before.every((key, at) => key === keys[at]) ? before : keys)
  }
  return out
}
