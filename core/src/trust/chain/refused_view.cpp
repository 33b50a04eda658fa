// Naming refused commits: read from the commits themselves; the verdict says which they are.

#include "trust/chain/refused_view.hpp"

#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "trust/chain/chain.hpp"
#include "trust/chain/chain_rule.hpp"
#include "trust/chain/tree_changes.hpp"
#include "trust/signing/approval.hpp"

namespace tarvo::core {

Result<std::vector<RefusedCommitView>> refused_commit_views(RepoSession& session, const TrustedIssuers& issuers) {
  std::vector<RefusedCommitView> views;
  git_repository* repo = TRY(session.repository());
  const TrustedMain trusted = TRY(trusted_main(repo, issuers));
  if (!trusted.commit || trusted.verdict.refused.empty()) return views;
  const Roster roster = TRY(trusted_roster(repo, trusted.verdict.records));
  git_oid remote_main;
  const bool has_remote = git_reference_name_to_id(&remote_main, repo, "refs/remotes/origin/main") == 0;
  TreeReader trees(repo);
  auto tip = TRY(git_out("main commit", git_commit_lookup, repo, &*trusted.commit));
  const git_oid tip_tree = *git_commit_tree_id(tip.get());
  // Whether a path's content on main is not the trusted one.
  const auto differs = [&](const std::string& path) -> Result<bool> {
    for (const DisplacedPath& displaced : trusted.verdict.displaced) {
      if (displaced.path == path) return true;
    }
    const std::optional<git_oid>* trusted_blob = path == kSignersFileName   ? &trusted.verdict.records.roster
                                                 : path == kCompanyFileName ? &trusted.verdict.records.company
                                                                            : nullptr;
    if (trusted_blob == nullptr) return false;
    const auto now = TRY(trees.entry_at(tip_tree, path));
    if (!now || !*trusted_blob) return now.has_value() != trusted_blob->has_value();
    return !git_oid_equal(&now->id, &**trusted_blob);
  };
  for (const ChainBreak& refused : trusted.verdict.refused) {
    git_oid id;
    if (git_oid_fromstr(&id, refused.commit.c_str()) != 0) continue;
    auto commit = TRY(git_out("refused commit", git_commit_lookup, repo, &id));
    RefusedCommitView view;
    view.commit = refused.commit;
    view.reason = refused.reason;
    view.committed_at = git_commit_time(commit.get());
    if (git_commit_parentcount(commit.get()) > 0) {
      auto parent = TRY(git_out("parent commit", git_commit_parent, commit.get(), 0u));
      for (const TreeChange& change : TRY(trees.changes(*git_commit_tree_id(parent.get()), *git_commit_tree_id(commit.get())))) {
        view.files.push_back(change.path);
      }
    }
    if (const auto key = commit_signing_key(repo, commit.get())) {
      view.is_signed = true;
      if (const Signer* signer = first_signer_with_key(roster, *key)) {
        view.signer = signer->name;
        view.email = signer->email;
      }
    }
    if (has_remote) {
      const bool on_remote = git_oid_equal(&remote_main, &id) || git_graph_descendant_of(repo, &remote_main, &id) == 1;
      view.local = !on_remote;
    } else {
      view.local = true;
    }
    for (const std::string& path : view.files) {
      if (TRY(differs(path))) view.outstanding = true;
    }
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace tarvo::core
