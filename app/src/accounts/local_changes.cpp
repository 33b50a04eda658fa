/*
 * Opens the repository at the given path and gathers two lists through libgit2: the paths its
 * status scan reports as changed, and the tags whose commit no tip under refs/remotes/origin
 * reaches. The remote is judged by the references already stored here, without a fetch, so the
 * answer is as fresh as the last one. A failed status scan or reference listing fails the whole
 * call, while a single reference that does not peel to a commit is passed over.
 */
#include "accounts/local_changes.hpp"

#include <git2.h>

#include <algorithm>

#include "git/git_ptr.hpp"

namespace tarvo::app {
namespace {

std::unexpected<std::string> git_failure(std::string_view what) {
  const git_error* error = git_error_last();
  return std::unexpected(std::string(what) + ": " + (error != nullptr && error->message ? error->message : "unknown error"));
}

// The commit a reference ends at, peeled through tags; false when it names no commit.
bool peeled_commit(git_repository* repo, const char* name, git_oid& out) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, name) != 0) return false;
  core::git_ptr<git_reference> ref(raw);
  git_object* object = nullptr;
  if (git_reference_peel(&object, ref.get(), GIT_OBJECT_COMMIT) != 0) return false;
  core::git_ptr<git_object> owned(object);
  // The id lives inside the object, which is freed on return, so it is copied out.
  git_oid_cpy(&out, git_object_id(object));
  return true;
}

// Copies each name, because libgit2 lends the string only while the iterator stands on it.
// GIT_ITEROVER is the normal end; another code is answered as a failure instead of a shortened
// list.
std::expected<std::vector<std::string>, std::string> reference_names(git_repository* repo, const char* glob) {
  git_reference_iterator* raw = nullptr;
  if (git_reference_iterator_glob_new(&raw, repo, glob) != 0) return git_failure("list references");
  core::git_ptr<git_reference_iterator> iterator(raw);
  std::vector<std::string> names;
  const char* name = nullptr;
  int rc = 0;
  while ((rc = git_reference_next_name(&name, iterator.get())) == 0) names.emplace_back(name);
  if (rc != GIT_ITEROVER) return git_failure("list references");
  return names;
}

}  // namespace

std::expected<LocalOnlyChanges, std::string> local_only_changes(const std::filesystem::path& repo_path) {
  core::ensure_git_initialised();
  git_repository* raw = nullptr;
  // NO_SEARCH keeps libgit2 from walking up to a parent folder and reporting on a repository that
  // merely encloses this path.
  if (git_repository_open_ext(&raw, repo_path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    return git_failure("open the repository");
  }
  core::git_ptr<git_repository> repo(raw);
  LocalOnlyChanges changes;

  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                  GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  git_status_list* raw_status = nullptr;
  if (git_status_list_new(&raw_status, repo.get(), &options) != 0) return git_failure("read the working folder");
  core::git_ptr<git_status_list> status(raw_status);
  for (std::size_t i = 0, n = git_status_list_entrycount(status.get()); i < n; ++i) {
    const git_status_entry* entry = git_status_byindex(status.get(), i);
    if (entry == nullptr || entry->status == GIT_STATUS_CURRENT || (entry->status & GIT_STATUS_IGNORED)) continue;
    // A file staged and then edited again has both deltas; one is enough, since just the path is
    // kept.
    const git_diff_delta* delta = entry->index_to_workdir ? entry->index_to_workdir : entry->head_to_index;
    if (delta == nullptr) continue;
    const char* path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
    if (path != nullptr) changes.uncommitted_files.emplace_back(path);
  }
  std::ranges::sort(changes.uncommitted_files);
  changes.uncommitted_files.erase(std::unique(changes.uncommitted_files.begin(), changes.uncommitted_files.end()),
                                  changes.uncommitted_files.end());

  auto remote_refs = reference_names(repo.get(), "refs/remotes/origin/*");
  if (!remote_refs) return std::unexpected(std::move(remote_refs).error());
  std::vector<git_oid> remote_tips;
  for (const std::string& name : *remote_refs) {
    git_oid tip;
    if (peeled_commit(repo.get(), name.c_str(), tip)) remote_tips.push_back(tip);
  }
  auto tags = reference_names(repo.get(), "refs/tags/*");
  if (!tags) return std::unexpected(std::move(tags).error());
  for (const std::string& name : *tags) {
    git_oid commit;
    if (!peeled_commit(repo.get(), name.c_str(), commit)) continue;  // not a release of a commit
    // libgit2 does not count a commit as its own descendant, so a tag right on a tip needs the
    // equality test. An error from the graph walk is not 1 and leaves the tag listed as unpushed;
    // so does an empty list of tips.
    const bool on_remote = std::ranges::any_of(remote_tips, [&](const git_oid& tip) {
      return git_oid_equal(&tip, &commit) || git_graph_descendant_of(repo.get(), &tip, &commit) == 1;
    });
    if (!on_remote) changes.unpushed_tags.push_back(name.substr(std::string_view("refs/tags/").size()));
  }
  std::ranges::sort(changes.unpushed_tags);
  return changes;
}

}  // namespace tarvo::app
