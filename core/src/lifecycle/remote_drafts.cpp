/*
 * Reads a draft through its remote-tracking reference, or makes a local branch from it and
 * switches to that branch. Both public functions check the id, open the repository, then go from
 * branch name to reference to commit. Reading continues to the tree and the file and writes
 * nothing. Adoption puts its refusals first, so creating the branch and checking it out are the
 * steps that change the repository.
 */
#include "lifecycle/remote_drafts.hpp"

#include <string>

#include "content/document/document_size.hpp"
#include "git/git_call.hpp"
#include "git/commits.hpp"
#include "git/git_ptr.hpp"
#include "git/object_size.hpp"
#include "git/repository.hpp"
#include "lifecycle/draft_branches.hpp"

namespace tarvo::core {
namespace {

Result<void> check_doc_id(std::string_view doc_id) {
  if (!is_document_id(doc_id)) return fail(CoreErrorCode::invalid_path, "doc id is not of the id form");
  return {};
}

// Whatever error the session gives is turned into git_failed with its detail kept. The handle is a
// plain pointer that the callers here do not free.
Result<git_repository*> open_for_draft(RepoSession& session) {
  auto opened = session.repository();
  if (!opened) return fail(CoreErrorCode::git_failed, opened.error().detail);
  return *opened;
}

// Callers test the result for null. The kind keeps the namespaces apart: a local branch that
// happens to be named "origin/wip/x" is not found when GIT_BRANCH_REMOTE is asked for.
git_ptr<git_reference> lookup_branch(git_repository* repo, const std::string& name, git_branch_t kind) {
  return git_find(git_branch_lookup, repo, name.c_str(), kind);
}

// Staged or unstaged changes of tracked files; untracked files are left to the safe checkout,
// which refuses to overwrite them.
Result<bool> has_uncommitted_changes(git_repository* repo) {
  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // Without GIT_STATUS_OPT_INCLUDE_UNTRACKED a new file yields no entry, and unmodified files are
  // not listed either, so a single entry already means a tracked file differs.
  options.flags = GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  auto status = TRY(git_out("working folder status", git_status_list_new, repo, &options));
  return git_status_list_entrycount(status.get()) > 0;
}

}  // namespace

Result<DocumentView> read_remote_draft(RepoSession& session, std::string_view doc_id) {
  TRY(check_doc_id(doc_id));
  git_repository* repo = TRY(open_for_draft(session));
  const std::string branch = std::string(kRemoteDraftBranchPrefix) + std::string(doc_id);
  const std::string file_name = std::string(doc_id) + ".md";

  auto ref = lookup_branch(repo, branch, GIT_BRANCH_REMOTE);
  if (!ref) return fail(CoreErrorCode::not_a_draft, "no remote draft " + branch);
  auto commit = git_find(git_reference_peel, ref.get(), GIT_OBJECT_COMMIT);
  if (!commit) return fail(CoreErrorCode::not_a_draft, "no commit at " + branch);
  // The cast holds because the peel above asked for GIT_OBJECT_COMMIT.
  auto tree = git_find(git_commit_tree, reinterpret_cast<const git_commit*>(commit.get()));
  if (!tree) return fail(CoreErrorCode::not_a_draft, "no tree at " + branch);
  // The id has no "/", so this is the root entry of that name. A teammate's body above the
  // limit is refused before it is inflated.
  if (const git_tree_entry* entry = git_tree_entry_byname(tree.get(), file_name.c_str());
      entry != nullptr && git_tree_entry_type(entry) == GIT_OBJECT_BLOB &&
      TRY(stored_object_size(repo, *git_tree_entry_id(entry))) > kMaxDocumentBytes)
    return fail(CoreErrorCode::document_too_large, branch);
  // A missing entry or one that is no blob skips the size check above and is left to this call.
  auto text = read_tree_file(repo, tree.get(), file_name);
  if (!text) return fail(CoreErrorCode::not_a_draft, "no readable " + file_name + " at " + branch);

  RepoInfo info{.branch = branch, .short_commit = short_object_id(commit.get())};
  return build_document_view(*text, file_name, std::move(info));
}

Result<std::string> adopt_remote_draft_branch(RepoSession& session, std::string_view doc_id) {
  TRY(check_doc_id(doc_id));
  git_repository* repo = TRY(open_for_draft(session));
  const std::string local = std::string(kDraftBranchPrefix) + std::string(doc_id);
  const std::string remote = std::string(kRemoteDraftBranchPrefix) + std::string(doc_id);

  // Comes before the remote lookup, so an existing local draft answers draft_exists even if the
  // remote branch is gone.
  if (lookup_branch(repo, local, GIT_BRANCH_LOCAL)) return fail(CoreErrorCode::draft_exists, local);
  auto remote_ref = lookup_branch(repo, remote, GIT_BRANCH_REMOTE);
  if (!remote_ref) return git_failure("no remote draft " + remote);
  auto commit = TRY(git_out("remote tip", git_reference_peel, remote_ref.get(), GIT_OBJECT_COMMIT));

  // A bare repository has no working folder to compare or check out into, so it is refused before
  // the status call.
  if (git_repository_is_bare(repo)) return fail(CoreErrorCode::git_failed, "bare repository");
  if (TRY(has_uncommitted_changes(repo))) {
    return fail(CoreErrorCode::git_failed, "the working folder has uncommitted changes");
  }
  auto root = session.root();
  if (!root) return fail(CoreErrorCode::git_failed, root.error().detail);

  // The final 0 turns force off: if a branch of this name appeared after the lookup above, libgit2
  // refuses instead of moving it.
  auto created = TRY(git_out("create " + local, git_branch_create, repo, local.c_str(),
                             reinterpret_cast<const git_commit*>(commit.get()), 0));
  if (auto checked_out = checkout_branch(session, local); !checked_out) {
    // Nothing of the adoption stays behind: HEAD never moved, and the branch is the one just made.
    // The reference alone: the branch has no settings (see abandon_draft_branch).
    (void)git_reference_delete(created.get());
    return fail(checked_out.error());
  }
  return local;
}

}  // namespace tarvo::core
