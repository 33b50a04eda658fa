#pragma once
// Every command's arguments, one struct per argument list, in catalogue order
// (dispatcher_catalogue.cpp): the catalogue takes its argument specs from these fields, and a
// handler receives the struct its catalogue row names. Commands with the same list share its
// struct. A field's kind comes from its type; `arg<FilePath>` marks a file-system path (see "declared
// arguments" in dispatcher.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "content/frontmatter/meta.hpp"
#include "features/export/export_strings.hpp"
#include "frame/dispatcher.hpp"
#include "trust/company/company_settings.hpp"

namespace tarvo::app {

template <>
inline constexpr RecordKind kRecordKindOf<core::RecordFacts> = RecordKind::record_facts;
template <>
inline constexpr RecordKind kRecordKindOf<core::CompanySettings> = RecordKind::company_settings;
template <>
inline constexpr RecordKind kRecordKindOf<core::ExportStrings> = RecordKind::export_strings;

struct NoArgs {
  static constexpr auto fields = std::tuple{};
};

struct LocaleArgs {
  std::string locale;
  static constexpr auto fields = std::tuple{arg("locale", &LocaleArgs::locale)};
};

struct PathArgs {
  std::string path;
  static constexpr auto fields = std::tuple{arg<FilePath>("path", &PathArgs::path)};
};

struct RenderMarkdownArgs {
  std::string markdown;
  static constexpr auto fields = std::tuple{arg("markdown", &RenderMarkdownArgs::markdown)};
};

struct SearchDocumentsArgs {
  std::string repo_path;
  std::string query;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("repoPath", &SearchDocumentsArgs::repo_path), arg("query", &SearchDocumentsArgs::query)};
};

// `limit`: how many hits of each part (released, drafts) to answer; a negative one answers none.
struct SearchPageArgs {
  std::string repo_path;
  std::string query;
  std::int64_t limit = 0;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("repoPath", &SearchPageArgs::repo_path), arg("query", &SearchPageArgs::query),
                 arg("limit", &SearchPageArgs::limit)};
};

struct NextDocIdArgs {
  std::string path;
  std::string doc_type;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("path", &NextDocIdArgs::path), arg("docType", &NextDocIdArgs::doc_type)};
};

struct DiagramSourcesArgs {
  std::string doc_path;
  static constexpr auto fields = std::tuple{arg<FilePath>("docPath", &DiagramSourcesArgs::doc_path)};
};

struct SwitchBranchArgs {
  std::string path;
  std::string branch;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("path", &SwitchBranchArgs::path), arg("branch", &SwitchBranchArgs::branch)};
};

struct NewDocumentArgs {
  std::string path;
  std::string doc_type;
  std::string title;
  std::string created;
  std::optional<std::string> supersedes;
  std::optional<std::string> template_id;
  std::string locale;
  std::optional<core::RecordFacts> facts;
  static constexpr auto fields = std::tuple{
      arg<FilePath>("path", &NewDocumentArgs::path),           arg("docType", &NewDocumentArgs::doc_type),
      arg("title", &NewDocumentArgs::title),         arg("created", &NewDocumentArgs::created),
      arg("supersedes", &NewDocumentArgs::supersedes), arg("template", &NewDocumentArgs::template_id),
      arg("locale", &NewDocumentArgs::locale),       arg("facts", &NewDocumentArgs::facts)};
};

struct SaveDocumentArgs {
  std::string repo_path;
  std::string doc_path;
  std::string body;
  std::vector<std::string> addresses;
  std::optional<std::string> process;
  std::optional<core::RecordFacts> facts;
  static constexpr auto fields = std::tuple{
      arg<FilePath>("repoPath", &SaveDocumentArgs::repo_path), arg<FilePath>("docPath", &SaveDocumentArgs::doc_path),
      arg("body", &SaveDocumentArgs::body),          arg("addresses", &SaveDocumentArgs::addresses),
      arg("process", &SaveDocumentArgs::process),    arg("facts", &SaveDocumentArgs::facts)};
};

struct ApproveDocumentArgs {
  std::string repo_path;
  std::string doc_path;
  std::int64_t signed_at = 0;
  static constexpr auto fields = std::tuple{arg<FilePath>("repoPath", &ApproveDocumentArgs::repo_path),
                                            arg<FilePath>("docPath", &ApproveDocumentArgs::doc_path),
                                            arg("signedAt", &ApproveDocumentArgs::signed_at)};
};

struct RepoDocPathArgs {
  std::string repo_path;
  std::string doc_path;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("repoPath", &RepoDocPathArgs::repo_path), arg<FilePath>("docPath", &RepoDocPathArgs::doc_path)};
};

