// The command results the shell reads, with the fields it touches (snake_case as the core
// sends them).

export interface DocumentSummary {
  doc_id: string | null
  doc_type: string | null
  title: string | null
  status: string | null
  version: string | null
  supersedes: string | null
  path: string
  addresses: string[]
  process: string | null
  relates_to: string[]
  [field: string]: unknown
}

export interface DraftSummary {
  doc_id: string
  title: string | null
  branch: string
  remote: boolean
  author: string | null
  [field: string]: unknown
}

export interface RepositoryStatus {
  documents: DocumentSummary[]
  drafts: DraftSummary[]
  current_branch: string | null
}

export interface SignerView {
  name: string
  role: string
  fingerprint: string
  public_key: string
  email: string | null
  assurance: string
  valid_from: string | null
  valid_until: string | null
  revoked_at: string | null
}

export interface ProcessEntry {
  name: string
  kind: string
}

export interface CompanySettings {
  name: string
  processes: ProcessEntry[]
  [field: string]: unknown
}

export interface RemoteStatus {
  url: string | null
  credential_set: boolean
  username: string | null
}

export interface SyncOutcome {
  main_fast_forwarded: boolean
  [field: string]: unknown
}

export interface AccountsStatus {
  deactivated: boolean
  [field: string]: unknown
}
