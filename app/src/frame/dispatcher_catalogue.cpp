// The command catalogue: every name the front end may call, its arguments in the order they
// are taken, and how it runs. Matching is by exact comparison of whole names, grouped by length.

#include <algorithm>
#include <array>

#include "frame/dispatcher.hpp"

namespace tarvo::app {
namespace {

using enum ArgKind;
using enum RecordKind;
using enum RunMode;

constexpr ArgSpec kSetAppLocale[] = {{"locale", text}};
constexpr ArgSpec kOpenRepository[] = {{"path", path}};
constexpr ArgSpec kOpenDocument[] = {{"path", path}};
constexpr ArgSpec kReadBody[] = {{"path", path}};
constexpr ArgSpec kRenderMarkdown[] = {{"markdown", text}};
constexpr ArgSpec kSearchDocuments[] = {{"repoPath", path}, {"query", text}};
constexpr ArgSpec kListTemplates[] = {{"locale", text}};
constexpr ArgSpec kNextDocId[] = {{"path", path}, {"docType", text}};
constexpr ArgSpec kDiagramSources[] = {{"docPath", path}};
constexpr ArgSpec kVerifyDocument[] = {{"path", path}};
constexpr ArgSpec kSwitchBranch[] = {{"path", path}, {"branch", text}};
constexpr ArgSpec kNewDocument[] = {{"path", path}, {"docType", text}, {"title", text},
    {"created", text}, {"supersedes", optional_text}, {"template", optional_text},
    {"locale", text}, {"facts", optional_record, record_facts}};
constexpr ArgSpec kSaveDocument[] = {{"repoPath", path}, {"docPath", path}, {"body", text},
    {"addresses", texts}, {"process", optional_text}, {"facts", optional_record, record_facts}};
constexpr ArgSpec kApproveDocument[] = {{"repoPath", path}, {"docPath", path},
    {"signedAt", integer}};
constexpr ArgSpec kApprovalStatus[] = {{"repoPath", path}, {"docPath", path}};
constexpr ArgSpec kReleaseDocument[] = {{"repoPath", path}, {"docPath", path},
    {"releasedOn", text}, {"signedAt", integer}, {"changeNote", optional_text}};
constexpr ArgSpec kStartNewVersion[] = {{"repoPath", path}, {"docPath", path}, {"bump", text},
    {"created", text}};
constexpr ArgSpec kRebaseDraft[] = {{"repoPath", path}, {"docPath", path}};
constexpr ArgSpec kRetireDocument[] = {{"repoPath", path}, {"docPath", path}, {"reason", text},
    {"created", text}};
constexpr ArgSpec kAbandonDraft[] = {{"repoPath", path}, {"docId", text}};
constexpr ArgSpec kDiffDocument[] = {{"repoPath", path}, {"docPath", path}};
constexpr ArgSpec kVersionHistory[] = {{"repoPath", path}, {"docId", text}};
constexpr ArgSpec kOpenReleasedVersion[] = {{"repoPath", path}, {"docId", text}, {"version", text}};
constexpr ArgSpec kOpenRemoteDraft[] = {{"repoPath", path}, {"docId", text}};
constexpr ArgSpec kAdoptRemoteDraft[] = {{"repoPath", path}, {"docId", text}};
constexpr ArgSpec kReadCompany[] = {{"repoPath", path}};
constexpr ArgSpec kSaveCompany[] = {{"repoPath", path}, {"settings", record, company_settings},
    {"section", optional_text}};
constexpr ArgSpec kSetExclusion[] = {{"repoPath", path}, {"clause", text}, {"justification", text},
    {"decidedOn", text}};
constexpr ArgSpec kClearExclusion[] = {{"repoPath", path}, {"clause", text}};
constexpr ArgSpec kStartDomainVerification[] = {{"repoPath", path}, {"domain", text}};
constexpr ArgSpec kMyIdentity[] = {{"repoPath", path}};
constexpr ArgSpec kListSigners[] = {{"repoPath", path}};
constexpr ArgSpec kSetupIdentity[] = {{"repoPath", path}, {"name", text}};
constexpr ArgSpec kSetSignerRole[] = {{"repoPath", path}, {"publicKey", text}, {"role", text}};
constexpr ArgSpec kRefusedChanges[] = {{"repoPath", path}};
constexpr ArgSpec kPutBackRefusedChanges[] = {{"repoPath", path}};
constexpr ArgSpec kAcceptRefusedChanges[] = {{"repoPath", path}, {"commits", texts}};
constexpr ArgSpec kReadmitSigner[] = {{"repoPath", path}, {"publicKey", text}, {"name", text}, {"email", text},
    {"role", text}};
constexpr ArgSpec kConfirmWaitingRole[] = {{"repoPath", path}, {"fingerprint", text}, {"role", text}};
constexpr ArgSpec kCreateRepository[] = {{"path", path}, {"companyName", text}, {"yourName", text}};
constexpr ArgSpec kConnectRemote[] = {{"repoPath", path}, {"url", text}, {"username", text},
    {"token", text}};
constexpr ArgSpec kRemoteStatus[] = {{"repoPath", path}};
constexpr ArgSpec kDisconnectRemote[] = {{"repoPath", path}};
constexpr ArgSpec kReadiness[] = {{"repoPath", path}, {"today", text}, {"locale", text}};
constexpr ArgSpec kKnowledgeOverview[] = {{"locale", text}};
constexpr ArgSpec kKnowledgePage[] = {{"id", text}, {"locale", text}};
constexpr ArgSpec kAddComment[] = {{"repoPath", path}, {"docId", text}, {"kind", text},
    {"text", text}, {"created", text}};
constexpr ArgSpec kListComments[] = {{"repoPath", path}};
constexpr ArgSpec kTriageComment[] = {{"repoPath", path}, {"file", text}, {"status", text},
    {"note", optional_text}, {"resolutionRef", optional_text}, {"today", text}};
constexpr ArgSpec kReleaseActivity[] = {{"repoPath", path}};
constexpr ArgSpec kAuditCapaStatus[] = {{"repoPath", path}, {"today", text}};
constexpr ArgSpec kManagementReviewStatus[] = {{"repoPath", path}, {"today", text}};
constexpr ArgSpec kListActions[] = {{"repoPath", path}};
constexpr ArgSpec kStatImportFiles[] = {{"paths", paths}};
constexpr ArgSpec kReadImportFile[] = {{"path", path}};
constexpr ArgSpec kConvertDocument[] = {{"repoPath", path}, {"source", path}, {"docType", text},
    {"title", text}, {"legacyId", optional_text}, {"supersedes", optional_text}, {"created", text},
    {"body", text}, {"hint", text}, {"images", record_list, convert_image_payload}};
constexpr ArgSpec kAdoptDocument[] = {{"repoPath", path}, {"source", path}, {"docType", text},
    {"title", text}, {"legacyId", optional_text}, {"created", text}, {"body", text}};
constexpr ArgSpec kIngestAsset[] = {{"repoPath", path}};
constexpr ArgSpec kOpenAsset[] = {{"repoPath", path}, {"reference", text}};
constexpr ArgSpec kExportPdf[] = {{"docPath", path}, {"strings", record, export_strings},
    {"diagrams", texts}, {"fileName", text}};
constexpr ArgSpec kSyncNow[] = {{"repoPath", path}};
constexpr ArgSpec kDiscardRemoteDraft[] = {{"repoPath", path}, {"docId", text}};
constexpr ArgSpec kProviderStatus[] = {{"repoPath", path}};
constexpr ArgSpec kConnectGitlab[] = {{"repoPath", path}, {"locale", text}};
constexpr ArgSpec kConnectGitlabPat[] = {{"repoPath", path}, {"token", text}};
constexpr ArgSpec kDisconnectProvider[] = {{"repoPath", path}};
constexpr ArgSpec kProtectMain[] = {{"repoPath", path}};
constexpr ArgSpec kProtectionStatus[] = {{"repoPath", path}};
constexpr ArgSpec kCreateTeamToken[] = {{"repoPath", path}};
constexpr ArgSpec kRotateTeamToken[] = {{"repoPath", path}};
constexpr ArgSpec kAccountsStatus[] = {{"repoPath", path}};
constexpr ArgSpec kRequestLoginCode[] = {{"repoPath", path}, {"email", text}, {"locale", text}};
constexpr ArgSpec kVerifyLoginCode[] = {{"repoPath", path}, {"email", text}, {"code", text}};
constexpr ArgSpec kBeginPasskeySignin[] = {{"repoPath", path}, {"locale", text}};
constexpr ArgSpec kBeginPasskeyRegistration[] = {{"repoPath", path}, {"locale", text}};
constexpr ArgSpec kRemovePasskey[] = {{"repoPath", path}, {"credentialId", text}};
constexpr ArgSpec kAccountCredentials[] = {{"repoPath", path}};
constexpr ArgSpec kAccountSignOut[] = {{"repoPath", path}};
constexpr ArgSpec kAttestIdentity[] = {{"repoPath", path}};
constexpr ArgSpec kEnableAccounts[] = {{"repoPath", path}, {"email", text}, {"locale", text}};
constexpr ArgSpec kJoinRequestCode[] = {{"email", text}, {"locale", text}};
constexpr ArgSpec kJoinVerifyCode[] = {{"email", text}, {"code", text}};
constexpr ArgSpec kJoinCompany[] = {{"today", text}};
constexpr ArgSpec kListMembers[] = {{"repoPath", path}};
constexpr ArgSpec kListInvites[] = {{"repoPath", path}};
constexpr ArgSpec kInviteMember[] = {{"repoPath", path}, {"name", text}, {"email", text},
    {"role", text}, {"locale", text}};
constexpr ArgSpec kCancelInvite[] = {{"repoPath", path}, {"inviteId", text}};
constexpr ArgSpec kOffboardAccount[] = {{"repoPath", path}, {"accountId", optional_text},
    {"email", text}, {"name", text}, {"effective", text}, {"forCause", boolean}};
constexpr ArgSpec kOffboardWipe[] = {{"repoPath", path}};
constexpr ArgSpec kStoreSharedCredential[] = {{"repoPath", path}, {"url", text},
    {"username", text}, {"secret", text}};
constexpr ArgSpec kSharedCredentialStatus[] = {{"repoPath", path}};
constexpr ArgSpec kRemoveSharedCredential[] = {{"repoPath", path}};
constexpr ArgSpec kVerifyDomain[] = {{"repoPath", path}, {"domain", text}, {"verifiedOn", text}};

constexpr CommandSpec kCatalogue[] = {
    // synchronous: run on the caller's thread, one at a time
    {"app_locale", sync, {}, "string | null"},
    {"set_app_locale", sync, kSetAppLocale, "null"},
    {"connected_repo", sync, {}, "string | null"},
    {"open_repository", sync, kOpenRepository, "RepositoryStatus"},
    {"open_document", sync, kOpenDocument, "DocumentView"},
    {"read_body", sync, kReadBody, "string"},
    {"render_markdown", sync, kRenderMarkdown, "string"},
    {"search_documents", sync, kSearchDocuments, "SearchHit[]"},
    {"list_templates", sync, kListTemplates, "TemplateInfo[]"},
    {"next_doc_id", sync, kNextDocId, "string"},
    {"diagram_sources", sync, kDiagramSources, "string[]"},
    {"verify_document", sync, kVerifyDocument, "VerificationReport"},
    {"switch_branch", sync, kSwitchBranch, "null"},
    {"core_version", sync, {}, "string"},
    {"new_document", sync, kNewDocument, "DocumentRef"},
    {"save_document", sync, kSaveDocument, "null"},
    {"approve_document", sync, kApproveDocument, "null"},
    {"approval_status", sync, kApprovalStatus, "ApprovalStatus"},
    {"release_document", sync, kReleaseDocument, "ReleaseRef"},
    {"start_new_version", sync, kStartNewVersion, "DocumentRef"},
    {"rebase_draft", sync, kRebaseDraft, "RebasedDraft"},
    {"retire_document", sync, kRetireDocument, "DocumentRef"},
    {"diff_document", sync, kDiffDocument, "DocumentDiff"},
    {"version_history", sync, kVersionHistory, "VersionEntry[]"},
    {"open_released_version", sync, kOpenReleasedVersion, "DocumentView"},
    {"open_remote_draft", sync, kOpenRemoteDraft, "DocumentView"},
    {"adopt_remote_draft", sync, kAdoptRemoteDraft, "string"},
    {"remote_draft_revoked", sync, kOpenRemoteDraft, "boolean"},
    {"read_company", sync, kReadCompany, "CompanySettings"},
    {"save_company", sync, kSaveCompany, "null"},
    {"set_exclusion", sync, kSetExclusion, "null"},
    {"clear_exclusion", sync, kClearExclusion, "null"},
    {"start_domain_verification", sync, kStartDomainVerification, "string"},
    {"my_identity", sync, kMyIdentity, "SignerView | null"},
    {"list_signers", sync, kListSigners, "SignerView[]"},
    {"setup_identity", sync, kSetupIdentity, "SignerView"},
    {"set_signer_role", sync, kSetSignerRole, "null"},
    {"refused_changes", sync, kRefusedChanges, "RefusedCommitView[]"},
    {"put_back_refused_changes", sync, kPutBackRefusedChanges, "string | null"},
    {"accept_refused_changes", sync, kAcceptRefusedChanges, "string | null"},
    {"confirm_waiting_role", sync, kConfirmWaitingRole, "null"},
    {"readmit_signer", sync, kReadmitSigner, "null"},
    {"create_repository", sync, kCreateRepository, "SignerView"},
    {"remote_status", sync, kRemoteStatus, "RemoteStatus"},
    {"disconnect_remote", sync, kDisconnectRemote, "null"},
    {"readiness", sync, kReadiness, "StandardCoverage"},
    {"knowledge_overview", sync, kKnowledgeOverview, "ClauseOverviewRow[]"},
    {"knowledge_page", sync, kKnowledgePage, "KnowledgePage | null"},
    {"add_comment", sync, kAddComment, "CommentEntry"},
    {"list_comments", sync, kListComments, "CommentEntry[]"},
    {"triage_comment", sync, kTriageComment, "CommentEntry"},
    {"release_activity", sync, kReleaseActivity, "ReleaseActivity[]"},
    {"audit_capa_status", sync, kAuditCapaStatus, "AuditProgramme"},
    {"management_review_status", sync, kManagementReviewStatus, "ManagementReviewStatus"},
    {"list_actions", sync, kListActions, "ActionItem[]"},
    {"offboardings_on_the_way", sync, kListSigners, "string[]"},
    // asynchronous: run as tasks on the task pool
    {"pick_import_files", async, {}, "ImportFileInfo[] | null"},
    {"stat_import_files", async, kStatImportFiles, "ImportFileInfo[]"},
    {"read_import_file", async, kReadImportFile, "bytes", true},
    {"convert_document", async, kConvertDocument, "DocumentRef"},
    {"adopt_document", async, kAdoptDocument, "DocumentRef"},
    {"ingest_asset", async, kIngestAsset, "AssetRef | null"},
    {"open_asset", async, kOpenAsset, "null"},
    {"export_pdf", async, kExportPdf, "string | null"},
    {"connect_remote", async, kConnectRemote, "null"},
    {"sync_now", async, kSyncNow, "SyncOutcome"},
    {"discard_remote_draft", async, kDiscardRemoteDraft, "null"},
    {"abandon_draft", async, kAbandonDraft, "null"},
    {"provider_status", async, kProviderStatus, "ProviderStatus"},
    {"connect_gitlab", async, kConnectGitlab, "ProviderStatus"},
    {"connect_gitlab_pat", async, kConnectGitlabPat, "ProviderStatus"},
    {"disconnect_provider", async, kDisconnectProvider, "ProviderStatus"},
    {"protect_main", async, kProtectMain, "ProtectionStatus"},
    {"protection_status", async, kProtectionStatus, "ProtectionStatus | null"},
    {"create_team_token", async, kCreateTeamToken, "null"},
    {"rotate_team_token", async, kRotateTeamToken, "null"},
    {"accounts_status", async, kAccountsStatus, "AccountsStatus"},
    {"request_login_code", async, kRequestLoginCode, "null"},
    {"verify_login_code", async, kVerifyLoginCode, "AccountInfo"},
    {"begin_passkey_signin", async, kBeginPasskeySignin, "AccountInfo"},
    {"begin_passkey_registration", async, kBeginPasskeyRegistration, "null"},
    {"remove_passkey", async, kRemovePasskey, "null"},
    {"account_credentials", async, kAccountCredentials, "AccountCredentials"},
    {"account_sign_out", async, kAccountSignOut, "null"},
    {"attest_identity", async, kAttestIdentity, "boolean"},
    {"enable_accounts", async, kEnableAccounts, "string"},
    {"join_request_code", async, kJoinRequestCode, "null"},
    {"join_verify_code", async, kJoinVerifyCode, "AccountInfo"},
    {"join_company", async, kJoinCompany, "string"},
    {"list_members", async, kListMembers, "MemberInfo[]"},
    {"list_invites", async, kListInvites, "InviteInfo[]"},
    {"invite_member", async, kInviteMember, "null"},
    {"cancel_invite", async, kCancelInvite, "null"},
    {"offboard_account", async, kOffboardAccount, "null"},
    {"offboard_wipe", async, kOffboardWipe, "WipeReport"},
    {"store_shared_credential", async, kStoreSharedCredential, "null"},
    {"shared_credential_status", async, kSharedCredentialStatus, "SharedCredentialStatus"},
    {"remove_shared_credential", async, kRemoveSharedCredential, "null"},
    {"verify_domain", async, kVerifyDomain, "boolean"},
};

constexpr std::size_t kShortestName = 8;
constexpr std::size_t kLongestName = 26;

static_assert(std::ranges::all_of(kCatalogue, [](const CommandSpec& c) {
  return c.name.size() >= kShortestName && c.name.size() <= kLongestName;
}));

// For each name length, the catalogue entries of that length.
struct LengthIndex {
  std::array<std::vector<const CommandSpec*>, kLongestName + 1> by_length;
  LengthIndex() {
    for (const CommandSpec& command : kCatalogue) by_length[command.name.size()].push_back(&command);
  }
};

}  // namespace

std::span<const CommandSpec> command_catalogue() { return kCatalogue; }

const CommandSpec* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  static const LengthIndex index;
  for (const CommandSpec* command : index.by_length[name.size()]) {
    if (command->name == name) return command;
  }
  return nullptr;
}

}  // namespace tarvo::app