struct ReleaseDocumentArgs {
  std::string repo_path;
  std::string doc_path;
  std::string released_on;
  std::int64_t signed_at = 0;
  std::optional<std::string> change_note;
  static constexpr auto fields = std::tuple{arg<FilePath>("repoPath", &ReleaseDocumentArgs::repo_path),
                                            arg<FilePath>("docPath", &ReleaseDocumentArgs::doc_path),
                                            arg("releasedOn", &ReleaseDocumentArgs::released_on),
                                            arg("signedAt", &ReleaseDocumentArgs::signed_at),
                                            arg("changeNote", &ReleaseDocumentArgs::change_note)};
};

struct StartNewVersionArgs {
  std::string repo_path;
  std::string doc_path;
  std::string bump;
  std::string created;
  static constexpr auto fields = std::tuple{arg<FilePath>("repoPath", &StartNewVersionArgs::repo_path),
                                            arg<FilePath>("docPath", &StartNewVersionArgs::doc_path),
                                            arg("bump", &StartNewVersionArgs::bump),
                                            arg("created", &StartNewVersionArgs::created)};
};

struct RetireDocumentArgs {
  std::string repo_path;
  std::string doc_path;
  std::string reason;
  std::string created;
  static constexpr auto fields = std::tuple{arg<FilePath>("repoPath", &RetireDocumentArgs::repo_path),
                                            arg<FilePath>("docPath", &RetireDocumentArgs::doc_path),
                                            arg("reason", &RetireDocumentArgs::reason),
                                            arg("created", &RetireDocumentArgs::created)};
};

struct RepoDocIdArgs {
  std::string repo_path;
  std::string doc_id;
  static constexpr auto fields = std::tuple{arg<FilePath>("repoPath", &RepoDocIdArgs::repo_path),
                                            arg("docId", &RepoDocIdArgs::doc_id)};
};

struct OpenReleasedVersionArgs {
  std::string repo_path;
  std::string doc_id;
  std::string version;
  static constexpr auto fields = std::tuple{arg<FilePath>("repoPath", &OpenReleasedVersionArgs::repo_path),
                                            arg("docId", &OpenReleasedVersionArgs::doc_id),
                                            arg("version", &OpenReleasedVersionArgs::version)};
};

struct RepoArgs {
  std::string repo_path;
  static constexpr auto fields = std::tuple{arg<FilePath>("repoPath", &RepoArgs::repo_path)};
};

struct SaveCompanyArgs {
  std::string repo_path;
  core::CompanySettings settings;
  std::optional<std::string> section;
  static constexpr auto fields = std::tuple{arg<FilePath>("repoPath", &SaveCompanyArgs::repo_path),
                                            arg("settings", &SaveCompanyArgs::settings),
                                            arg("section", &SaveCompanyArgs::section)};
};

struct SetExclusionArgs {
  std::string repo_path;
  std::string clause;
  std::string justification;
  std::string decided_on;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("repoPath", &SetExclusionArgs::repo_path), arg("clause", &SetExclusionArgs::clause),
                 arg("justification", &SetExclusionArgs::justification),
                 arg("decidedOn", &SetExclusionArgs::decided_on)};
};

struct ClearExclusionArgs {
  std::string repo_path;
  std::string clause;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("repoPath", &ClearExclusionArgs::repo_path), arg("clause", &ClearExclusionArgs::clause)};
};

struct DomainVerificationArgs {
  std::string repo_path;
  std::string domain;
  static constexpr auto fields = std::tuple{arg<FilePath>("repoPath", &DomainVerificationArgs::repo_path),
                                            arg("domain", &DomainVerificationArgs::domain)};
};

struct SetupIdentityArgs {
  std::string repo_path;
  std::string name;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("repoPath", &SetupIdentityArgs::repo_path), arg("name", &SetupIdentityArgs::name)};
};

struct SetSignerRoleArgs {
  std::string repo_path;
  std::string public_key;
  std::string role;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("repoPath", &SetSignerRoleArgs::repo_path), arg("publicKey", &SetSignerRoleArgs::public_key),
                 arg("role", &SetSignerRoleArgs::role)};
};

struct AcceptArgs {
  std::string repo_path;
  std::vector<std::string> commits;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("repoPath", &AcceptArgs::repo_path), arg("commits", &AcceptArgs::commits)};
};

struct ConfirmRoleArgs {
  std::string repo_path;
  std::string fingerprint;
  std::string role;
  static constexpr auto fields = std::tuple{arg<FilePath>("repoPath", &ConfirmRoleArgs::repo_path),
                                            arg("fingerprint", &ConfirmRoleArgs::fingerprint),
                                            arg("role", &ConfirmRoleArgs::role)};
};

// The former entry the administrator chose (by fingerprint), the code the returning person's
// refused join gave them, and the role the question named.
struct ReadmitArgs {
  std::string repo_path;
  std::string fingerprint;
  std::string code;
  std::string role;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("repoPath", &ReadmitArgs::repo_path), arg("fingerprint", &ReadmitArgs::fingerprint),
                 arg("code", &ReadmitArgs::code), arg("role", &ReadmitArgs::role)};
};

