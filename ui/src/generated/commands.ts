// Generated from the command catalogue by app_command_map_test; do not edit.
// Rewrite with: TARVO_WRITE_GENERATED=1 build/app/app_command_map_test

// The record arguments are declared with the answer records.
import type { RecordFacts, CompanySettings, ConvertImagePayload, ExportStrings } from './command_results'

/** Each command's arguments, by command name. */
export interface CommandArgs {
  app_locale: Record<string, never>
  set_app_locale: { locale: string }
  connected_repo: Record<string, never>
  open_repository: { path: string }
  open_document: { path: string }
  read_body: { path: string }
  render_markdown: { markdown: string }
  search_documents: { repoPath: string; query: string }
  search_documents_page: { repoPath: string; query: string; limit: number }
  list_templates: { locale: string }
  next_doc_id: { path: string; docType: string }
  diagram_sources: { docPath: string }
  verify_document: { path: string }
  switch_branch: { path: string; branch: string }
  core_version: Record<string, never>
  new_document: { path: string; docType: string; title: string; created: string; supersedes?: string | null; template?: string | null; locale: string; facts?: RecordFacts | null }
  save_document: { repoPath: string; docPath: string; body: string; addresses: string[]; process?: string | null; facts?: RecordFacts | null }
  approve_document: { repoPath: string; docPath: string; signedAt: number }
  approval_status: { repoPath: string; docPath: string }
  release_document: { repoPath: string; docPath: string; releasedOn: string; signedAt: number; changeNote?: string | null }
  start_new_version: { repoPath: string; docPath: string; bump: string; created: string }
  rebase_draft: { repoPath: string; docPath: string }
  retire_document: { repoPath: string; docPath: string; reason: string; created: string }
  diff_document: { repoPath: string; docPath: string }
  version_history: { repoPath: string; docId: string }
  open_released_version: { repoPath: string; docId: string; version: string }
  open_remote_draft: { repoPath: string; docId: string }
  adopt_remote_draft: { repoPath: string; docId: string }
  remote_draft_revoked: { repoPath: string; docId: string }
  read_company: { repoPath: string }
  save_company: { repoPath: string; settings: CompanySettings; section?: string | null }
  set_exclusion: { repoPath: string; clause: string; justification: string; decidedOn: string }
  clear_exclusion: { repoPath: string; clause: string }
  start_domain_verification: { repoPath: string; domain: string }
  my_identity: { repoPath: string }
  list_signers: { repoPath: string }
  setup_identity: { repoPath: string; name: string }
  set_signer_role: { repoPath: string; publicKey: string; role: string }
  refused_changes: { repoPath: string }
  put_back_refused_changes: { repoPath: string }
  accept_refused_changes: { repoPath: string; commits: string[] }
  confirm_waiting_role: { repoPath: string; fingerprint: string; role: string }
  readmit_signer: { repoPath: string; fingerprint: string; code: string; role: string }
  create_repository: { path: string; companyName: string; yourName: string }
  remote_status: { repoPath: string }
  disconnect_remote: { repoPath: string }
  readiness: { repoPath: string; today: string; locale: string }
  knowledge_overview: { locale: string }
  knowledge_page: { id: string; locale: string }
  add_comment: { repoPath: string; docId: string; kind: string; text: string; created: string }
  list_comments: { repoPath: string }
  triage_comment: { repoPath: string; file: string; status: string; note?: string | null; resolutionRef?: string | null; today: string }
  release_activity: { repoPath: string }
  audit_capa_status: { repoPath: string; today: string }
  management_review_status: { repoPath: string; today: string }
  list_actions: { repoPath: string }
  offboardings_on_the_way: { repoPath: string }
  pick_import_files: Record<string, never>
  stat_import_files: { paths: string[] }
  read_import_file: { path: string }
  convert_document: { repoPath: string; source: string; docType: string; title: string; legacyId?: string | null; supersedes?: string | null; created: string; body: string; hint: string; images: ConvertImagePayload[] }
  adopt_document: { repoPath: string; source: string; docType: string; title: string; legacyId?: string | null; created: string; body: string }
  ingest_asset: { repoPath: string }
  open_asset: { repoPath: string; reference: string }
  export_pdf: { docPath: string; strings: ExportStrings; diagrams: string[]; fileName: string }
  connect_remote: { repoPath: string; url: string; username: string; token: string }
  sync_now: { repoPath: string }
  discard_remote_draft: { repoPath: string; docId: string }
  abandon_draft: { repoPath: string; docId: string }
  provider_status: { repoPath: string }
  connect_gitlab: { repoPath: string; locale: string }
  connect_gitlab_pat: { repoPath: string; token: string }
  disconnect_provider: { repoPath: string }
  protect_main: { repoPath: string }
  protection_status: { repoPath: string }
  create_team_token: { repoPath: string }
  rotate_team_token: { repoPath: string }
  accounts_status: { repoPath: string }
  request_login_code: { repoPath: string; email: string; locale: string }
  verify_login_code: { repoPath: string; email: string; code: string }
  begin_passkey_signin: { repoPath: string; locale: string }
  begin_passkey_registration: { repoPath: string; locale: string }
  remove_passkey: { repoPath: string; credentialId: string }
  account_credentials: { repoPath: string }
  account_sign_out: { repoPath: string }
  attest_identity: { repoPath: string }
  enable_accounts: { repoPath: string; email: string; locale: string }
  join_request_code: { email: string; locale: string }
  join_verify_code: { email: string; code: string }
  join_company: { today: string }
  list_members: { repoPath: string }
  list_invites: { repoPath: string }
  invite_member: { repoPath: string; name: string; email: string; role: string; locale: string }
  cancel_invite: { repoPath: string; inviteId: string }
  offboard_account: { repoPath: string; accountId?: string | null; email: string; name: string; effective: string; forCause: boolean }
  offboard_wipe: { repoPath: string }
  store_shared_credential: { repoPath: string; url: string; username: string; secret: string }
  shared_credential_status: { repoPath: string }
  remove_shared_credential: { repoPath: string }
  verify_domain: { repoPath: string; domain: string; verifiedOn: string }
}

