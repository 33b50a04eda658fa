#include "features/remote/remote_errors.hpp"

#include <array>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

namespace tarvo::core {

std::string_view git_code_name(int code) {
  static constexpr std::array<std::pair<int, std::string_view>, 28> kNames{{
      {-1, "GenericError"}, {-3, "NotFound"}, {-4, "Exists"}, {-5, "Ambiguous"}, {-6, "BufSize"},
      {-7, "User"}, {-8, "BareRepo"}, {-9, "UnbornBranch"}, {-10, "Unmerged"}, {-11, "NotFastForward"},
      {-12, "InvalidSpec"}, {-13, "Conflict"}, {-14, "Locked"}, {-15, "Modified"}, {-16, "Auth"},
      {-17, "Certificate"}, {-18, "Applied"}, {-19, "Peel"}, {-20, "Eof"}, {-21, "Invalid"},
      {-22, "Uncommitted"}, {-23, "Directory"}, {-24, "MergeConflict"}, {-33, "HashsumMismatch"},
      {-34, "IndexDirty"}, {-35, "ApplyFail"}, {-36, "Owner"}, {-37, "Timeout"},
  }};
  for (const auto& [value, name] : kNames) {
    if (value == code) return name;
  }
  return "GenericError";
}

std::string_view git_class_name(int klass) {
  static constexpr std::array<std::string_view, 35> kNames{
      "None", "NoMemory", "Os", "Invalid", "Reference", "Zlib", "Repository", "Config", "Regex",
      "Odb", "Index", "Object", "Net", "Tag", "Tree", "Indexer", "Ssl", "Submodule", "Thread",
      "Stash", "Checkout", "FetchHead", "Merge", "Ssh", "Filter", "Revert", "Callback", "CherryPick",
      "Describe", "Rebase", "Filesystem", "Patch", "Worktree", "Sha1", "Http"};
  if (klass < 0 || static_cast<std::size_t>(klass) >= kNames.size()) return "None";
  return kNames[static_cast<std::size_t>(klass)];
}

Error map_remote_error(std::string_view operation, const GitFailure& failure) {
  const std::string line = fmt::format("[tarvo] remote {} failed: code={} class={} msg={}\n", operation,
                                       git_code_name(failure.code), git_class_name(failure.klass), failure.message);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  CoreErrorCode code = CoreErrorCode::remote_unreachable;
  if (failure.code == GIT_EAUTH) code = CoreErrorCode::remote_auth;
  else if (operation == "push") code = CoreErrorCode::remote_push_failed;
  return Error(code, failure.message);
}

std::string short_ref_name(std::string_view name) {
  if (name.starts_with("refs/heads/")) return std::string(name.substr(11));
  if (name.starts_with("refs/tags/")) return std::string(name.substr(10));
  return std::string(name);
}

}  // namespace tarvo::core
