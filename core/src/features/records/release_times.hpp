#pragma once
// When each release tag was signed, kept as derived data in `.git/tarvo/release-times/tags`.
//
// The release activity names every release tag with its signing time, which only the tag
// object's message holds: at thousands of tags, reading and parsing every tag object is most
// of the listing. A tag object never changes, so what it says is a pure function of its id:
// the file holds, per tag object id, its signing time or that it gives none, carries a checksum,
// is written atomically, and is ignored as a whole (and written anew) whenever it does not check
// out. Deleting it changes no answer, only the time.

#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace tarvo::core {

class ReleaseTimes {
 public:
  // The memo as stored; empty when there is none or it does not check out.
  static ReleaseTimes load(git_repository* repo);

  // What an earlier reading of the tag object `tag` found: its signing time, or none when it is
  // no annotated tag or its message gives no time; nothing when it was never read.
  std::optional<std::optional<std::int64_t>> find(const git_oid& tag) const;

  // The signing time the object `tag` gives, from the memo or read from the object (and then
  // remembered). None as well when the object cannot be read; that is not remembered, as the
  // object may arrive later.
  std::optional<std::int64_t> signed_at(git_repository* repo, const git_oid& tag);

  // Stores the memo again, when something was remembered since it was loaded, with the answers
  // for `keep` only (the tags the repository still names). A failure to store is no failure.
  void store(std::span<const git_oid> keep) const;

  std::size_t size() const { return entries_.size(); }

  static std::filesystem::path file_of(git_repository* repo);

 private:
  struct Entry {
    git_oid tag{};
    std::optional<std::int64_t> signed_at;
  };

  std::filesystem::path file_;
  std::vector<Entry> entries_;  // sorted by id when loaded; new ones after
  std::size_t sorted_ = 0;      // how many of `entries_` are the sorted ones
};

}  // namespace tarvo::core
