// The records of the reading views (snake_case as the core sends them).

export interface DocumentMeta {
  doc_id?: string | null
  title?: string | null
  version?: string | null
  status?: string | null
  author?: string | null
  created?: string | null
  reviewed_by?: string | null
  reviewed_at?: string | null
  approved_by?: string | null
  approved_at?: string | null
  also_approved_by?: string[] | null
  next_review?: string | null
  supersedes?: string | null
  addresses?: string[] | null
  process?: string | null
  relates_to?: string[] | null
  audit_scope?: string | null
  audit_date?: string | null
  auditor?: string | null
  due?: string | null
  effectiveness_on?: string | null
  closed_on?: string | null
  legacy_id?: string | null
  imported_from?: string | null
  imported_on?: string | null
  imported_original?: string | null
  change_note?: string | null
  retired_on?: string | null
  retired_reason?: string | null
  [field: string]: unknown
}

export interface RepoInfo {
  branch: string | null
  short_commit: string | null
}

export interface DocumentView {
  meta: DocumentMeta
  body_html: string
  repo: RepoInfo
  file_name: string
}

export interface VerificationReport {
  status: string
  signer_name: string | null
  role?: string | null
  version?: string | null
  signed_at: number | null
  identity_assurance: string | null
  approver_names: string[]
  /** Why the verdict was reached where the status does not say it (a broken signed chain). */
  detail?: string | null
  /** The e-mail of the roster entry that signed, when it has one. */
  signer_email?: string | null
  /** The refused commit behind the verdict: the one whose change of the document still stands, or
   *  the refused release commit itself. */
  refused_commit?: RefusedCommit | null
}

/** A commit on main that the signed chain refused, as the core names it. */
export interface RefusedCommit {
  commit: string
  reason: string
  committed_at: number
  files: string[]
  signed: boolean
  signer: string | null
  email: string | null
  local: boolean
  outstanding: boolean
}

export interface VersionEntry {
  version: string
  status: string
  approved_at: string | null
  approved_by?: string | null
  retired_on?: string | null
  retired_reason: string | null
  change_note: string | null
}

export interface SearchHit {
  doc_id: string
  title: string | null
  doc_type?: string | null
  process: string | null
  path: string
  title_match?: boolean
  snippets: string[]
  draft: boolean
}

// The dashboard records are declared once, with the dashboards.
export type { ClauseOverviewRow, CommentEntry, RequirementStatus, StandardCoverage } from './dashboards'
