// Whether a release tag stands on the release branch. The files of a tag's tree speak for the
// state at the release only then: anyone can tag any commit, also one whose roster they wrote.

#include <cstring>
#include <string>

#include "git/repository.hpp"
#include "signing/verify_release.hpp"

namespace tarvo::core {
namespace {

struct TagScan {
  git_repository* repo;
  git_oid tip;
  std::string ref_prefix;
  std::string_view message;
  bool found = false;
  bool all_on_branch = true;
};

bool commit_on_branch(git_repository* repo, const git_oid& tip, const git_oid& commit) {
  return git_oid_equal(&tip, &commit) != 0 || git_graph_descendant_of(repo, &tip, &commit) == 1;
}

int visit_tag(const char* name, git_oid* oid, void* payload) {
  auto& scan = *static_cast<TagScan*>(payload);
  if (std::string_view(name).substr(0, scan.ref_prefix.size()) != scan.ref_prefix) return 0;
  git_object* raw = nullptr;
  if (git_object_lookup(&raw, scan.repo, oid, GIT_OBJECT_TAG) != 0) return 0;  // lightweight tags do not count
  git_ptr<git_object> tag(raw);
  const char* text = git_tag_message(reinterpret_cast<const git_tag*>(tag.get()));
  if (text == nullptr || std::string_view(text) != scan.message) return 0;
  scan.found = true;
  git_object* peeled_raw = nullptr;
  if (git_object_peel(&peeled_raw, tag.get(), GIT_OBJECT_COMMIT) != 0) {
    scan.all_on_branch = false;
    return 0;
  }
  git_ptr<git_object> commit(peeled_raw);
  if (!commit_on_branch(scan.repo, scan.tip, *git_object_id(commit.get()))) scan.all_on_branch = false;
  return 0;
}

}  // namespace

bool release_tag_on_release_branch(const std::filesystem::path& repo_path, std::string_view doc_id,
                                   std::string_view message) {
  auto repo = open_repository(repo_path);
  if (!repo) return false;
  auto branch = release_branch(repo->get());
  if (!branch) return false;
  git_object* tip_raw = nullptr;
  if (git_reference_peel(&tip_raw, branch.get(), GIT_OBJECT_COMMIT) != 0) return false;
  git_ptr<git_object> tip(tip_raw);

  TagScan scan{repo->get(), *git_object_id(tip.get()),
               "refs/tags/" + std::string(kReleaseTagPrefix) + std::string(doc_id) + "/", message};
  if (git_tag_foreach(repo->get(), visit_tag, &scan) != 0) return false;
  return scan.found && scan.all_on_branch;
}

}  // namespace tarvo::core
