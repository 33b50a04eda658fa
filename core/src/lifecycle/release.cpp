// Releasing a draft: the checks and the preparation in memory. The git steps are in
// release_publish.cpp.

#include "lifecycle/release.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <system_error>

#include "content/document/document.hpp"
#include "content/frontmatter/guidance.hpp"
#include "git/derived_files.hpp"
#include "git/git_call.hpp"
#include "git/repository.hpp"
#include "lifecycle/approve.hpp"
#include "content/document/assets.hpp"
#include "lifecycle/doc_ids.hpp"
#include "lifecycle/draft_branches.hpp"
#include "lifecycle/release_publish.hpp"
#include "lifecycle/save_draft.hpp"
#include "base/dates.hpp"
#include "base/fs.hpp"
#include "base/sha.hpp"
#include "base/text.hpp"
#include "trust/roster/roster.hpp"
#include "trust/chain/approval.hpp"
#include "trust/signing/release_record.hpp"
#include "trust/signing/ssh_key.hpp"
#include "trust/chain/trusted_people.hpp"
#include "base/utf8.hpp"

namespace tarvo::core {

namespace fs = std::filesystem;

namespace {

// "assets/<file>" for a reference that names exactly one file below assets/.
std::optional<std::string> plain_asset_path(std::string_view reference) {
  if (!is_asset_path(reference)) return std::nullopt;
  std::vector<std::string_view> parts;
  for (std::string_view part : split(reference, '/')) {
    if (!part.empty()) parts.push_back(part);
  }
  if (parts.size() != 2 || parts[1] == "." || parts[1] == "..") return std::nullopt;
  return fmt::format("{}/{}", kAssetFolder, parts[1]);
}

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

// The bytes of one referenced attachment. A symbolic link is refused: it could carry a file
// from outside the repository into the release.
Result<std::string> read_release_asset(const fs::path& root, std::string_view reference) {
  const auto relative = plain_asset_path(reference);
  if (!relative) return fail(CoreErrorCode::asset_missing, fmt::format("not an asset path: {}", reference));
  const fs::path folder = root / kAssetFolder;
  const fs::path file = root / *relative;
  std::error_code ec;
  if (is_link(folder) || is_link(file) || !fs::is_regular_file(fs::symlink_status(file, ec))) {
    return fail(CoreErrorCode::asset_missing, fmt::format("no asset file {}", *relative));
  }
  auto bytes = read_file_bytes(file);
  if (!bytes) return fail(CoreErrorCode::asset_missing, bytes.error().detail);
  return std::move(*bytes);
}

// A release whose signer the roster revokes, or whose validity does not cover the release
// date and the signing time, could never verify: it is refused rather than reported done. A
// revocation counts whatever the dates, which come from the caller. A device the roster does
// not hold yet is added by the release and judged by nothing more.
Result<void> check_releaser_validity(RepoSession& session, const DraftRelease& request, const DeviceKey& key) {
  const Roster roster = TRY(main_branch_signers(session));
  const Signer* releaser = first_signer_with_key(roster, key.public_key());
  if (releaser == nullptr) return {};
  if (key_revoked_in(roster, key.public_key())) return fail(CoreErrorCode::key_revoked, "the releasing key is revoked");
  if (check_signer_validity_on(*releaser, request.released_on) != SignerValidity::valid ||
      check_signer_validity(*releaser, request.signed_at) != SignerValidity::valid) {
    return fail(CoreErrorCode::key_revoked, "the releaser's validity does not cover the release");
  }
  return {};
}

// A release killed once HEAD stood on the main branch is complete but for the deletion of its
// draft branch. The same request again (this device's key, the same signing time) finds the
// tag of the document's version on the main branch, whose record names the branch's tip, and
// deletes the branch. None when the repository is not in that state.
Result<std::optional<ReleaseRef>> finish_cut_short_release(RepoSession& session, const DraftRelease& request,
                                                           const DeviceKey& key, const std::optional<std::string>& branch) {
  const auto none = std::optional<ReleaseRef>();
  auto opened = session.repository();
  if (!opened) return none;
  git_repository* repo = *opened;
  const auto main = main_branch_name(repo);
  if (!main || branch != *main) return none;
  const auto document = read_document(request.doc_path);
  if (!document || !document->meta.doc_id || !is_document_id(*document->meta.doc_id) || !document->meta.version) {
    return none;
  }
  const std::string& doc_id = *document->meta.doc_id;
  const std::string& version = *document->meta.version;
  git_oid tag_id;
  git_oid main_tip;
  const std::string tag_ref = fmt::format("refs/tags/{}{}/{}", kReleaseTagPrefix, doc_id, version);
  if (git_reference_name_to_id(&tag_id, repo, tag_ref.c_str()) != 0 ||
      git_reference_name_to_id(&main_tip, repo, ("refs/heads/" + *main).c_str()) != 0) {
    return none;
  }
  const auto tag = git_find(git_tag_lookup, repo, &tag_id);
  if (!tag) return none;
  const git_oid* tagged = git_tag_target_id(tag.get());
  if (!git_oid_equal(tagged, &main_tip) && git_graph_descendant_of(repo, &main_tip, tagged) != 1) return none;
  const char* message = git_tag_message(tag.get());
  const auto parsed = parse_release_message(message ? message : "");
  if (!parsed || parsed->fingerprint != public_key_fingerprint(key.public_key()) ||
      parsed->record.signed_at != request.signed_at || parsed->record.doc_id != doc_id ||
      parsed->record.version != version || !parsed->record.draft_head) {
    return none;
  }
  const auto draft_head = oid_from_text(*parsed->record.draft_head);
  if (!draft_head) return none;
  const std::string draft_ref = fmt::format("refs/heads/{}{}", kDraftBranchPrefix, doc_id);
  const int deleted = delete_reference_at(repo, draft_ref.c_str(), *draft_head);
  if (deleted == GIT_ENOTFOUND || deleted == GIT_EMODIFIED) return none;
  if (deleted != 0) return git_failure("delete " + draft_ref);
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return none;
  const WorkingFolderFile file = TRY(working_folder_file(workdir, request.doc_path));
  return std::optional<ReleaseRef>(
      ReleaseRef{doc_id, version, utf8_lossy((fs::path(workdir) / file.relative).string())});
}

}  // namespace

void apply_release_changes(DocumentMeta& meta, const DraftRelease& request, const ReviewPolicy& policy,
                           std::vector<std::string> also_approved_by) {
  // An empty reason would be written as no reason at all: it cannot make a retirement.
  const bool retirement = meta.retired_reason && !meta.retired_reason->empty();
  meta.version = release_version_number(meta.version.value_or("0.1"));
  meta.status = retirement ? "retired" : "released";
  meta.approved_by = std::string(request.signer_name);
  meta.approved_at = std::string(request.released_on);
  meta.also_approved_by = std::move(also_approved_by);
  if (retirement) {
    meta.next_review.reset();
    meta.retired_on = std::string(request.released_on);
  } else {
    meta.next_review = add_months(request.released_on, policy.default_cadence_months);
  }
  meta.change_note.reset();
  if (request.change_note) {
    const std::string_view note = trim_unicode_whitespace(*request.change_note);
    if (!note.empty()) meta.change_note = std::string(note);
  }
}

Result<std::vector<AssetFile>> collect_release_assets(RepoSession& session, std::string_view body,
                                                      const std::optional<std::string>& imported_original) {
  const fs::path root = TRY(session.root());
  std::vector<std::string> references = asset_references(body);
  if (imported_original && std::find(references.begin(), references.end(), *imported_original) == references.end()) {
    references.push_back(*imported_original);
  }
  std::vector<AssetFile> assets;
  assets.reserve(references.size());
  for (const std::string& reference : references) {
    std::string bytes = TRY(read_release_asset(root, reference));
    assets.push_back(AssetFile{*plain_asset_path(reference), std::move(bytes)});
  }
  return assets;
}

std::optional<std::string> tag_in_the_way(const Error& error) {
  if (error.code != CoreErrorCode::release_invalid && error.code != CoreErrorCode::git_failed) return std::nullopt;
  const std::string_view text = error.detail;
  if (!text.starts_with(detail::kTagInTheWay)) return std::nullopt;
  const std::string_view rest = text.substr(detail::kTagInTheWay.size());
  return std::string(rest.substr(0, rest.find(' ')));
}

Result<ReleaseRef> release_draft(DeviceKeyring& keyring, RepoSession& session, const DraftRelease& request,
                                 const ReleaseFaults& faults) {
  // Checks: nothing is changed by any of them.
  // Only a Markdown document is released: a document's text must never replace the
  // program's own files (.tarvo-signers.json, .tarvo-company.json) on main.
  if (!is_markdown_file_name(request.doc_path.filename().string())) {
    return fail(CoreErrorCode::invalid_path, "not a Markdown document: " + request.doc_path.string());
  }
  const DeviceKey key = TRY(keyring.device_signing_key());
  const auto branch = TRY(session.head()).branch;
  if (!branch || !branch->starts_with(kDraftBranchPrefix)) {
    if (auto finished = TRY(finish_cut_short_release(session, request, key, branch))) return std::move(*finished);
    return fail(CoreErrorCode::not_a_draft, "HEAD is not on a draft branch");
  }
  ParsedDocument document = TRY(read_document(request.doc_path));
  if (!document.meta.doc_id) return fail(CoreErrorCode::not_a_draft, "the document has no doc_id");
  const std::string doc_id = *document.meta.doc_id;
  // The id becomes part of a tag, a branch and a file name.
  if (!is_document_id(doc_id)) return fail(CoreErrorCode::invalid_path, "doc_id is not of the id form");
  if (count_guidance_markers(document.body) > 0) return fail(CoreErrorCode::guidance_remains);
  if (document.meta.closed_on && !document.meta.effectiveness_on) {
    return fail(CoreErrorCode::closure_without_effectiveness);
  }
  const CompanySettings settings = TRY(load_company_settings(session));
  TRY(check_releaser_validity(session, request, key));
  ReleaseApprovals approvals = TRY(check_release_approvals(session, doc_id, document.body, key, settings.review_policy));

  // Preparation, still in memory.
  DocumentMeta meta = std::move(document.meta);
  apply_release_changes(meta, request, settings.review_policy, std::move(approvals.labels));
  detail::PreparedRelease release;
  release.doc_id = doc_id;
  release.version = *meta.version;
  release.text = write_front_matter(meta) + document.body;
  const std::string content_sha256 = sha256_hex(release.text);
  release.assets = TRY(collect_release_assets(session, document.body, meta.imported_original));

  auto opened = session.repository();
  if (!opened) return fail(CoreErrorCode::git_failed, opened.error().detail);
  git_repository* repo = *opened;
  auto head = TRY(git_out("HEAD", git_repository_head, repo));
  const git_oid* head_target = git_reference_target(head.get());
  if (head_target == nullptr) return fail(CoreErrorCode::git_failed, "HEAD has no commit");
  release.head_ref = git_reference_name(head.get());
  release.draft_head = *head_target;
  // The record's draft head marks a commit as released: list_drafts hides a branch at it and
  // a sync deletes such a branch. Released from another document's draft, HEAD's commit is
  // that draft's, which stays live: the record then names no draft head.
  const bool own_draft = release.head_ref == fmt::format("refs/heads/{}{}", kDraftBranchPrefix, doc_id);
  std::optional<std::string> recorded_head;
  if (own_draft) recorded_head = git_oid_tostr_s(head_target);

  const ReleaseStatement statement{
      .doc_id = doc_id,
      .version = release.version,
      .content_sha256 = content_sha256,
      .approver_name = std::string(request.signer_name),
      .approver_role = std::string(request.signer_role),
      .signed_at = request.signed_at,
      .draft_head = std::move(recorded_head),
      .approvals = std::move(approvals.records),
  };
  release.tag_message = TRY(sign_release_record(statement, key));

  const char* workdir = git_repository_workdir(repo);
  if (git_repository_is_bare(repo) || workdir == nullptr) {
    return fail(CoreErrorCode::not_in_git_repo, "repository has no working folder");
  }
  const WorkingFolderFile file = TRY(working_folder_file(workdir, request.doc_path));
  release.relative_path = file.relative;
  release.commit_message = fmt::format("{} {} v{}\n", meta.status == "retired" ? "Retire" : "Release", doc_id,
                                       release.version);
  release.signer_name = std::string(request.signer_name);
  release.signer_role = std::string(request.signer_role);

  TRY(detail::publish_release(repo, release, key, faults));
  return ReleaseRef{doc_id, release.version, utf8_lossy((fs::path(workdir) / file.relative).string())};
}

}  // namespace tarvo::core
