// Generated from the command catalogue and the declared answer records by app_command_map_test; do not edit.
// Rewrite with: TARVO_WRITE_GENERATED=1 build/app/app_command_map_test

/** The records of the commands' answers, fields in the order and the snake_case the core writes. */
export interface RepositoryStatus {
  documents: DocumentSummary[]
  drafts: DraftSummary[]
  current_branch: string | null
}

export interface DocumentSummary {
  doc_id: string
  doc_type: string | null
  title: string | null
  status: string | null
  version: string | null
  supersedes: string | null
  path: string
  addresses: string[]
  process: string | null
  next_review: string | null
  approved_at: string | null
  author: string | null
  relates_to: string[]
  audit_scope: string | null
  audit_date: string | null
  auditor: string | null
  due: string | null
  effectiveness_on: string | null
  closed_on: string | null
  imported_sha256: string | null
}

export interface DraftSummary {
  doc_id: string
  title: string | null
  branch: string
  addresses: string[]
  relates_to: string[]
  audit_scope: string | null
  audit_date: string | null
  auditor: string | null
  due: string | null
  remote: boolean
  author: string | null
}

export interface DocumentView {
  meta: DocumentMeta
  body_html: string
  repo: RepoInfo
  file_name: string
}

export interface DocumentMeta {
  doc_id: string | null
  title: string | null
  version: string | null
  status: string | null
  author: string | null
  created: string | null
  reviewed_by: string | null
  reviewed_at: string | null
  approved_by: string | null
  approved_at: string | null
  also_approved_by: string[]
  next_review: string | null
  supersedes: string | null
  addresses: string[]
  process: string | null
  relates_to: string[]
  audit_scope: string | null
  audit_date: string | null
  auditor: string | null
  due: string | null
  effectiveness_on: string | null
  closed_on: string | null
  legacy_id: string | null
  imported_from: string | null
  imported_sha256: string | null
  imported_on: string | null
  imported_original: string | null
  change_note: string | null
  retired_on: string | null
  retired_reason: string | null
}

export interface RepoInfo {
  branch: string | null
  short_commit: string | null
}

export interface SearchHit {
  doc_id: string
  title: string | null
  doc_type: string | null
  process: string | null
  path: string
  title_match: boolean
  snippets: string[]
  draft: boolean
}

export interface SearchHitPage {
  released: SearchHit[]
  released_count: number
  drafts: SearchHit[]
  draft_count: number
}

export interface TemplateInfo {
  id: string
  standard: string
  doc_type: string
  title: string
  addresses: string[]
}

export interface DocumentRef {
  doc_id: string
  path: string
  branch: string
}

export interface ApprovalStatus {
  required: number
  satisfied: boolean
  approvals: ApprovalEntry[]
}

export interface ApprovalEntry {
  name: string
  email: string | null
  signed_at: number
  fresh: boolean
  authorized: boolean
  mine: boolean
}

export interface ReleaseRef {
  doc_id: string
  version: string
  path: string
}

export interface RebasedDraft {
  doc_id: string
  version: string
  path: string
  merged: boolean
}

export interface DocumentDiff {
  body: DiffLine[]
  clauses_added: string[]
  clauses_removed: string[]
  guidance: number
  retires: string | null
}

export interface DiffLine {
  kind: 'add' | 'del' | 'context'
  text: string
}

export interface VersionEntry {
  version: string
  status: string
  approved_at: string | null
  approved_by: string | null
  retired_on: string | null
  retired_reason: string | null
  change_note: string | null
}

export interface VerificationReport {
  status: 'verified' | 'no_release' | 'content_changed' | 'bad_signature' | 'untrusted_signer' | 'unauthorized_role' | 'signed_outside_validity' | 'signed_after_revocation' | 'missing_approvals'
  signer_name: string | null
  role: string | null
  version: string | null
  signed_at: number | null
  identity_assurance: 'self_asserted' | 'domain_verified' | 'attested' | null
  approver_names: string[]
  detail: string | null
  signer_email: string | null
  refused_commit: RefusedCommitView | null
}

export interface RefusedCommitView {
  commit: string
  reason: string
  committed_at: number
  files: string[]
  signed: boolean
  signer: string | null
  email: string | null
  local: boolean
  outstanding: boolean
  roles: NamedRoleView[]
}

export interface NamedRoleView {
  name: string
  role: string
}

export interface CompanySettings {
  schema: number
  name: string
  street: string
  postal_code: string
  city: string
  country: string
  email: string
  phone: string
  vat_id: string
  domains: CompanyDomain[]
  review_policy: ReviewPolicy
  exclusions: Exclusion[]
  processes: ProcessEntry[]
  accounts?: AccountsBinding
}

