// The dashboard records the homes and the attention inbox read (snake_case as the core sends
// them), and the derivations they show: coverage level, the two status cards, the inbox list.
import type {
  ActionItem,
  AuditProgramme,
  CommentEntry,
  ManagementReviewStatus,
  RequirementStatus,
  StandardCoverage,
} from '../generated/command_results'
import { commentAuthor } from './commentAuthor'
import { daysUntil } from './dates'

export type {
  ActionItem,
  AuditProgramme,
  CapaEntry,
  ClauseOverviewRow,
  CommentEntry,
  KnowledgePage,
  KnowledgeSection,
  ManagementReviewStatus,
  RequirementStatus,
  StandardCoverage,
} from '../generated/command_results'

export type RequirementState = RequirementStatus['state']

// ---- readiness ----------------------------------------------------------------------------

export type CoverageLevel = 'high' | 'mid' | 'low'

export function coverageLevel(percent: number | null | undefined): CoverageLevel {
  const value = percent ?? 0
  if (value >= 85) return 'high'
  if (value >= 50) return 'mid'
  return 'low'
}

export interface CardStatus {
  kind: 'ok' | 'warn' | 'progress'
  key: string
  params: Record<string, unknown>
  /** The extra bracketed part of a due date ("today", "in n days"), when there is one. */
  suffix?: { key: string; params: Record<string, unknown> }
}

export function reviewCardStatus(mr: ManagementReviewStatus, now: Date = new Date()): CardStatus | null {
  if (mr.draft) return { kind: 'progress', key: 'mr.inProgress', params: { id: mr.draft.doc_id } }
  if (!mr.last_review) return { kind: 'warn', key: 'mr.neverHeld', params: {} }
  if (mr.overdue && mr.due_on) {
    return { kind: 'warn', key: 'mr.overdueBy', params: { n: -daysUntil(mr.due_on, now) } }
  }
  if (mr.due_on) {
    const days = daysUntil(mr.due_on, now)
    return {
      kind: 'ok',
      key: 'mr.dueOn',
      params: { date: mr.due_on },
      suffix: days === 0 ? { key: 'mr.dueToday', params: {} } : { key: 'mr.dueIn', params: { n: days } },
    }
  }
  return null
}

export function auditCardStatus(audit: AuditProgramme): CardStatus {
  const overdue = audit.capas.filter((capa) => capa.overdue).length
  if (overdue > 0) return { kind: 'warn', key: 'aud.cardOverdueCases', params: { n: overdue } }
  const unscheduled = audit.processes.filter((p) => p.state === 'unscheduled').length
  if (unscheduled > 0) return { kind: 'warn', key: 'aud.cardUncovered', params: { n: unscheduled } }
  const next = audit.audits.find((a) => a.state !== 'completed')
  if (next) {
    return next.date
      ? { kind: 'progress', key: 'aud.cardNext', params: { date: next.date } }
      : { kind: 'progress', key: 'aud.cardInProgress', params: { id: next.doc_id } }
  }
  if (audit.processes.length > 0) return { kind: 'ok', key: 'aud.cardCovered', params: {} }
  return { kind: 'warn', key: 'aud.cardNoProcesses', params: {} }
}

export function partitionRequirements(report: StandardCoverage): {
  gaps: RequirementStatus[]
  atRisk: RequirementStatus[]
  notApplicable: RequirementStatus[]
} {
  const rows = report.requirements
  return {
    gaps: rows.filter((r) => r.state === 'missing' || r.state === 'draft'),
    atRisk: rows.filter((r) => r.state === 'at_risk'),
    notApplicable: rows.filter((r) => r.state === 'na'),
  }
}

// ---- the attention inbox ------------------------------------------------------------------

export type AttentionKind = 'action' | 'capa' | 'review' | 'audit' | 'approval' | 'comment'

export interface AttentionItem {
  kind: AttentionKind
  title: string
  owner: string | null
  due: string | null
  overdue: boolean
  mine: boolean
  home: 'audit' | 'readiness'
  /** A draft awaiting approval: the branch that opening the item switches to. */
  branch?: string
  /** An open comment: its file, which the inbox triages in place. */
  comment?: CommentEntry
  /** A management review that was never held: the inbox says so in place of a date. */
  neverHeld?: boolean
}

export interface AttentionInputs {
  actions: ActionItem[]
  audit: AuditProgramme | null
  review: ManagementReviewStatus | null
  myName: string | null
  today: string
  /** Drafts waiting for an approval by this device's signer (empty when it may not approve). */
  approvals: { doc_id: string; title?: string | null; branch: string; author?: string | null }[]
  /** Open comments to triage (empty when this device may not triage). */
  comments: CommentEntry[]
}

export function attentionItems(input: AttentionInputs): AttentionItem[] {
  const mine = (owner: string | null | undefined): boolean => !!input.myName && owner === input.myName
  const items: AttentionItem[] = []
  for (const action of input.actions) {
    if (action.done || action.draft) continue
    const due = action.due || null
    items.push({
      kind: 'action',
      title: action.text,
      owner: action.owner ?? null,
      due,
      overdue: due !== null && due < input.today,
      mine: mine(action.owner),
      home: 'audit',
    })
  }
  for (const capa of input.audit?.capas ?? []) {
    if (capa.closed || capa.draft) continue
    items.push({
      kind: 'capa',
      title: capa.title || capa.doc_id,
      owner: capa.owner ?? null,
      due: capa.due || null,
      overdue: capa.overdue,
      mine: mine(capa.owner),
      home: 'audit',
    })
  }
  const review = input.review
  if (review && !review.draft && (review.overdue || !review.last_review)) {
    items.push({
      kind: 'review',
      title: '',
      owner: null,
      due: review.due_on ?? null,
      overdue: review.overdue,
      mine: false,
      home: 'readiness',
      neverHeld: !review.last_review,
    })
  }
  for (const process of input.audit?.processes ?? []) {
    if (process.state !== 'unscheduled') continue
    items.push({ kind: 'audit', title: process.process, owner: null, due: null, overdue: false, mine: false, home: 'audit' })
  }
  for (const draft of input.approvals) {
    items.push({
      kind: 'approval',
      title: draft.title ? `${draft.doc_id} — ${draft.title}` : draft.doc_id,
      owner: draft.author ?? null,
      due: null,
      overdue: false,
      mine: true,
      home: 'readiness',
      branch: draft.branch,
    })
  }
  for (const comment of input.comments) {
    if (comment.status !== 'open') continue
    items.push({
      kind: 'comment',
      title: `${comment.doc_id}: ${comment.text}`,
      owner: commentAuthor(comment),
      due: null,
      overdue: false,
      mine: false,
      home: 'readiness',
      comment,
    })
  }
  // Stable: overdue items first, each part in the order built.
  return [...items.filter((i) => i.overdue), ...items.filter((i) => !i.overdue)]
}
