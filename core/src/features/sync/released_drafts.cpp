#include "features/sync/released_drafts.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "content/document/document.hpp"
#include "features/sync/main_branch.hpp"
#include "git/document_tags.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "base/sha.hpp"
#include "content/frontmatter/reader.hpp"
#include "trust/chain/chain.hpp"
#include "trust/chain/approval.hpp"
#include "trust/chain/verify_release.hpp"
#include "trust/signing/release_record.hpp"
#include "trust/signing/sshsig.hpp"
#include "trust/chain/trusted_people.hpp"

namespace tarvo::core {
namespace {

// The document ids of the draft branches, local and remote-tracking, each once.
Result<std::vector<std::string>> drafted_documents(git_repository* repo) {
  std::vector<std::string> ids;
  TRY(each_branch(repo, GIT_BRANCH_ALL, [&](std::string_view branch, git_reference* ref) -> Result<void> {
    if (git_reference_is_remote(ref)) {
      if (!branch.starts_with("origin/")) return {};
      branch.remove_prefix(7);
    }
    if (!branch.starts_with("wip/")) return {};
    const std::string_view id = branch.substr(4);
    if (is_document_id(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.emplace_back(id);
    return {};
  }));
  return ids;
}

// The document id a release tag's name "release/<doc_id>/<version>" carries; empty for another name.
std::string_view tag_document_id(std::string_view tag_name) {
  if (!tag_name.starts_with(kReleaseTagPrefix)) return {};
  const std::string_view rest = tag_name.substr(kReleaseTagPrefix.size());
  const std::size_t slash = rest.find('/');
  return slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
}

}  // namespace

bool release_record_verifies(std::string_view tag_name, std::string_view message, const Roster& roster) {
  if (!tag_name.starts_with(kReleaseTagPrefix)) return false;
  const std::string_view rest = tag_name.substr(kReleaseTagPrefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view doc_id = rest.substr(0, slash);
  const std::string_view version = rest.substr(slash + 1);

  const auto parts = split_release_message(message);
  if (!parts) return false;
  const auto record = parse_release_payload(parts->payload);
  if (!record || !record->draft_head) return false;
  const auto signature = read_signature(parts->signature);
  if (!signature) return false;
  const PublicKey key = signature_public_key(*signature);
  if (!verify_signature(key, kReleaseNamespace, parts->payload, *signature)) return false;
  // A record replayed under another tag name is no release of that tag.
  if (record->doc_id != doc_id || record->version != version) return false;
  const Signer* signer = first_signer_with_key(roster, key);
  if (signer == nullptr || !role_may_release(signer->role) || key_revoked_in(roster, key)) return false;
  return check_signer_validity(*signer, record->signed_at) == SignerValidity::valid;
}

bool release_verifies_on_main(git_repository* repo, const ReleaseTagEntry& tag, const Roster& roster,
                              const ReviewPolicy& current_policy) {
  if (!release_record_verifies(tag.name, tag.message, roster)) return false;
  const auto parts = split_release_message(tag.message);
  if (!parts) return false;
  const auto record = parse_release_payload(parts->payload);
  const auto signature = read_signature(parts->signature);
  if (!record || !signature || !record->doc_id) return false;
  const PublicKey key = signature_public_key(*signature);

  const git_ptr<git_object> commit_object =
      git_find(git_revparse_single, repo, ("refs/tags/" + tag.name + "^{commit}").c_str());
  if (!commit_object) return false;
  const std::optional<git_oid> commit = *git_object_id(commit_object.get());
  if (!commits_on_main_branch(repo, std::span(&commit, 1))) return false;
  const auto* tagged = reinterpret_cast<const git_commit*>(commit_object.get());
  const git_oid tree = *git_commit_tree_id(tagged);

  const auto text = read_tree_file(repo, tree, *record->doc_id + ".md");
  if (!text || sha256_hex(*text) != record->content_sha256) return false;
  const auto document = parse_document(*text);
  if (!document) return false;

  std::optional<Roster> then;
  if (const auto roster_text = read_tree_file(repo, tree, kSignersFileName)) then = parse_signers_json(*roster_text);
  if (then) {
    if (key_revoked_in(*then, key)) return false;
    if (const auto role = role_of_key(*then, key); role && !role_may_release(*role)) return false;
  }
  std::optional<std::string> settings_before;
  if (git_commit_parentcount(tagged) > 0) {
    const git_ptr<git_commit> parent = git_find(git_commit_parent, tagged, 0u);
    if (!parent) return false;
    settings_before = read_tree_file(repo, *git_commit_tree_id(parent.get()), kCompanyFileName);
  }
  const ReviewPolicy policy = review_policy_at_release(settings_before, true, current_policy);
  const Signer* releaser = first_signer_with_key(roster, key);
  return count_release_approvals(document->body, *record->doc_id, record->approvals, *releaser, roster,
                                 then ? &*then : nullptr, policy)
      .enough;
}

Result<ReleasedHeads> verified_released_draft_heads_by_document(git_repository* repo,
                                                               const std::filesystem::path& repo_path) {
  ReleasedHeads released;
  const std::vector<std::string> ids = TRY(drafted_documents(repo));
  if (ids.empty()) return released;

  // Only this repository's history speaks for the roster and the settings read below (both as
  // its accepted commits made them); a refused commit in it changes nothing of that.
  if (!TRY(check_main_chain(repo)).usable()) return released;
  // One pass over the release tags for every drafted document: a look-up per document read the
  // whole of packed-refs each time. Each tag counts for the document its name carries; the
  // documents are still taken in turn, each one's tags in the order they were found.
  const std::vector<ReleaseTagEntry> entries = TRY(release_tag_entries_of(repo, ids));
  std::unordered_map<std::string_view, std::vector<const ReleaseTagEntry*>> tags_of;
  for (const ReleaseTagEntry& tag : entries) {
    const std::string_view id = tag_document_id(tag.name);
    if (!id.empty()) tags_of[id].push_back(&tag);
  }
  std::optional<Roster> roster;
  std::optional<CompanySettings> settings;
  RepoSession session(repo_path);  // opened on the first read below
  for (const std::string& id : ids) {
    const auto found = tags_of.find(id);
    if (found == tags_of.end()) continue;
    for (const ReleaseTagEntry* entry : found->second) {
      const ReleaseTagEntry& tag = *entry;
      const auto record = parse_release_payload(release_message_first_line(tag.message));
      if (!record || !record->draft_head) continue;
      git_oid head;
      if (git_oid_fromstrn(&head, record->draft_head->data(), record->draft_head->size()) != 0) continue;
      if (!roster) roster = TRY(main_branch_signers(session));
      if (!settings) settings = TRY(load_company_settings(session));
      if (!release_verifies_on_main(repo, tag, *roster, settings->review_policy)) continue;
      char text[GIT_OID_HEXSZ + 1];
      git_oid_tostr(text, sizeof text, &head);
      released.tips.insert(text);
      released.by_document[id].emplace_back(text);
      released.tag_of.emplace(text, tag.name);
    }
  }
  return released;
}

Result<std::unordered_set<std::string>> verified_released_draft_heads(git_repository* repo,
                                                                      const std::filesystem::path& repo_path) {
  return TRY(verified_released_draft_heads_by_document(repo, repo_path)).tips;
}

}  // namespace tarvo::core
