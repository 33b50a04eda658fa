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

// A blob's bytes, as they are (valid while the blob lives).
std::string_view blob_bytes(const git_blob* blob);

// A blob's text: nothing when its bytes are not well-formed UTF-8.
std::optional<std::string> blob_text(const git_blob* blob);

}  // namespace tarvo::core