struct CreateRepositoryArgs {
  std::string path;
  std::string company_name;
  std::string your_name;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("path", &CreateRepositoryArgs::path), arg("companyName", &CreateRepositoryArgs::company_name),
                 arg("yourName", &CreateRepositoryArgs::your_name)};
};

struct ReadinessArgs {
  std::string repo_path;
  std::string today;
  std::string locale;
  static constexpr auto fields = std::tuple{arg<FilePath>("repoPath", &ReadinessArgs::repo_path),
                                            arg("today", &ReadinessArgs::today),
                                            arg("locale", &ReadinessArgs::locale)};
};

struct KnowledgePageArgs {
  std::string id;
  std::string locale;
  static constexpr auto fields =
      std::tuple{arg("id", &KnowledgePageArgs::id), arg("locale", &KnowledgePageArgs::locale)};
};

struct AddCommentArgs {
  std::string repo_path;
  std::string doc_id;
  std::string kind;
  std::string text;
  std::string created;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("repoPath", &AddCommentArgs::repo_path), arg("docId", &AddCommentArgs::doc_id),
                 arg("kind", &AddCommentArgs::kind), arg("text", &AddCommentArgs::text),
                 arg("created", &AddCommentArgs::created)};
};

struct TriageCommentArgs {
  std::string repo_path;
  std::string file;
  std::string status;
  std::optional<std::string> note;
  std::optional<std::string> resolution_ref;
  std::string today;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("repoPath", &TriageCommentArgs::repo_path), arg("file", &TriageCommentArgs::file),
                 arg("status", &TriageCommentArgs::status), arg("note", &TriageCommentArgs::note),
                 arg("resolutionRef", &TriageCommentArgs::resolution_ref), arg("today", &TriageCommentArgs::today)};
};

// Every dashboard takes the repository (RepoArgs), and most the caller's day.
struct RepoTodayArgs {
  std::string repo_path;
  std::string today;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("repoPath", &RepoTodayArgs::repo_path), arg("today", &RepoTodayArgs::today)};
};

struct StatImportFilesArgs {
  std::vector<std::string> paths;
  static constexpr auto fields = std::tuple{arg<FilePath>("paths", &StatImportFilesArgs::paths)};
};

struct ImagePayload {
  std::string token;
  std::string ext;
  std::string base64;
};

template <>
inline constexpr RecordKind kRecordKindOf<ImagePayload> = RecordKind::convert_image_payload;

struct ConvertDocumentArgs {
  std::string repo_path;
  std::string source;
  std::string doc_type;
  std::string title;
  std::optional<std::string> legacy_id;
  std::optional<std::string> supersedes;
  std::string created;
  std::string body;
  std::string hint;
  std::vector<ImagePayload> images;
  static constexpr auto fields = std::tuple{
      arg<FilePath>("repoPath", &ConvertDocumentArgs::repo_path), arg<FilePath>("source", &ConvertDocumentArgs::source),
      arg("docType", &ConvertDocumentArgs::doc_type),   arg("title", &ConvertDocumentArgs::title),
      arg("legacyId", &ConvertDocumentArgs::legacy_id), arg("supersedes", &ConvertDocumentArgs::supersedes),
      arg("created", &ConvertDocumentArgs::created),    arg("body", &ConvertDocumentArgs::body),
      arg("hint", &ConvertDocumentArgs::hint),          arg("images", &ConvertDocumentArgs::images)};
};

struct AdoptDocumentArgs {
  std::string repo_path;
  std::string source;
  std::string doc_type;
  std::string title;
  std::optional<std::string> legacy_id;
  std::string created;
  std::string body;
  static constexpr auto fields = std::tuple{
      arg<FilePath>("repoPath", &AdoptDocumentArgs::repo_path), arg<FilePath>("source", &AdoptDocumentArgs::source),
      arg("docType", &AdoptDocumentArgs::doc_type),   arg("title", &AdoptDocumentArgs::title),
      arg("legacyId", &AdoptDocumentArgs::legacy_id), arg("created", &AdoptDocumentArgs::created),
      arg("body", &AdoptDocumentArgs::body)};
};

struct OpenAssetArgs {
  std::string repo_path;
  std::string reference;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("repoPath", &OpenAssetArgs::repo_path), arg("reference", &OpenAssetArgs::reference)};
};

struct ExportPdfArgs {
  std::string doc_path;
  core::ExportStrings strings;
  std::vector<std::string> diagrams;
  std::string file_name;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("docPath", &ExportPdfArgs::doc_path), arg("strings", &ExportPdfArgs::strings),
                 arg("diagrams", &ExportPdfArgs::diagrams), arg("fileName", &ExportPdfArgs::file_name)};
};

