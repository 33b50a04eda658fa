// What the controls rail derives from the shell's state (read mode).
import { canApprove, canAuthor } from '../../lib/labels'
import type { CommentEntry, DocumentMeta, RequirementStatus, VersionEntry } from '../../lib/documentRecords'

export const HISTORY_PREVIEW = 5

export interface RailFacts {
  meta: DocumentMeta
  myRole: string | null
  editable: boolean
  versionable: boolean
  supersededBy: string | null
}

export interface RailView {
  mayAuthor: boolean
  mayApprove: boolean
  inForce: boolean
  mayRetire: boolean
  releasedAudit: boolean
  openCapaCase: boolean
}

const has = (list: string[] | null | undefined, value: string) => (list ?? []).includes(value)
const recordFactsSet = (meta: DocumentMeta) =>
  (meta.relates_to ?? []).length > 0 || !!meta.due || !!meta.effectiveness_on || !!meta.closed_on

export function railView(facts: RailFacts): RailView {
  const { meta } = facts
  const mayAuthor = canAuthor(facts.myRole)
  const mayApprove = canApprove(facts.myRole)
  const released = meta.status === 'released'
  return {
    mayAuthor,
    mayApprove,
    inForce: released || meta.status === 'retired',
    mayRetire: mayApprove && facts.versionable && released,
    releasedAudit: released && has(meta.addresses, '9.2') && (!!meta.audit_scope || !!meta.audit_date),
    openCapaCase: released && has(meta.addresses, '10.2') && recordFactsSet(meta) && !meta.closed_on,
  }
}

/** The record kind that decides which wizard a draft continues in. */
export function recordKind(meta: DocumentMeta): 'aud' | 'capa' | 'mr' {
  if (has(meta.addresses, '9.2') && (meta.audit_scope || meta.audit_date)) return 'aud'
  if (has(meta.addresses, '10.2') && recordFactsSet(meta)) return 'capa'
  return 'mr'
}

/** "Released" for the live newest version, "Retired" for a retirement, else "Superseded". */
export function historyLabelKey(entry: VersionEntry, index: number, supersededBy: string | null): string {
  if (entry.status === 'retired') return 'tree.status.retired'
  if (index === 0 && !supersededBy) return 'tree.status.released'
  return 'tree.status.superseded'
}

export function linkedClauses(addresses: string[], requirements: RequirementStatus[]): { clause: string; title: string | null }[] {
  return addresses.map((clause) => ({ clause, title: requirements.find((row) => row.clause === clause)?.title ?? null }))
}

/** Open comments first, then the settled ones, each in list order. */
export function partitionComments(comments: CommentEntry[]): { open: CommentEntry[]; settled: CommentEntry[] } {
  return {
    open: comments.filter((entry) => entry.status === 'open'),
    settled: comments.filter((entry) => entry.status !== 'open'),
  }
}

export function settledLine(entry: CommentEntry): string {
  return [entry.resolved_by, entry.resolved_on, entry.resolution_ref].filter((part) => !!part).join(' · ')
}
