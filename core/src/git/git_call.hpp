#pragma once
// What every libgit2 call site shares: the failure of a git operation, the out-pointer calls that
// hand back an owned handle, and a blob's bytes as text.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "git/git_ptr.hpp"

namespace tarvo::core {

// A git_failed error: what was attempted, and libgit2's last message of this thread.
std::unexpected<Error> git_failure(std::string_view what);

// Calls a libgit2 function of the form `int call(T** out, ...)` and owns what it hands back;
// a failure names `what`.
//   auto tree = TRY(git_out("base tree", git_commit_tree, commit));
template <typename T, typename... Params, typename... Args>
Result<git_ptr<T>> git_out(std::string_view what, int (*call)(T**, Params...), Args&&... args) {
  T* raw = nullptr;
  if (call(&raw, std::forward<Args>(args)...) != 0) return git_failure(what);
  return git_ptr<T>(raw);
}

// The same for a look-up whose failure only means "not there": null then.
template <typename T, typename... Params, typename... Args>
git_ptr<T> git_find(int (*call)(T**, Params...), Args&&... args) {
  T* raw = nullptr;
  if (call(&raw, std::forward<Args>(args)...) != 0) return nullptr;
  return git_ptr<T>(raw);
}

// The same, keeping libgit2's return code for a caller that tells its cases apart
// (GIT_ENOTFOUND, GIT_EMODIFIED); the handle is null unless the code is 0.
template <typename T>
struct GitOutcome {
  int code = 0;
  git_ptr<T> value;
};

template <typename T, typename... Params, typename... Args>
GitOutcome<T> git_out_code(int (*call)(T**, Params...), Args&&... args) {
  T* raw = nullptr;
  const int code = call(&raw, std::forward<Args>(args)...);
  if (code != 0) return {code, nullptr};
  return {0, git_ptr<T>(raw)};
}

// Points the reference `name` at `id` as git_reference_create_matching does (replacing it when
// `force`, and then only while it still names `current` when that is given); libgit2's code.
int set_reference_matching(git_repository* repo, const char* name, const git_oid& id, bool force,
                           const git_oid* current, const char* log_message);

// Deletes the reference `name` while it still names `expected`; GIT_EMODIFIED when it names
// something else, libgit2's code otherwise.
int delete_reference_at(git_repository* repo, const char* name, const git_oid& expected);

// Points HEAD at the branch `branch` ("refs/heads/…") as git_repository_set_head does; libgit2's code.
int set_head_to_branch(git_repository* repo, const char* branch);

// A blob's bytes, as they are (valid while the blob lives).
std::string_view blob_bytes(const git_blob* blob);

// A blob's text: nothing when its bytes are not well-formed UTF-8.
std::optional<std::string> blob_text(const git_blob* blob);

}  // namespace tarvo::core