struct ConnectRemoteArgs {
  std::string repo_path;
  std::string url;
  std::string username;
  std::string token;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("repoPath", &ConnectRemoteArgs::repo_path), arg("url", &ConnectRemoteArgs::url),
                 arg("username", &ConnectRemoteArgs::username), arg("token", &ConnectRemoteArgs::token)};
};

// begin_passkey_signin's and begin_passkey_registration's.
struct RepoLocaleArgs {
  std::string repo_path;
  std::string locale;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("repoPath", &RepoLocaleArgs::repo_path), arg("locale", &RepoLocaleArgs::locale)};
};

struct ConnectGitlabPatArgs {
  std::string repo_path;
  std::string token;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("repoPath", &ConnectGitlabPatArgs::repo_path), arg("token", &ConnectGitlabPatArgs::token)};
};

struct RepoEmailLocaleArgs {
  std::string repo_path;
  std::string email;
  std::string locale;
  static constexpr auto fields = std::tuple{arg<FilePath>("repoPath", &RepoEmailLocaleArgs::repo_path),
                                            arg("email", &RepoEmailLocaleArgs::email),
                                            arg("locale", &RepoEmailLocaleArgs::locale)};
};

struct VerifyLoginCodeArgs {
  std::string repo_path;
  std::string email;
  std::string code;
  static constexpr auto fields = std::tuple{arg<FilePath>("repoPath", &VerifyLoginCodeArgs::repo_path),
                                            arg("email", &VerifyLoginCodeArgs::email),
                                            arg("code", &VerifyLoginCodeArgs::code)};
};

struct RemovePasskeyArgs {
  std::string repo_path;
  std::string credential_id;
  static constexpr auto fields = std::tuple{arg<FilePath>("repoPath", &RemovePasskeyArgs::repo_path),
                                            arg("credentialId", &RemovePasskeyArgs::credential_id)};
};

struct JoinRequestCodeArgs {
  std::string email;
  std::string locale;
  static constexpr auto fields =
      std::tuple{arg("email", &JoinRequestCodeArgs::email), arg("locale", &JoinRequestCodeArgs::locale)};
};

struct JoinVerifyCodeArgs {
  std::string email;
  std::string code;
  static constexpr auto fields =
      std::tuple{arg("email", &JoinVerifyCodeArgs::email), arg("code", &JoinVerifyCodeArgs::code)};
};

struct JoinCompanyArgs {
  std::string today;
  static constexpr auto fields = std::tuple{arg("today", &JoinCompanyArgs::today)};
};

struct InviteMemberArgs {
  std::string repo_path;
  std::string name;
  std::string email;
  std::string role;
  std::string locale;
  static constexpr auto fields = std::tuple{
      arg<FilePath>("repoPath", &InviteMemberArgs::repo_path), arg("name", &InviteMemberArgs::name),
      arg("email", &InviteMemberArgs::email),        arg("role", &InviteMemberArgs::role),
      arg("locale", &InviteMemberArgs::locale)};
};

struct CancelInviteArgs {
  std::string repo_path;
  std::string invite_id;
  static constexpr auto fields =
      std::tuple{arg<FilePath>("repoPath", &CancelInviteArgs::repo_path), arg("inviteId", &CancelInviteArgs::invite_id)};
};

struct OffboardAccountArgs {
  std::string repo_path;
  std::optional<std::string> account_id;
  std::string email;
  std::string name;
  std::string effective;
  bool for_cause = false;
  static constexpr auto fields = std::tuple{
      arg<FilePath>("repoPath", &OffboardAccountArgs::repo_path),   arg("accountId", &OffboardAccountArgs::account_id),
      arg("email", &OffboardAccountArgs::email),          arg("name", &OffboardAccountArgs::name),
      arg("effective", &OffboardAccountArgs::effective),  arg("forCause", &OffboardAccountArgs::for_cause)};
};

struct StoreSharedCredentialArgs {
  std::string repo_path;
  std::string url;
  std::string username;
  std::string secret;
  static constexpr auto fields = std::tuple{
      arg<FilePath>("repoPath", &StoreSharedCredentialArgs::repo_path), arg("url", &StoreSharedCredentialArgs::url),
      arg("username", &StoreSharedCredentialArgs::username), arg("secret", &StoreSharedCredentialArgs::secret)};
};

struct VerifyDomainArgs {
  std::string repo_path;
  std::string domain;
  std::string verified_on;
  static constexpr auto fields = std::tuple{arg<FilePath>("repoPath", &VerifyDomainArgs::repo_path),
                                            arg("domain", &VerifyDomainArgs::domain),
                                            arg("verifiedOn", &VerifyDomainArgs::verified_on)};
};

}  // namespace tarvo::app
