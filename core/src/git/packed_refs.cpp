/*
 * Maps the ref file read-only and answers look-ups by scanning its text in place. Opening reads
 * the header line once, which fixes where the entries begin and whether they may be searched by
 * halving. Both look-ups then start from one offset, the lower bound in a sorted file or the first
 * line after the header otherwise, and walk forward line by line. Names handed out point into the
 * mapping, so destroying the object or assigning over it ends their validity, while moving from it
 * keeps them valid.
 */
#include "git/packed_refs.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace tarvo::core {

namespace {

constexpr std::string_view kTraitsHeader = "# pack-refs with:";

std::optional<git_oid> hex_id(std::string_view text) {
  // The length is checked first because the view has no terminator; text after the id is ignored,
  // so a whole entry line can be passed.
  if (text.size() < GIT_OID_HEXSZ) return std::nullopt;
  git_oid id;
  if (git_oid_fromstrn(&id, text.data(), GIT_OID_HEXSZ) != 0) return std::nullopt;
  return id;
}

}  // namespace

Result<PackedRefs> PackedRefs::open(const std::filesystem::path& common) {
  PackedRefs refs;
  const std::filesystem::path file = common / "packed-refs";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // With no mapping and a size of zero, every look-up on this object ends at once.
    if (errno == ENOENT) return refs;
    return fail(CoreErrorCode::git_failed, fmt::format("read {}: {}", file.string(), std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved before the close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    return fail(CoreErrorCode::git_failed, fmt::format("read {}: {}", file.string(), std::strerror(error)));
  }
  // mmap refuses a length of zero, so an empty file is left unmapped and reads like an absent one.
  if (st.st_size > 0) {
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      const int error = errno;
      ::close(fd);
      return fail(CoreErrorCode::git_failed, fmt::format("map {}: {}", file.string(), std::strerror(error)));
    }
    // The mapping outlives the descriptor, which can be closed straight after.
    refs.data_ = static_cast<const char*>(mapped);
    refs.size_ = static_cast<std::size_t>(st.st_size);
  }
  ::close(fd);

  const std::string_view text = refs.text();
  if (text.starts_with(kTraitsHeader)) {
    const std::size_t eol = text.find('\n');
    const std::string_view traits = text.substr(0, eol);
    // The leading space keeps a longer word such as "unsorted" from matching. Without this trait,
    // look-ups scan from the first entry.
    refs.sorted_ = traits.find(" sorted ") != std::string_view::npos || traits.ends_with(" sorted");
    refs.body_ = eol == std::string_view::npos ? text.size() : eol + 1;
  }
  return refs;
}

// Clearing the source's pointer leaves a single owner to unmap; its zero size makes it read as
// empty even though its body offset stays.
PackedRefs::PackedRefs(PackedRefs&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      body_(other.body_),
      sorted_(other.sorted_) {}

PackedRefs& PackedRefs::operator=(PackedRefs&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    body_ = other.body_;
    sorted_ = other.sorted_;
  }
  return *this;
}

PackedRefs::~PackedRefs() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

namespace {

// The line beginning at `at`, without its line feed (or carriage return and line feed).
std::string_view line_at(std::string_view text, std::size_t at) {
  const std::size_t eol = text.find('\n', at);
  std::string_view line = text.substr(at, eol == std::string_view::npos ? std::string_view::npos : eol - at);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::size_t next_line(std::string_view text, std::size_t at) {
  const std::size_t eol = text.find('\n', at);
  // A last line without a line feed yields the text's size, which ends the callers' loops.
  return eol == std::string_view::npos ? text.size() : eol + 1;
}

// The name of an entry line "<id> <name>"; none for a comment, a peeled line or a malformed one.
std::optional<std::string_view> entry_name(std::string_view line) {
  // The length test comes first so that the index after it stays in range; the shortest entry has
  // an id, a space and one character of name.
  if (line.size() < GIT_OID_HEXSZ + 2 || line[GIT_OID_HEXSZ] != ' ' || line.front() == '#' || line.front() == '^') {
    return std::nullopt;
  }
  return line.substr(GIT_OID_HEXSZ + 1);
}

}  // namespace

// With 43-byte lines named a, c and e from offset 0 and the prefix "c", the middle 64 falls in the
// line at 43, so `hi` becomes 43; then 21 falls in the line at 0, so `lo` becomes 43, the result.
std::size_t PackedRefs::lower_bound(std::string_view prefix) const {
  const std::string_view all = text();
  std::size_t lo = body_;
  std::size_t hi = size_;
  // Every entry line beginning before `lo` names something below `prefix`; every one beginning
  // at `hi` or later names something not below it. Both are always line beginnings.
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    std::size_t start = mid == 0 ? 0 : all.rfind('\n', mid - 1);
    start = start == std::string_view::npos ? 0 : (mid == 0 ? 0 : start + 1);
    if (start < lo) start = lo;
    std::size_t entry = start;
    std::optional<std::string_view> name;
    while (entry < hi && !(name = entry_name(line_at(all, entry)))) entry = next_line(all, entry);
    // No entry lies between `start` and `hi`, so the range shrinks to `start`, which is at or
    // before the middle and so guarantees progress.
    if (entry >= hi) {
      hi = start;
    } else if (*name < prefix) {
      lo = next_line(all, entry);
    } else {
      hi = entry;
    }
  }
  // This may be the peeled line of the entry before; callers pass over it because it has no entry
  // name.
  return lo;
}

void PackedRefs::for_each_with_prefix(std::string_view prefix,
                                      const std::function<void(const PackedRef&)>& visit) const {
  const std::string_view all = text();
  std::size_t at = sorted_ ? lower_bound(prefix) : body_;
  while (at < all.size()) {
    const std::size_t line_start = at;
    const std::string_view line = line_at(all, at);
    at = next_line(all, at);
    const auto name = entry_name(line);
    if (!name) continue;
    if (!name->starts_with(prefix)) {
      if (sorted_) break;  // the folder's lines are all together
      continue;
    }
    const auto id = hex_id(line);
    if (!id) continue;
    PackedRef ref{*name, *id, std::nullopt, line_start};
    // `at` is already on the following line, so a peeled id is taken with its entry and then
    // stepped over. If that id is malformed, the entry is still visited, without one.
    if (at < all.size() && all[at] == '^') {
      ref.peeled = hex_id(line_at(all, at).substr(1));
      at = next_line(all, at);
    }
    visit(ref);
  }
}

std::optional<PackedRef> PackedRefs::find(std::string_view name) const {
  const std::string_view all = text();
  std::size_t at = sorted_ ? lower_bound(name) : body_;
  while (at < all.size()) {
    const std::size_t line_start = at;
    const std::string_view line = line_at(all, at);
    at = next_line(all, at);
    const auto entry = entry_name(line);
    if (!entry) continue;
    if (*entry != name) {
      if (sorted_) break;  // the first entry not below the name is not it: there is none
      continue;
    }
    const auto id = hex_id(line);
    // A matching name with an unreadable id ends the search, whereas the prefix walk skips such an
    // entry and goes on.
    if (!id) return std::nullopt;
    PackedRef ref{*entry, *id, std::nullopt, line_start};
    if (at < all.size() && all[at] == '^') ref.peeled = hex_id(line_at(all, at).substr(1));
    return ref;
  }
  return std::nullopt;
}

}  // namespace tarvo::core
