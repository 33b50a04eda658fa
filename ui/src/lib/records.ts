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

export interface AccountsBinding {
  company_id: string
  api_base: string
}

export interface AccountInfo {
  name: string
  email: string
  role: string
  company_id: string
  company_name: string
  passkeys: number
}

export interface AccountsStatus {
  binding: AccountsBinding | null
  signed_in: boolean
  offline: boolean
  deactivated: boolean
  account: AccountInfo | null
  cached_name: string | null
  cached_email: string | null
}

export interface PasskeyInfo {
  id: string
  transports: string
  created_at: string | null
  last_used_at: string | null
}

export interface DeviceKeyInfo {
  id: string
  label: string
  fingerprint: string
  created_at: string | null
}

export interface AccountCredentials {
  passkeys: PasskeyInfo[]
  device_keys: DeviceKeyInfo[]
  this_device_fingerprint: string | null
}

export interface InviteInfo {
  id: string
  name: string
  email: string
  role: string
  created_at_s: number
  expires_at_s: number
}

export interface MemberInfo {
  id: string
  name: string
  email: string
  role: string
  status: string
}

export interface ProviderStatus {
  remote_host: string | null
  oauth_available: boolean
  connected: boolean
  username: string | null
  method: string | null
  host_matches: boolean
}

export interface ProtectionStatus {
  protected: boolean
  developers_can_push: boolean
  force_push_blocked: boolean
}

export interface SharedCredentialStatus {
  present: boolean
  url: string | null
  updated_at: string | null
  updated_by: string | null
  provider: string | null
  provider_token_id: number | null
  provider_expires_at: string | null
}
