/*
 * Opens the repository, lists changed files from libgit2's status, then compares the commit behind
 * each tag with the tips found under refs/remotes/origin. All of it is read from local refs and
 * objects without a fetch, so the tag answer is only as fresh as those refs. The tips must be
 * gathered before the tags are tested, and a failed listing ends the whole call through TRY.
 */
#include "git/local_changes.hpp"

#include <algorithm>
#include <string_view>

#include "git/git_call.hpp"
#include "git/git_ptr.hpp"

namespace tarvo::core {
namespace {

// The commit a reference ends at, peeled through tags; none when it names no commit.
std::optional<git_oid> peeled_commit(git_repository* repo, const char* name) {
  git_ptr<git_reference> ref = git_find(git_reference_lookup, repo, name);
  if (!ref) return std::nullopt;
  git_ptr<git_object> object = git_find(git_reference_peel, ref.get(), GIT_OBJECT_COMMIT);
  if (!object) return std::nullopt;
  return *git_object_id(object.get());
}

Result<std::vector<std::string>> reference_names(git_repository* repo, const char* glob) {
  auto iterator = TRY(git_out("list references", git_reference_iterator_glob_new, repo, glob));
  std::vector<std::string> names;
  const char* name = nullptr;
  int rc = 0;
  while ((rc = git_reference_next_name(&name, iterator.get())) == 0) names.emplace_back(name);
  // Only GIT_ITEROVER means the list is complete; any other code is returned as a failure rather
  // than as a partial list.
  if (rc != GIT_ITEROVER) return git_failure("list references");
  return names;
}

Result<std::vector<std::string>> uncommitted_files(git_repository* repo) {
  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // Recursing makes a new folder holding a.txt and b.txt give two paths instead of one folder
  // entry.
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                  GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  auto status = TRY(git_out("read the working folder", git_status_list_new, repo,
                            static_cast<const git_status_options*>(&options)));
  std::vector<std::string> files;
  for (std::size_t i = 0, n = git_status_list_entrycount(status.get()); i < n; ++i) {
    const git_status_entry* entry = git_status_byindex(status.get(), i);
    if (entry == nullptr || entry->status == GIT_STATUS_CURRENT || (entry->status & GIT_STATUS_IGNORED)) continue;
    // A file staged and then edited again has both deltas but is listed once; one that is only
    // staged has just head_to_index.
    const git_diff_delta* delta = entry->index_to_workdir ? entry->index_to_workdir : entry->head_to_index;
    if (delta == nullptr) continue;
    const char* path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
    if (path != nullptr) files.emplace_back(path);
  }
  std::ranges::sort(files);
  // std::unique drops adjacent duplicates only, so the sort has to come first.
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

}  // namespace

Result<LocalOnlyChanges> local_only_changes(const std::filesystem::path& repo_path) {
  ensure_git_initialised();
  auto repo = TRY(git_out("open the repository", git_repository_open_ext, repo_path.c_str(),
                          static_cast<unsigned int>(GIT_REPOSITORY_OPEN_NO_SEARCH), static_cast<const char*>(nullptr)));
  LocalOnlyChanges changes;
  changes.uncommitted_files = TRY(uncommitted_files(repo.get()));

  std::vector<git_oid> remote_tips;
  for (const std::string& name : TRY(reference_names(repo.get(), "refs/remotes/origin/*"))) {
    if (auto tip = peeled_commit(repo.get(), name.c_str())) remote_tips.push_back(*tip);
  }
  constexpr std::string_view kTagRefs = "refs/tags/";
  for (const std::string& name : TRY(reference_names(repo.get(), "refs/tags/*"))) {
    const std::optional<git_oid> commit = peeled_commit(repo.get(), name.c_str());
    if (!commit) continue;  // not a release of a commit
    // git_graph_descendant_of does not count a commit as its own descendant, hence the separate
    // equality test for a tag right on a tip. Its errors are negative, so a failed walk counts as
    // not contained and the tag may be reported. With no tips, every tag that peels to a commit is
    // reported.
    const bool on_remote = std::ranges::any_of(remote_tips, [&](const git_oid& tip) {
      return git_oid_equal(&tip, &*commit) || git_graph_descendant_of(repo.get(), &tip, &*commit) == 1;
    });
    // "refs/tags/v1.2" becomes "v1.2".
    if (!on_remote) changes.unpushed_tags.push_back(name.substr(kTagRefs.size()));
  }
  std::ranges::sort(changes.unpushed_tags);
  return changes;
}

}  // namespace tarvo::core
