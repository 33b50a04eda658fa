#pragma once
// Reading `packed-refs` without loading it: the file is mapped, not copied, and when its header
// says it is sorted (git and libgit2 always write it so) the lines of one name or one folder are
// found by binary search, so that a look-up touches a few pages of the file instead of every one.
// After `git gc` the file of a repository of 8,000 documents is over a megabyte, and in a fresh
// process each page of a buffer copied from it costs a page fault.

#include <git2.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::core {

struct PackedRef {
  std::string_view name;          // as stored (valid while the PackedRefs lives)
  git_oid target{};
  std::optional<git_oid> peeled;  // the "^<id>" line after it, when there is one
  std::size_t offset = 0;         // where its line begins in the file: the file's order
};

class PackedRefs {
 public:
  // The `packed-refs` of the git folder `common`; an empty one when the file does not exist.
  // `git_failed` when it exists and cannot be read.
  static Result<PackedRefs> open(const std::filesystem::path& common);

  PackedRefs(PackedRefs&& other) noexcept;
  PackedRefs& operator=(PackedRefs&& other) noexcept;
  PackedRefs(const PackedRefs&) = delete;
  PackedRefs& operator=(const PackedRefs&) = delete;
  ~PackedRefs();

  // Every entry whose name begins with `prefix`, in the file's order. Lines that are no entry
  // (a comment, a malformed line) are passed over.
  void for_each_with_prefix(std::string_view prefix, const std::function<void(const PackedRef&)>& visit) const;

  // The entry named exactly `name`.
  std::optional<PackedRef> find(std::string_view name) const;

  bool sorted() const { return sorted_; }

 private:
  PackedRefs() = default;
  std::string_view text() const { return {data_, size_}; }
  // The offset of the first entry line whose name is not below `prefix` in byte order (sorted
  // files only).
  std::size_t lower_bound(std::string_view prefix) const;

  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t body_ = 0;  // where the lines after the header begin
  bool sorted_ = false;
};

}  // namespace tarvo::core
