// The command catalogue: every name the front end may call, its argument struct
// (frame/command_args.hpp), its result and how it runs. Matching is by exact comparison of
// whole names, grouped by length.

#include <algorithm>
#include <array>

#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"

namespace tarvo::app {
namespace {

using enum RunMode;

// Fixes the command table at compile time and answers lookups by name from it. Each row takes its
// argument specs from its struct and keeps the address of those specs, which registration compares
// with the handler's struct. So rows sharing PathArgs share one declaration, while another struct
// is refused even if its fields are alike. The first find_command call builds an index of pointers
// into the table, and later calls only read it. Row order matters to command_catalogue, whose
// contract puts synchronous commands first. A new row must also fit the name-length bounds below
// the table.
constexpr CommandSpec kCatalogue[] = {
    // synchronous: run on the caller's thread, one at a time
    command<NoArgs>("app_locale", sync, "string | null"),
    command<LocaleArgs>("set_app_locale", sync, "null"),
    command<NoArgs>("connected_repo", sync, "string | null"),
    command<PathArgs>("open_repository", sync, "RepositoryStatus"),
    command<PathArgs>("open_document", sync, "DocumentView"),
    command<PathArgs>("read_body", sync, "string"),
    command<RenderMarkdownArgs>("render_markdown", sync, "string"),
    command<SearchDocumentsArgs>("search_documents", sync, "SearchHit[]"),
    command<SearchPageArgs>("search_documents_page", sync, "SearchHitPage"),
    command<LocaleArgs>("list_templates", sync, "TemplateInfo[]"),
    command<NextDocIdArgs>("next_doc_id", sync, "string"),
    command<DiagramSourcesArgs>("diagram_sources", sync, "string[]"),
    command<PathArgs>("verify_document", sync, "VerificationReport"),
    command<SwitchBranchArgs>("switch_branch", sync, "null"),
    command<NoArgs>("core_version", sync, "string"),
    command<NewDocumentArgs>("new_document", sync, "DocumentRef"),
    command<SaveDocumentArgs>("save_document", sync, "null"),
    command<ApproveDocumentArgs>("approve_document", sync, "null"),
    command<RepoDocPathArgs>("approval_status", sync, "ApprovalStatus"),
    command<ReleaseDocumentArgs>("release_document", sync, "ReleaseRef"),
    command<StartNewVersionArgs>("start_new_version", sync, "DocumentRef"),
    command<RepoDocPathArgs>("rebase_draft", sync, "RebasedDraft"),
    command<RetireDocumentArgs>("retire_document", sync, "DocumentRef"),
    command<RepoDocPathArgs>("diff_document", sync, "DocumentDiff"),
    command<RepoDocIdArgs>("version_history", sync, "VersionEntry[]"),
    command<OpenReleasedVersionArgs>("open_released_version", sync, "DocumentView"),
    command<RepoDocIdArgs>("open_remote_draft", sync, "DocumentView"),
    command<RepoDocIdArgs>("adopt_remote_draft", sync, "string"),
    command<RepoDocIdArgs>("remote_draft_revoked", sync, "boolean"),
    command<RepoArgs>("read_company", sync, "CompanySettings"),
    command<SaveCompanyArgs>("save_company", sync, "null"),
    command<SetExclusionArgs>("set_exclusion", sync, "null"),
    command<ClearExclusionArgs>("clear_exclusion", sync, "null"),
    command<DomainVerificationArgs>("start_domain_verification", sync, "string"),
    command<RepoArgs>("my_identity", sync, "SignerView | null"),
    command<RepoArgs>("list_signers", sync, "SignerView[]"),
    command<SetupIdentityArgs>("setup_identity", sync, "SignerView"),
    command<SetSignerRoleArgs>("set_signer_role", sync, "null"),
    command<RepoArgs>("refused_changes", sync, "RefusedCommitView[]"),
    command<RepoArgs>("put_back_refused_changes", sync, "string | null"),
    command<AcceptArgs>("accept_refused_changes", sync, "string | null"),
    command<ConfirmRoleArgs>("confirm_waiting_role", sync, "null"),
    command<ReadmitArgs>("readmit_signer", sync, "string"),
    command<CreateRepositoryArgs>("create_repository", sync, "SignerView"),
    command<RepoArgs>("remote_status", sync, "RemoteStatus"),
    command<RepoArgs>("disconnect_remote", sync, "null"),
    command<ReadinessArgs>("readiness", sync, "StandardCoverage"),
    command<LocaleArgs>("knowledge_overview", sync, "ClauseOverviewRow[]"),
    command<KnowledgePageArgs>("knowledge_page", sync, "KnowledgePage | null"),
    command<AddCommentArgs>("add_comment", sync, "CommentEntry"),
    command<RepoArgs>("list_comments", sync, "CommentEntry[]"),
    command<TriageCommentArgs>("triage_comment", sync, "CommentEntry"),
    command<RepoArgs>("release_activity", sync, "ReleaseActivity[]"),
    command<RepoTodayArgs>("audit_capa_status", sync, "AuditProgramme"),
    command<RepoTodayArgs>("management_review_status", sync, "ManagementReviewStatus"),
    command<RepoArgs>("list_actions", sync, "ActionItem[]"),
    command<RepoArgs>("offboardings_on_the_way", sync, "string[]"),
    // asynchronous: run as tasks on the task pool
    command<NoArgs>("pick_import_files", async, "ImportFileInfo[] | null"),
    command<StatImportFilesArgs>("stat_import_files", async, "ImportFileInfo[]"),
    command<PathArgs>("read_import_file", async, "bytes", true),
    command<ConvertDocumentArgs>("convert_document", async, "DocumentRef"),
    command<AdoptDocumentArgs>("adopt_document", async, "DocumentRef"),
    command<RepoArgs>("ingest_asset", async, "AssetRef | null"),
    command<OpenAssetArgs>("open_asset", async, "null"),
    command<ExportPdfArgs>("export_pdf", async, "string | null"),
    command<ConnectRemoteArgs>("connect_remote", async, "null"),
    command<RepoArgs>("sync_now", async, "SyncOutcome"),
    command<RepoDocIdArgs>("discard_remote_draft", async, "null"),
    command<RepoDocIdArgs>("abandon_draft", async, "null"),
    command<RepoArgs>("provider_status", async, "ProviderStatus"),
    command<RepoLocaleArgs>("connect_gitlab", async, "ProviderStatus"),
    command<ConnectGitlabPatArgs>("connect_gitlab_pat", async, "ProviderStatus"),
    command<RepoArgs>("disconnect_provider", async, "ProviderStatus"),
    command<RepoArgs>("protect_main", async, "ProtectionStatus"),
    command<RepoArgs>("protection_status", async, "ProtectionStatus | null"),
    command<RepoArgs>("create_team_token", async, "null"),
    command<RepoArgs>("rotate_team_token", async, "null"),
    command<RepoArgs>("accounts_status", async, "AccountsStatus"),
    command<RepoEmailLocaleArgs>("request_login_code", async, "null"),
    command<VerifyLoginCodeArgs>("verify_login_code", async, "AccountInfo"),
    command<RepoLocaleArgs>("begin_passkey_signin", async, "AccountInfo"),
    command<RepoLocaleArgs>("begin_passkey_registration", async, "null"),
    command<RemovePasskeyArgs>("remove_passkey", async, "null"),
    command<RepoArgs>("account_credentials", async, "AccountCredentials"),
    command<RepoArgs>("account_sign_out", async, "null"),
    command<RepoArgs>("attest_identity", async, "boolean"),
    command<RepoEmailLocaleArgs>("enable_accounts", async, "string"),
    command<JoinRequestCodeArgs>("join_request_code", async, "null"),
    command<JoinVerifyCodeArgs>("join_verify_code", async, "AccountInfo"),
    command<JoinCompanyArgs>("join_company", async, "string"),
    command<RepoArgs>("list_members", async, "MemberInfo[]"),
    command<RepoArgs>("list_invites", async, "InviteInfo[]"),
    command<InviteMemberArgs>("invite_member", async, "null"),
    command<CancelInviteArgs>("cancel_invite", async, "null"),
    command<OffboardAccountArgs>("offboard_account", async, "null"),
    command<RepoArgs>("offboard_wipe", async, "WipeReport"),
    command<StoreSharedCredentialArgs>("store_shared_credential", async, "null"),
    command<RepoArgs>("shared_credential_status", async, "SharedCredentialStatus"),
    command<RepoArgs>("remove_shared_credential", async, "null"),
    command<VerifyDomainArgs>("verify_domain", async, "boolean"),
};

// Inclusive lower bound, set by "sync_now" with 8 characters. A row with a shorter name needs this
// lowered, because find_command turns shorter names away before it looks at the index.
constexpr std::size_t kShortestName = 8;
// Inclusive upper bound, set by "begin_passkey_registration": 5 + 1 + 7 + 1 + 12 = 26 characters.
// It also sizes the index, so raising it for a longer name adds the buckets that name needs.
constexpr std::size_t kLongestName = 26;

// Ties the two bounds to the table when the program is built. Without this check, a row with a
// name of 27 characters would make the index constructor write past its last bucket, and one with
// 7 characters would be indexed but never found.
static_assert(std::ranges::all_of(kCatalogue, [](const CommandSpec& c) {
  // Both ends are allowed, matching the range test in find_command, which rejects only lengths
  // below 8 or above 26.
  return c.name.size() >= kShortestName && c.name.size() <= kLongestName;
}));

// For each name length, the catalogue entries of that length.
struct LengthIndex {
  // The length itself is the subscript, hence one slot more than the longest name: 27 slots,
  // numbered 0 to 26. Slots 0 to 7 stay empty, which costs a few empty vectors but saves
  // subtracting the lower bound at each access.
  std::array<std::vector<const CommandSpec*>, kLongestName + 1> by_length;
  // Runs once, for the static object in find_command. The table is a compile-time constant, so it
  // is ready even if a lookup happens while other globals are still being initialised.
  LengthIndex() {
    // The loop variable must stay a reference: the index keeps the address of the table row
    // itself, which lives as long as the program, whereas the address of a copy would dangle after
    // each pass. Rows of equal length keep their table order.
    for (const CommandSpec& command : kCatalogue) by_length[command.name.size()].push_back(&command);
  }
};

}  // namespace

// The span views the static table without copying it, so callers may keep it or pointers to its
// rows. Its length comes from the array, so adding a row needs no count to be updated.
std::span<const CommandSpec> command_catalogue() { return kCatalogue; }

// The returned pointer refers to the table row and is never owned by the caller. CommandRegistry
// keeps views of the row's name rather than of the caller's text, which may be shorter-lived.
const CommandSpec* find_command(std::string_view name) {
  // Has to come before the index is used, since the array subscript below is not range-checked: an
  // empty name or one of 27 characters ends here.
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  // Built on the first call that passes the length test. C++ guarantees that concurrent first
  // calls wait for one construction, and the index is const afterwards, so lookups from several
  // threads need no lock.
  static const LengthIndex index;
  // Only names of the same length are compared. For "read_body", length 9, the candidates include
  // "readiness", which fails the comparison, but no name of another length is visited. An empty
  // bucket just ends the loop.
  for (const CommandSpec* command : index.by_length[name.size()]) {
    // Case and every byte count, so "Sync_now" does not match "sync_now". If two rows had the same
    // name, the earlier one would be returned and the later one could not be reached by name.
    if (command->name == name) return command;
  }
  // A name of permitted length that is not in the table ends here. The templated
  // CommandRegistry::add skips its struct check on null and relies on the plain add to abort
  // before it dereferences the pointer.
  return nullptr;
}

}  // namespace tarvo::app