export interface CompanyDomain {
  domain: string
  verified_at: string | null
  token: string | null
}

export interface ReviewPolicy {
  default_cadence_months: number
  required_approver_role: string
  required_approver_count: number
  management_review_cadence_months: number
  audit_cycle_months: number
}

export interface Exclusion {
  clause: string
  justification: string
  decided_by: string | null
  decided_at: string | null
}

export interface ProcessEntry {
  name: string
  kind: string
}

export interface SignerView {
  name: string
  role: string
  fingerprint: string
  public_key: string
  email: string | null
  assurance: 'self_asserted' | 'domain_verified' | 'attested'
  valid_from: string | null
  valid_until: string | null
  revoked_at: string | null
  waiting_role: string | null
}

export interface RemoteStatus {
  url: string | null
  credential_set: boolean
  username: string | null
}

export interface SyncOutcome {
  pushed: string[]
  rejected: string[]
  main_fast_forwarded: boolean
  main_diverged: boolean
  cleaned: string[]
  comments_merged: boolean
  main_refused: ChainBreak | null
  main_replayed: boolean
  conflicts: string[]
  released_meanwhile: string[]
  put_back: string | null
  put_back_refused: string[]
  put_back_files: string[]
  main_rolled_back: boolean
  collided: string[]
  set_aside: string[]
  device_revoked: boolean
}

export interface ChainBreak {
  commit: string
  reason: string
}

export interface StandardCoverage {
  standard: string
  title: string
  covered: number
  applicable: number
  percent: number
  requirements: RequirementStatus[]
}

export interface RequirementStatus {
  clause: string
  title: string
  summary: string
  kind: string
  conditional: boolean
  group: string
  state: 'covered' | 'at_risk' | 'draft' | 'missing' | 'na'
  doc_id: string | null
  justification: string | null
}

export interface ClauseOverviewRow {
  clause: string
  title: string
  node_id: string | null
  node_title: string | null
}

export interface KnowledgePage {
  id: string
  title: string
  clauses: string[]
  sections: KnowledgeSection[]
}

export interface KnowledgeSection {
  key: string
  profile: string | null
  html: string
}

export interface CommentEntry {
  file: string
  doc_id: string
  doc_version: string | null
  kind: string
  text: string
  author: string
  created: string
  status: string
  resolved_by: string | null
  resolved_on: string | null
  resolution_note: string | null
  resolution_ref: string | null
  author_verified: boolean
  author_email: string | null
}

export interface ReleaseActivity {
  doc_id: string
  version: string
  signed_at: number
}

export interface AuditProgramme {
  cycle_months: number
  processes: ProcessCoverage[]
  audits: AuditEntry[]
  capas: CapaEntry[]
  auditors_recorded: boolean
}

export interface ProcessCoverage {
  process: string
  state: string
  doc_id: string | null
}

export interface AuditEntry {
  doc_id: string
  title: string | null
  scope: string | null
  date: string | null
  auditor: string | null
  state: string
  path: string | null
  branch: string | null
  capas: string[]
}

export interface CapaEntry {
  doc_id: string
  title: string | null
  owner: string | null
  due: string | null
  relates_to: string[]
  closed: boolean
  overdue: boolean
  draft: boolean
  path: string | null
  branch: string | null
}

export interface ManagementReviewStatus {
  cadence_months: number
  last_review: LastReview | null
  due_on: string | null
  overdue: boolean
  draft: DraftRef | null
}

export interface LastReview {
  doc_id: string
  version: string | null
  approved_at: string
  path: string
}

export interface DraftRef {
  doc_id: string
  branch: string
}

export interface ActionItem {
  doc_id: string
  doc_title: string | null
  text: string
  owner: string | null
  due: string | null
  done: boolean
  draft: boolean
}

export interface ImportFileInfo {
  path: string
  name: string
  size: number
  sha256: string | null
}

