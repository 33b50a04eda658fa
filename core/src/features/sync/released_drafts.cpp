#include "features/sync/released_drafts.hpp"

#include <algorithm>
#include <vector>

#include "content/document/document.hpp"
#include "features/sync/main_branch.hpp"
#include "git/document_tags.hpp"
#include "git/git_ptr.hpp"
#include "trust/signing/approval.hpp"
#include "trust/signing/release_record.hpp"
#include "trust/signing/sshsig.hpp"

namespace tarvo::core {
namespace {

// The document ids of the draft branches, local and remote-tracking, each once.
Result<std::vector<std::string>> drafted_documents(git_repository* repo) {
  std::vector<std::string> ids;
  TRY_VOID(each_branch(repo, GIT_BRANCH_ALL, [&](std::string_view branch, git_reference* ref) -> Result<void> {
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

Result<std::unordered_set<std::string>> verified_released_draft_heads(git_repository* repo,
                                                                      const std::filesystem::path& repo_path) {
  std::unordered_set<std::string> heads;
  const std::vector<std::string> ids = TRY(drafted_documents(repo));
  if (ids.empty()) return heads;

  std::optional<Roster> roster;
  for (const std::string& id : ids) {
    for (const ReleaseTagEntry& tag : TRY(document_release_tag_entries(repo, id))) {
      const auto record = parse_release_payload(release_message_first_line(tag.message));
      if (!record || !record->draft_head) continue;
      git_oid head;
      if (git_oid_fromstrn(&head, record->draft_head->data(), record->draft_head->size()) != 0) continue;
      if (!roster) roster = TRY(main_branch_signers(repo_path));
      if (!release_record_verifies(tag.name, tag.message, *roster)) continue;
      char text[GIT_OID_HEXSZ + 1];
      git_oid_tostr(text, sizeof text, &head);
      heads.insert(text);
    }
  }
  return heads;
}

}  // namespace tarvo::core