export type CommandName = keyof CommandArgs

/** Every command name, in catalogue order. */
export const commandNames: readonly CommandName[] = [
  'app_locale',
  'set_app_locale',
  'connected_repo',
  'open_repository',
  'open_document',
  'read_body',
  'render_markdown',
  'search_documents',
  'search_documents_page',
  'list_templates',
  'next_doc_id',
  'diagram_sources',
  'verify_document',
  'switch_branch',
  'core_version',
  'new_document',
  'save_document',
  'approve_document',
  'approval_status',
  'release_document',
  'start_new_version',
  'rebase_draft',
  'retire_document',
  'diff_document',
  'version_history',
  'open_released_version',
  'open_remote_draft',
  'adopt_remote_draft',
  'remote_draft_revoked',
  'read_company',
  'save_company',
  'set_exclusion',
  'clear_exclusion',
  'start_domain_verification',
  'my_identity',
  'list_signers',
  'setup_identity',
  'set_signer_role',
  'refused_changes',
  'put_back_refused_changes',
  'accept_refused_changes',
  'confirm_waiting_role',
  'readmit_signer',
  'create_repository',
  'remote_status',
  'disconnect_remote',
  'readiness',
  'knowledge_overview',
  'knowledge_page',
  'add_comment',
  'list_comments',
  'triage_comment',
  'release_activity',
  'audit_capa_status',
  'management_review_status',
  'list_actions',
  'offboardings_on_the_way',
  'pick_import_files',
  'stat_import_files',
  'read_import_file',
  'convert_document',
  'adopt_document',
  'ingest_asset',
  'open_asset',
  'export_pdf',
  'connect_remote',
  'sync_now',
  'discard_remote_draft',
  'abandon_draft',
  'provider_status',
  'connect_gitlab',
  'connect_gitlab_pat',
  'disconnect_provider',
  'protect_main',
  'protection_status',
  'create_team_token',
  'rotate_team_token',
  'accounts_status',
  'request_login_code',
  'verify_login_code',
  'begin_passkey_signin',
  'begin_passkey_registration',
  'remove_passkey',
  'account_credentials',
  'account_sign_out',
  'attest_identity',
  'enable_accounts',
  'join_request_code',
  'join_verify_code',
  'join_company',
  'list_members',
  'list_invites',
  'invite_member',
  'cancel_invite',
  'offboard_account',
  'offboard_wipe',
  'store_shared_credential',
  'shared_credential_status',
  'remove_shared_credential',
  'verify_domain',
]
