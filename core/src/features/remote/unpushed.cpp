#include "features/remote/unpushed.hpp"

#include <algorithm>
#include <string_view>

#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"

namespace tarvo::core {
namespace {

constexpr std::string_view kOriginRefs = "refs/remotes/origin/";
constexpr std::string_view kLocalRefs = "refs/heads/";

std::string subject_of(const git_commit* commit) {
  const char* summary = git_commit_summary(const_cast<git_commit*>(commit));
  return summary == nullptr ? std::string() : std::string(summary);
}

}  // namespace

Result<std::vector<UnpushedCommit>> unpushed_commits(const std::filesystem::path& repo_path) {
  auto repo = TRY(open_repository(repo_path));
  std::vector<std::pair<std::string, git_oid>> branches;
  std::vector<git_oid> remote_tips;
  auto refs = TRY(git_out("list references", git_reference_iterator_new, repo.get()));
  for (;;) {
    auto next = git_out_code(git_reference_next, refs.get());
    if (next.code == GIT_ITEROVER) break;
    if (next.code != 0) return git_failure("list references");
    const git_ptr<git_reference>& ref = next.value;
    const std::string_view name = git_reference_name(ref.get());
    const git_oid* target = git_reference_target(ref.get());
    if (target == nullptr) continue;  // symbolic: origin/HEAD
    if (name.starts_with(kOriginRefs)) {
      remote_tips.push_back(*target);
    } else if (name.starts_with(kLocalRefs)) {
      branches.emplace_back(std::string(name.substr(kLocalRefs.size())), *target);
    }
  }
  std::sort(branches.begin(), branches.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<UnpushedCommit> out;
  for (const auto& [branch, tip] : branches) {
    auto walk = TRY(git_out("walk history", git_revwalk_new, repo.get()));
    git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    if (git_revwalk_push(walk.get(), &tip) != 0) return git_failure("walk history");
    for (const git_oid& hidden : remote_tips) {
      if (git_revwalk_hide(walk.get(), &hidden) != 0) return git_failure("walk history");
    }
    git_oid id;
    while (git_revwalk_next(&id, walk.get()) == 0) {
      auto commit = TRY(git_out("read commit", git_commit_lookup, repo.get(), &id));
      char hex[GIT_OID_HEXSZ + 1] = {};
      git_oid_tostr(hex, sizeof hex, &id);
      out.push_back(UnpushedCommit{branch, hex, subject_of(commit.get())});
    }
  }
  return out;
}

}  // namespace tarvo::core