export interface AssetRef {
  path: string
  image: boolean
  label: string
  large: boolean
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

export interface AccountsStatus {
  binding: AccountsBinding | null
  signed_in: boolean
  offline: boolean
  deactivated: boolean
  account: AccountInfo | null
  cached_name: string | null
  cached_email: string | null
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

export interface AccountCredentials {
  passkeys: PasskeyInfo[]
  device_keys: DeviceKeyInfo[]
  this_device_fingerprint: string | null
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

export interface SharedCredentialStatus {
  present: boolean
  url: string | null
  updated_at: string | null
  updated_by: string | null
  provider: string | null
  provider_token_id: number | null
  provider_expires_at: string | null
}

export interface WipeReport {
  unpushed_commits: LostCommit[]
  unpushed_drafts: string[]
  uncommitted_files: string[]
  unpushed_tags: string[]
}

export interface LostCommit {
  branch: string
  commit: string
  subject: string
}

export interface RecordFacts {
  relates_to: string[]
  audit_scope: string | null
  audit_date: string | null
  auditor: string | null
  due: string | null
  effectiveness_on: string | null
  closed_on: string | null
}

export interface ExportStrings {
  status_value: string
  process: string
  author: string
  reviewed_by: string
  approved_by: string
  also_approved_by: string
  next_review: string
  clauses: string
  company: string
  address: string
  contact: string
  country_name: string
  vat: string
  contents: string
  uncontrolled: string
  watermark: string | null
  history_title: string
  history_version: string
  history_date: string
  history_status: string
  history_approved: string
  status_released: string
  status_superseded: string
  status_retired: string
  figure_word: string
  legacy_id: string
  imported_from: string
  annex_title: string
  annex_intro: string
  content_hash: string
  signed_by: string
  signed_at: string
  fingerprint: string
  release_tag: string
  verify_title: string
  verify_step1: string
  verify_step2: string
  verify_step3: string
  rendered_note: string
  lang: string
}

export interface ConvertImagePayload {
  token: string
  ext: 'png' | 'jpg'
  base64: string
}

/** Each command's result, by command name. */
export interface CommandResults {
  app_locale: string | null
  set_app_locale: null
  connected_repo: string | null
  open_repository: RepositoryStatus
  open_document: DocumentView
  read_body: string
  render_markdown: string
  search_documents: SearchHit[]
  search_documents_page: SearchHitPage
  list_templates: TemplateInfo[]
  next_doc_id: string
  diagram_sources: string[]
  verify_document: VerificationReport
  switch_branch: null
  core_version: string
  new_document: DocumentRef
  save_document: null
  approve_document: null
  approval_status: ApprovalStatus
  release_document: ReleaseRef
  start_new_version: DocumentRef
  rebase_draft: RebasedDraft
  retire_document: DocumentRef
  diff_document: DocumentDiff
  version_history: VersionEntry[]
  open_released_version: DocumentView
  open_remote_draft: DocumentView
  adopt_remote_draft: string
  remote_draft_revoked: boolean
  read_company: CompanySettings
  save_company: null
  set_exclusion: null
  clear_exclusion: null
  start_domain_verification: string
  my_identity: SignerView | null
  list_signers: SignerView[]
  setup_identity: SignerView
  set_signer_role: null
  refused_changes: RefusedCommitView[]
  put_back_refused_changes: string | null
  accept_refused_changes: string | null
  confirm_waiting_role: null
  readmit_signer: string
  create_repository: SignerView
  remote_status: RemoteStatus
  disconnect_remote: null
  readiness: StandardCoverage
  knowledge_overview: ClauseOverviewRow[]
  knowledge_page: KnowledgePage | null
  add_comment: CommentEntry
  list_comments: CommentEntry[]
  triage_comment: CommentEntry
  release_activity: ReleaseActivity[]
  audit_capa_status: AuditProgramme
  management_review_status: ManagementReviewStatus
  list_actions: ActionItem[]
  offboardings_on_the_way: string[]
  pick_import_files: ImportFileInfo[] | null
  stat_import_files: ImportFileInfo[]
  read_import_file: Uint8Array
  convert_document: DocumentRef
  adopt_document: DocumentRef
  ingest_asset: AssetRef | null
  open_asset: null
  export_pdf: string | null
  connect_remote: null
  sync_now: SyncOutcome
  discard_remote_draft: null
  abandon_draft: null
  provider_status: ProviderStatus
  connect_gitlab: ProviderStatus
  connect_gitlab_pat: ProviderStatus
  disconnect_provider: ProviderStatus
  protect_main: ProtectionStatus
  protection_status: ProtectionStatus | null
  create_team_token: null
  rotate_team_token: null
  accounts_status: AccountsStatus
  request_login_code: null
  verify_login_code: AccountInfo
  begin_passkey_signin: AccountInfo
  begin_passkey_registration: null
  remove_passkey: null
  account_credentials: AccountCredentials
  account_sign_out: null
  attest_identity: boolean
  enable_accounts: string
  join_request_code: null
  join_verify_code: AccountInfo
  join_company: string
  list_members: MemberInfo[]
  list_invites: InviteInfo[]
  invite_member: null
  cancel_invite: null
  offboard_account: null
  offboard_wipe: WipeReport
  store_shared_credential: null
  shared_credential_status: SharedCredentialStatus
  remove_shared_credential: null
  verify_domain: boolean
}
