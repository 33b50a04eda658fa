#include "lifecycle/draft_branches.hpp"

#include <algorithm>

#include "content/document/document.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "lifecycle/draft_rows.hpp"
#include "base/text.hpp"
#include "git/commits.hpp"
#include "trust/signing/draft_heads.hpp"
#include "trust/signing/release_record.hpp"
#include "base/utf8.hpp"

namespace tarvo::core {
namespace {

constexpr std::string_view kHeadsPrefix = "refs/heads/";

git_branch_t branch_type(BranchKind kind) {
  return kind == BranchKind::local ? GIT_BRANCH_LOCAL : GIT_BRANCH_REMOTE;
}

// The branch of that kind, or null. A name holding NUL would be cut short by libgit2 and name
// another branch, so it finds nothing.
git_ptr<git_reference> find_branch(git_repository* repo, std::string_view name, BranchKind kind) {
  if (name.find('\0') != std::string_view::npos) return nullptr;
  return git_find(git_branch_lookup, repo, std::string(name).c_str(), branch_type(kind));
}

// Whether any configuration level holds settings of the branch ("branch.<name>.…").
Result<bool> has_branch_settings(git_repository* repo, std::string_view branch) {
  return has_config_entry_with_prefix(repo, "branch." + std::string(branch) + ".");
}

// git_branch_delete also drops the branch's settings, but its search for them leaks a regular-
// expression match block per configuration entry in libgit2 1.5. Without settings, deleting the
// reference is all it would do.
Result<void> delete_local_branch(git_repository* repo, git_reference* ref, std::string_view branch) {
  const int rc = TRY(has_branch_settings(repo, branch)) ? git_branch_delete(ref) : git_reference_delete(ref);
  if (rc != 0) return git_failure("delete " + utf8_lossy(branch));
  return {};
}

// The branch HEAD names, read from HEAD alone: resolving it would read the packed references.
// None when HEAD is detached or its branch name is not UTF-8.
std::optional<std::string> head_branch_unresolved(git_repository* repo) {
  git_ptr<git_reference> head = git_find(git_reference_lookup, repo, "HEAD");
  if (!head || git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
  const std::string_view target(git_reference_symbolic_target(head.get()));
  if (!target.starts_with(kHeadsPrefix) || !is_valid_utf8(target)) return std::nullopt;
  return std::string(target.substr(kHeadsPrefix.size()));
}

}  // namespace

std::optional<std::string> read_file_at_branch(git_repository* repo, std::string_view branch, std::string_view doc_id) {
  auto ref = find_branch(repo, branch, BranchKind::local);
  if (!ref) ref = find_branch(repo, branch, BranchKind::remote);
  if (!ref) return std::nullopt;

  auto commit = git_find(git_reference_peel, ref.get(), GIT_OBJECT_COMMIT);
  if (!commit) return std::nullopt;

  // A name lookup in the root tree only: an id with "/" in it names no entry. The entry is
  // read from the tree's bytes: every draft's root tree is a different one of thousands of
  // entries, and parsing each cost a draft listing more than everything else per draft.
  const std::string file_name = std::string(doc_id) + ".md";
  if (file_name.find('\0') != std::string::npos || file_name.find('/') != std::string::npos) return std::nullopt;
  const git_oid* tree_id = git_commit_tree_id(reinterpret_cast<const git_commit*>(commit.get()));
  return read_tree_file(repo, *tree_id, file_name);
}

bool draft_list_contains(std::span<const DraftBranch> drafts, std::string_view doc_id) {
  return std::ranges::any_of(drafts, [&](const DraftBranch& draft) { return draft.doc_id == doc_id; });
}

namespace {

// A draft whose tip is a released draft head, or lies before one (a device whose copy of the
// draft ends one approval earlier than the copy that was released), holds only released work.
bool tip_released(git_repository* repo, const git_oid& tip, std::span<const std::string> released_heads) {
  char hex[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(hex, sizeof hex, &tip);
  if (std::ranges::any_of(released_heads, [&](const std::string& head) { return head == hex; })) return true;
  return std::ranges::any_of(released_heads, [&](const std::string& head) {
    git_oid id;
    // A head this device never fetched is asked about only when it is here: libgit2's walk
    // answers an error for it and leaves its queue behind.
    return git_oid_fromstr(&id, head.c_str()) == 0 && git_find(git_commit_lookup, repo, &id) != nullptr &&
           git_graph_descendant_of(repo, &id, &tip) == 1;
  });
}

}  // namespace

bool is_released_draft_tip(const std::optional<std::string>& current_branch, git_repository* repo,
                           std::span<const std::string> released_heads, std::string_view branch, BranchKind kind) {
  if (current_branch && *current_branch == branch) return false;
  auto ref = find_branch(repo, branch, kind);
  if (!ref) return false;
  const git_oid* target = git_reference_target(ref.get());
  if (target == nullptr) return false;
  return tip_released(repo, *target, released_heads);
}

namespace {

Result<std::vector<DraftSummary>> drafts_of(git_repository* repo) {
  const std::vector<DraftTip> local = TRY(list_draft_tips(repo, GIT_BRANCH_LOCAL, kDraftBranchPrefix));
  const std::vector<DraftTip> remote = TRY(list_draft_tips(repo, GIT_BRANCH_REMOTE, kRemoteDraftBranchPrefix));
  // Only the drafted documents' release tags can hold the head of one of these drafts' tips:
  // the repository's other tags are not read.
  std::vector<std::string> drafted;
  std::vector<DraftBranch> local_branches;
  drafted.reserve(local.size() + remote.size());
  for (const DraftTip& tip : local) {
    drafted.push_back(tip.draft.doc_id);
    local_branches.push_back(tip.draft);
  }
  for (const DraftTip& tip : remote) {
    if (is_document_id(tip.draft.doc_id)) drafted.push_back(tip.draft.doc_id);
  }
  const std::vector<std::string> released_heads = TRY(released_draft_heads_of(repo, drafted));
  const std::optional<std::string> current = head_branch_unresolved(repo);
  // A branch whose tip a release names (or lies before it) was released; the branch HEAD
  // stands on is kept.
  const auto released = [&](const DraftTip& tip) {
    if (current && *current == tip.draft.branch) return false;
    return !released_heads.empty() && tip_released(repo, tip.tip, released_heads);
  };

  // The stored rows are read once and written once, for the whole listing.
  DraftRows stored = DraftRows::load(repo);
  std::vector<ListedDraft> listed;
  for (const DraftTip& tip : local) {
    if (released(tip)) continue;
    listed.push_back({&tip, BranchKind::local});
  }
  for (const DraftTip& tip : remote) {
    // A remote branch whose name is no id holds no document anyone could open.
    if (!is_document_id(tip.draft.doc_id)) continue;
    // A local branch of the id, hidden or not, is where this draft is worked on.
    if (draft_list_contains(local_branches, tip.draft.doc_id)) continue;
    if (released(tip)) continue;
    listed.push_back({&tip, BranchKind::remote});
  }
  std::vector<DraftSummary> rows = draft_summary_rows(repo, listed, stored);
  stored.store(repo);

  std::ranges::stable_sort(rows, {}, &DraftSummary::doc_id);
  return rows;
}

}  // namespace

Result<std::vector<DraftSummary>> list_drafts(RepoSession& session) {
  auto opened = session.repository();
  if (!opened) return fail(CoreErrorCode::git_failed, opened.error().detail);
  return drafts_of(*opened);
}

Result<void> abandon_draft_branch(RepoSession& session, std::string_view doc_id) {
  auto opened = session.repository();
  if (!opened) return fail(CoreErrorCode::git_failed, opened.error().detail);
  git_repository* repo = *opened;

  const std::string branch = std::string(kDraftBranchPrefix) + std::string(doc_id);
  auto draft = find_branch(repo, branch, BranchKind::local);
  if (!draft) return fail(CoreErrorCode::git_failed, "no local draft branch " + utf8_lossy(branch));

  const RepoInfo head = TRY(session.head());
  if (head.branch && *head.branch == branch) {
    const std::string released = TRY(main_branch_name(repo));
    auto target = find_branch(repo, released, BranchKind::local);
    if (!target) return git_failure("branch " + released);
    auto tree = TRY(git_out("tree of " + released, git_reference_peel, target.get(), GIT_OBJECT_TREE));
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    // The draft is being thrown away: its uncommitted changes go with it.
    options.checkout_strategy = GIT_CHECKOUT_FORCE;
    if (git_checkout_tree(repo, tree.get(), &options) != 0) return git_failure("checkout " + released);
    const std::string reference = std::string(kHeadsPrefix) + released;
    if (git_repository_set_head(repo, reference.c_str()) != 0) return git_failure("set HEAD");
  }

  return delete_local_branch(repo, draft.get(), branch);
}

}  // namespace tarvo::core
