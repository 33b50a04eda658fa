// Complete answer records for the tests. The core writes every field of a record, so a fixture
// names the fields its case is about and the rest take the values of an empty record.
import type {
  ActionItem,
  AuditEntry,
  CapaEntry,
  CommentEntry,
  DocumentMeta,
  DocumentSummary,
  DraftSummary,
  ManagementReviewStatus,
  ProcessCoverage,
  RequirementStatus,
  VersionEntry,
} from '../../src/generated/command_results'

export const documentMeta = (over: Partial<DocumentMeta> = {}): DocumentMeta => ({
  doc_id: null, title: null, version: null, status: null, author: null, created: null, reviewed_by: null,
  reviewed_at: null, approved_by: null, approved_at: null, also_approved_by: [], next_review: null, supersedes: null,
  addresses: [], process: null, relates_to: [], audit_scope: null, audit_date: null, auditor: null, due: null,
  effectiveness_on: null, closed_on: null, legacy_id: null, imported_from: null, imported_sha256: null,
  imported_on: null, imported_original: null, change_note: null, retired_on: null, retired_reason: null,
  ...over,
})

export const documentSummary = (over: Partial<DocumentSummary> & Pick<DocumentSummary, 'doc_id' | 'path'>): DocumentSummary => ({
  doc_type: null, title: null, status: null, version: null, supersedes: null, addresses: [], process: null,
  next_review: null, approved_at: null, author: null, relates_to: [], audit_scope: null, audit_date: null,
  auditor: null, due: null, effectiveness_on: null, closed_on: null, imported_sha256: null,
  ...over,
})

export const draftSummary = (over: Partial<DraftSummary> & Pick<DraftSummary, 'doc_id' | 'branch'>): DraftSummary => ({
  title: null, addresses: [], relates_to: [], audit_scope: null, audit_date: null, auditor: null, due: null,
  remote: false, author: null,
  ...over,
})

export const requirement = (over: Partial<RequirementStatus> & Pick<RequirementStatus, 'clause' | 'state'>): RequirementStatus => ({
  title: '', summary: '', kind: '', conditional: false, group: '', doc_id: null, justification: null,
  ...over,
})

export const versionEntry = (over: Partial<VersionEntry> & Pick<VersionEntry, 'version' | 'status'>): VersionEntry => ({
  approved_at: null, approved_by: null, retired_on: null, retired_reason: null, change_note: null,
  ...over,
})

export const actionItem = (over: Partial<ActionItem> & Pick<ActionItem, 'doc_id' | 'text'>): ActionItem => ({
  doc_title: null, owner: null, due: null, done: false, draft: false,
  ...over,
})

export const capaEntry = (over: Partial<CapaEntry> & Pick<CapaEntry, 'doc_id'>): CapaEntry => ({
  title: null, owner: null, due: null, relates_to: [], closed: false, overdue: false, draft: false, path: null,
  branch: null,
  ...over,
})

export const auditEntry = (over: Partial<AuditEntry> & Pick<AuditEntry, 'doc_id' | 'state'>): AuditEntry => ({
  title: null, scope: null, date: null, auditor: null, path: null, branch: null, capas: [],
  ...over,
})

export const processCoverage = (over: Partial<ProcessCoverage> & Pick<ProcessCoverage, 'process' | 'state'>): ProcessCoverage => ({
  doc_id: null,
  ...over,
})

export const reviewStatus = (over: Partial<ManagementReviewStatus> = {}): ManagementReviewStatus => ({
  cadence_months: 12, last_review: null, due_on: null, overdue: false, draft: null,
  ...over,
})

export const commentEntry = (over: Partial<CommentEntry> & Pick<CommentEntry, 'file' | 'doc_id'>): CommentEntry => ({
  doc_version: null, kind: 'comment', text: '', author: '', created: '', status: 'open', resolved_by: null,
  resolved_on: null, resolution_note: null, resolution_ref: null, author_verified: false, author_email: null,
  ...over,
})
