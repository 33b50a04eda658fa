/*
 * Judges a draft by main's roster: it walks the commits reachable from the remote-tracking tip but
 * not from local `main`, and stops at the first one signed by a revoked key.
 */
#include "features/sync/revoked_drafts.hpp"

#include <string>

#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "content/document/document.hpp"
#include "trust/chain/chain.hpp"
#include "trust/chain/chain_rule.hpp"
#include "trust/roster/signer_validity.hpp"

namespace tarvo::core {

Result<bool> remote_draft_author_revoked(git_repository* repo, std::string_view doc_id) {
  if (!is_document_id(doc_id)) return false;
  const std::string name = "refs/remotes/origin/wip/" + std::string(doc_id);
  const git_ptr<git_reference> draft = git_find(git_reference_lookup, repo, name.c_str());
  // A symbolic reference has no direct target, so it counts as no draft; the walk below needs a
  // commit id to start from.
  if (!draft || git_reference_target(draft.get()) == nullptr) return false;
  const ChainVerdict verdict = TRY(check_main_chain(repo));
  if (!verdict.usable()) return false;
  const Roster roster = TRY(trusted_roster(repo, verdict.records));

  auto walk = TRY(git_out("walk", git_revwalk_new, repo));
  if (git_revwalk_push(walk.get(), git_reference_target(draft.get())) != 0) return git_failure("walk of a draft");
  // Without this, a revoked member's older commits on `main` would mark every draft begun after
  // them.
  if (git_find(git_reference_lookup, repo, "refs/heads/main") && git_revwalk_hide_ref(walk.get(), "refs/heads/main") != 0) {
    return git_failure("walk of a draft");
  }
  git_oid id;
  for (;;) {
    const int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) return false;
    if (rc != 0) return git_failure("walk of a draft");
    auto commit = TRY(git_out("draft commit", git_commit_lookup, repo, &id));
    // A commit that yields no key is passed over, not counted as revoked.
    if (const auto key = commit_signing_key(repo, commit.get()); key && key_revoked_in(roster, *key)) return true;
  }
}

}  // namespace tarvo::core
