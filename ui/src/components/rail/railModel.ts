// What the controls rail derives from the shell's state (read mode).
import { canApprove, canAuthor } from '../../lib/labels'
import { shownDate } from '../reader/readerView'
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
export { recordKind } from '../../lib/recordFormats/kind'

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
  return [entry.resolved_by, shownDate(entry.resolved_on), entry.resolution_ref].filter((part) => !!part).join(' · ')
}

export interface ApprovalsView {
  /** Loaded with more than one approver required: the approvals block and Approve show. */
  multiple: boolean
  complete: boolean
  mineValid: boolean
}

interface Approvals {
  required: number
  satisfied: boolean
  approvals: { mine: boolean; fresh: boolean; authorized: boolean }[]
}

/** What the review mode reads from the approval status (none counts as complete). */
export function approvalsView(status: Approvals | null): ApprovalsView {
  return {
    multiple: status !== null && status.required > 1,
    complete: status === null || status.satisfied,
    mineValid: status !== null && status.approvals.some((entry) => entry.mine && entry.fresh && entry.authorized),
  }
}

/** The release button's message key. */
export function releaseLabelKey(releasing: boolean, mineValid: boolean): string {
  if (releasing) return 'controls.releasing'
  return mineValid ? 'review.releaseOnly' : 'controls.release'
}

/** The requirement rows whose clause is not linked yet, in report order. */
export function clausesToAdd(addresses: string[], requirements: RequirementStatus[]): RequirementStatus[] {
  return requirements.filter((row) => !addresses.includes(row.clause))
}

/** The process choices: the company's processes, the current one first when it is not among them. */
export function processOptions(names: string[], current: string | null): string[] {
  return current && !names.includes(current) ? [current, ...names] : names
}

/** A draft whose version a teammate released meanwhile: that release and the version the
 *  draft continues as. */
export interface Overtaken {
  released: string
  by: string | null
  next: string
}

function versionPair(version: string): [number, number] {
  const [major, minor] = version.split('.')
  const number = (part: string | undefined) => (part !== undefined && /^\d+$/.test(part) ? Number(part) : null)
  return [number(major) ?? 1, number(minor) ?? 0]
}

/** The version a draft is released under: its own when the part before the first "." is a
 *  number of at least 1, else "1.0" (as the core counts). */
export function releaseVersionOf(version: string | null | undefined): string {
  const major = (version ?? '').split('.')[0]
  return /^\d+$/.test(major) && Number(major) >= 1 ? (version as string) : '1.0'
}

/** The draft's own branch is checked out and its version is not later than the version the
 *  main branch holds (`released`; a tag made by hand releases nothing): it was overtaken. Who
 *  released it comes from the history. None otherwise. */
export function overtakenDraft(
  meta: DocumentMeta,
  editable: boolean,
  released: string | null,
  history: VersionEntry[],
): Overtaken | null {
  if (!editable || meta.status !== 'draft' || !released) return null
  const [draftMajor, draftMinor] = versionPair(releaseVersionOf(meta.version))
  const [major, minor] = versionPair(released)
  if (draftMajor > major || (draftMajor === major && draftMinor > minor)) return null
  const by = history.find((entry) => entry.version === released)?.approved_by ?? null
  return { released, by, next: `${major}.${minor + 1}` }
}
