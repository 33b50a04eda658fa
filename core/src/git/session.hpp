#pragma once
// One command's repository: opened once, on first use, and released with the session at the
// end of the call. Nothing is kept between calls; a session is used by one thread at a time (a
// command may hand it to a blocking step while it waits for that step).
//
// The layers above keep what they read once per command in the session as well (the released
// roster, the company settings): `once<T>` runs a reader on first use and hands every later
// caller the same result, its error included.

#include <git2.h>

#include <any>
#include <cstdint>
#include <filesystem>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "base/error.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"

namespace tarvo::core {

class RepoSession {
 public:
  // `path`: any path inside the repository, a document file's included.
  explicit RepoSession(std::filesystem::path path) : path_(std::move(path)) {}
  RepoSession(const RepoSession&) = delete;
  RepoSession& operator=(const RepoSession&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The repository found from `discovery_start(path)`, borrowed for the session's life;
  // `not_in_git_repo` (the same answer on every later call).
  Result<git_repository*> repository();

  // The working folder's root without a trailing separator; `not_in_git_repo` when there is
  // no repository or it is bare.
  Result<std::filesystem::path> root();

  // Where HEAD stands now (read anew on every call: a command may move it).
  Result<RepoInfo> head();

  // How often this session opened its repository: 0 or 1.
  std::uint32_t opens() const { return opens_; }

  // The result of `read()` (a Result<T>) on first use, the stored one afterwards. One slot per T.
  template <typename T, typename Read>
  Result<T> once(Read&& read) {
    auto [slot, fresh] = values_.try_emplace(std::type_index(typeid(T)));
    if (fresh) slot->second = Result<T>(std::forward<Read>(read)());
    return std::any_cast<const Result<T>&>(slot->second);
  }

 private:
  std::filesystem::path path_;
  std::optional<Result<git_ptr<git_repository>>> repo_;
  std::uint32_t opens_ = 0;
  std::unordered_map<std::type_index, std::any> values_;
};

}  // namespace tarvo::core
