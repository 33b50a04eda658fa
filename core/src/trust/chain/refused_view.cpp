// Naming refused commits: read from the commits themselves; the verdict says which they are.

#include "trust/chain/refused_view.hpp"

#include <algorithm>
#include <utility>

#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "trust/chain/chain.hpp"
#include "trust/chain/chain_rule.hpp"
#include "trust/chain/tree_changes.hpp"
#include "trust/roster/signer_validity.hpp"

namespace tarvo::core {
namespace {

// 8 * 1024 * 1024 is 8388608 bytes, the size limit handed to the blob read in raised_roles. When
// that read gives no bytes, no roles are listed.
constexpr std::size_t kRosterViewLimit = 8 * 1024 * 1024;

// What every view of a refused commit reads: the trusted roster (for the signer's name), the
// company remote's main (for `local`) and the trees.
struct ViewContext {
  ViewContext(git_repository* repository, Roster trusted) : repo(repository), roster(std::move(trusted)), trees(repository) {
    git_oid id;
    // Without a fetched origin/main the field stays empty, and describe then counts each commit as
    // local.
    if (git_reference_name_to_id(&id, repo, "refs/remotes/origin/main") == 0) remote_main = id;
  }
  // Borrowed, not freed here: the repository must outlive the context.
  git_repository* repo;
  Roster roster;
  std::optional<git_oid> remote_main;
  TreeReader trees;
};

// The entries of the roster blob whose role above reader the trusted roster does not give their key.
Result<std::vector<ConfirmedRole>> raised_roles(ViewContext& context, const git_oid& blob) {
  std::vector<ConfirmedRole> raised;
  const auto bytes = TRY(context.trees.blob(blob, kRosterViewLimit));
  const auto roster = bytes ? parse_signers_json(*bytes) : std::nullopt;
  // A roster that cannot be parsed yields an empty list, not an error, so the rest of the commit's
  // view is still built.
  if (!roster) return raised;
  for (const Signer& entry : *roster) {
    if (role_rank(entry.role) == 0) continue;
    const auto key = parse_public_key(entry.public_key);
    // People are matched by key, not by name: a renamed entry with its trusted role is not listed.
    // An entry whose key does not parse matches nobody and is listed.
    const Signer* trusted = key ? first_signer_with_key(context.roster, *key) : nullptr;
    // Any difference counts, not just a higher rank: a trusted admin shown here with another role
    // above reader is listed as well.
    if (trusted == nullptr || trusted->role != entry.role) raised.push_back({entry.name, entry.role});
  }
  return raised;
}

// The view of one refused commit, `outstanding` left false for the caller to decide; none when
// the id does not read.
Result<std::optional<RefusedCommitView>> describe(ViewContext& context, const ChainBreak& refused) {
  git_oid id;
  // An id that does not parse gives no view, while a well-formed id whose commit cannot be looked
  // up is an error for the caller.
  if (git_oid_fromstr(&id, refused.commit.c_str()) != 0) return std::nullopt;
  auto commit = TRY(git_out("refused commit", git_commit_lookup, context.repo, &id));
  RefusedCommitView view;
  view.commit = refused.commit;
  view.reason = refused.reason;
  view.committed_at = git_commit_time(commit.get());
  // A root commit has nothing to compare with, so its files and roles stay empty. For a merge, the
  // files are the differences from the first parent.
  if (git_commit_parentcount(commit.get()) > 0) {
    auto parent = TRY(git_out("parent commit", git_commit_parent, commit.get(), 0u));
    for (const TreeChange& change :
         TRY(context.trees.changes(*git_commit_tree_id(parent.get()), *git_commit_tree_id(commit.get())))) {
      view.files.push_back(change.path);
      // The after side is absent when the commit removed the roster, and then there are no roles
      // to read.
      if (change.path == kSignersFileName && change.after) view.roles = TRY(raised_roles(context, change.after->id));
    }
  }
  // A commit can be signed and still have no name: signer and email are filled only when the
  // trusted roster holds the key.
  if (const auto key = commit_signing_key(context.repo, commit.get())) {
    view.is_signed = true;
    if (const Signer* signer = first_signer_with_key(context.roster, *key)) {
      view.signer = signer->name;
      view.email = signer->email;
    }
  }
  if (context.remote_main) {
    const git_oid& remote = *context.remote_main;
    // libgit2 does not count a commit as its own descendant, so the remote tip needs the equality
    // test. Only 1 means reachable; 0 and negative error codes both leave the commit local.
    const bool on_remote = git_oid_equal(&remote, &id) || git_graph_descendant_of(context.repo, &remote, &id) == 1;
    view.local = !on_remote;
  } else {
    view.local = true;
  }
  return view;
}

bool is_displaced(const ChainVerdict& verdict, std::string_view path) {
  return std::any_of(verdict.displaced.begin(), verdict.displaced.end(),
                     [&](const DisplacedPath& displaced) { return displaced.path == path; });
}

}  // namespace

Result<std::vector<RefusedCommitView>> refused_commit_views(RepoSession& session, const TrustedIssuers& issuers) {
  std::vector<RefusedCommitView> views;
  git_repository* repo = TRY(session.repository());
  const TrustedMain trusted = TRY(trusted_main(repo, issuers));
  // Leaving here spares reading the trusted roster when there is nothing to show.
  if (!trusted.commit || trusted.verdict.refused.empty()) return views;
  ViewContext context(repo, TRY(trusted_roster(repo, trusted.verdict.records)));
  auto tip = TRY(git_out("main commit", git_commit_lookup, repo, &*trusted.commit));
  const git_oid tip_tree = *git_commit_tree_id(tip.get());
  // Whether a path's content on main is not the trusted one.
  const auto differs = [&](const std::string& path) -> Result<bool> {
    if (is_displaced(trusted.verdict, path)) return true;
    // Only the roster and company files have a trusted blob recorded to compare with. Any other
    // path counts as different only through the verdict's displaced list.
    const std::optional<git_oid>* trusted_blob = path == kSignersFileName   ? &trusted.verdict.records.roster
                                                 : path == kCompanyFileName ? &trusted.verdict.records.company
                                                                            : nullptr;
    if (trusted_blob == nullptr) return false;
    const auto now = TRY(context.trees.entry_at(tip_tree, path));
    // When at least one side is missing there are no two ids to compare: both missing is the same
    // state, just one missing is a difference.
    if (!now || !*trusted_blob) return now.has_value() != trusted_blob->has_value();
    return !git_oid_equal(&now->id, &**trusted_blob);
  };
  for (const ChainBreak& refused : trusted.verdict.refused) {
    auto view = TRY(describe(context, refused));
    if (!view) continue;
    // One differing file is enough. If a refused commit changed the roster and main again holds
    // the trusted blob, that file no longer makes it outstanding unless it is displaced.
    for (const std::string& path : view->files) {
      if (TRY(differs(path))) view->outstanding = true;
    }
    views.push_back(std::move(*view));
  }
  return views;
}

std::vector<git_oid> refused_commit_ids(const ChainVerdict& verdict) {
  std::vector<git_oid> ids;
  ids.reserve(verdict.refused.size());
  for (const ChainBreak& refused : verdict.refused) {
    git_oid id;
    // Unreadable ids are skipped, so the result can be shorter than the refused list and positions
    // need not line up.
    if (git_oid_fromstr(&id, refused.commit.c_str()) == 0) ids.push_back(id);
  }
  return ids;
}

Result<std::optional<RefusedCommitView>> refused_commit_changing(git_repository* repo, const ChainVerdict& verdict,
                                                                 std::span<const std::string> paths) {
  const auto displaced_here = [&](const std::string& path) { return is_displaced(verdict, path); };
  // Tested before the roster is read, as most of the cost lies behind it. An empty path list also
  // ends here.
  if (verdict.refused.empty() || std::none_of(paths.begin(), paths.end(), displaced_here)) return std::nullopt;
  ViewContext context(repo, TRY(trusted_roster(repo, verdict.records)));
  // Walks the list from its end, so among several matching commits the last listed one is
  // answered.
  for (auto refused = verdict.refused.rbegin(); refused != verdict.refused.rend(); ++refused) {
    auto view = TRY(describe(context, *refused));
    if (!view) continue;
    const bool touches = std::any_of(view->files.begin(), view->files.end(), [&](const std::string& file) {
      // The same file must be both displaced and asked for. With a displaced and a and b asked
      // for, a commit that changed just b does not match.
      return displaced_here(file) && std::find(paths.begin(), paths.end(), file) != paths.end();
    });
    if (!touches) continue;
    // describe leaves this false; here the matching file is known to be displaced, which already
    // settles it.
    view->outstanding = true;
    return view;
  }
  return std::nullopt;
}

Result<std::optional<RefusedCommitView>> refused_commit_view(git_repository* repo, const ChainVerdict& verdict,
                                                             std::string_view commit) {
  for (const ChainBreak& refused : verdict.refused) {
    // The id is compared as whole text, so a shortened id finds nothing. The view comes straight
    // from describe, with outstanding still false.
    if (refused.commit != commit) continue;
    ViewContext context(repo, TRY(trusted_roster(repo, verdict.records)));
    return describe(context, refused);
  }
  return std::nullopt;
}

}  // namespace tarvo::core
