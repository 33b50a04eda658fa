#include "features/records/release_times.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/counted_fields.hpp"
#include "base/text.hpp"
#include "git/derived_files.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "trust/signing/release_record.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

// The file, line by line:
//   tarvo release times 1
//   <tag object id, 40 hex digits> <signing time in seconds, or "-" for none>   by id
//   sum <checksum_of every byte before this line>
// The number in the first line changes whenever a tag is read differently.
constexpr std::string_view kHeader = "tarvo release times 1\n";

bool id_less(const git_oid& a, const git_oid& b) { return git_oid_cmp(&a, &b) < 0; }

// One entry line without its line feed; none when it is malformed.
template <typename Entry>
std::optional<Entry> parse_entry(std::string_view line) {
  if (line.size() < GIT_OID_HEXSZ + 2 || line[GIT_OID_HEXSZ] != ' ') return std::nullopt;
  const auto id = oid_from_text(line.substr(0, GIT_OID_HEXSZ));
  // Only the lower-case spelling the file is written in: anything else was not written here.
  if (!id || oid_text(*id) != line.substr(0, GIT_OID_HEXSZ)) return std::nullopt;
  const std::string_view value = line.substr(GIT_OID_HEXSZ + 1);
  Entry entry{*id, std::nullopt};
  if (value == "-") return entry;
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (error != std::errc() || end != value.data() + value.size() || fmt::format("{}", seconds) != value) {
    return std::nullopt;
  }
  entry.signed_at = seconds;
  return entry;
}

}  // namespace

fs::path ReleaseTimes::file_of(git_repository* repo) {
  const fs::path folder = derived_folder(repo, "release-times");
  return folder.empty() ? folder : folder / "tags";
}

ReleaseTimes ReleaseTimes::load(git_repository* repo) {
  ReleaseTimes memo;
  memo.file_ = file_of(repo);
  if (memo.file_.empty()) return memo;
  const auto body = read_derived_body(memo.file_, kHeader);
  if (!body) return memo;
  std::string_view rest = *body;
  std::vector<Entry> entries;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return memo;
    const auto entry = parse_entry<Entry>(rest.substr(0, end));
    // Sorted and without repeats, as written; anything else does not check out.
    if (!entry || (!entries.empty() && !id_less(entries.back().tag, entry->tag))) return memo;
    entries.push_back(*entry);
    rest.remove_prefix(end + 1);
  }
  memo.entries_ = std::move(entries);
  memo.sorted_ = memo.entries_.size();
  return memo;
}

std::optional<std::optional<std::int64_t>> ReleaseTimes::find(const git_oid& tag) const {
  const auto sorted_end = entries_.begin() + static_cast<std::ptrdiff_t>(sorted_);
  const auto at = std::lower_bound(entries_.begin(), sorted_end, tag,
                                   [](const Entry& entry, const git_oid& id) { return id_less(entry.tag, id); });
  if (at != sorted_end && git_oid_equal(&at->tag, &tag)) return at->signed_at;
  for (auto it = sorted_end; it != entries_.end(); ++it)
    if (git_oid_equal(&it->tag, &tag)) return it->signed_at;
  return std::nullopt;
}

std::optional<std::int64_t> ReleaseTimes::signed_at(git_repository* repo, const git_oid& tag) {
  if (auto known = find(tag)) return *known;
  const git_ptr<git_object> object = git_find(git_object_lookup, repo, &tag, GIT_OBJECT_ANY);
  if (!object) return std::nullopt;  // not (yet) in the object database: nothing to remember
  std::optional<std::int64_t> at;
  if (git_object_type(object.get()) == GIT_OBJECT_TAG) {
    const char* message = git_tag_message(reinterpret_cast<const git_tag*>(object.get()));
    if (message != nullptr && is_valid_utf8(message)) at = release_signed_at(message);
  }
  entries_.push_back({tag, at});
  return at;
}

void ReleaseTimes::store(std::span<const git_oid> keep) const {
  if (file_.empty() || entries_.size() == sorted_) return;
  std::vector<git_oid> wanted(keep.begin(), keep.end());
  std::ranges::sort(wanted, id_less);
  std::vector<Entry> entries;
  for (const Entry& entry : entries_) {
    if (std::ranges::binary_search(wanted, entry.tag, id_less)) entries.push_back(entry);
  }
  std::ranges::sort(entries, id_less, &Entry::tag);
  const auto repeated = std::ranges::unique(entries, [](const Entry& a, const Entry& b) {
    return git_oid_equal(&a.tag, &b.tag);
  });
  entries.erase(repeated.begin(), repeated.end());
  std::string text(kHeader);
  text.reserve(kHeader.size() + entries.size() * 56 + 70);
  for (const Entry& entry : entries) {
    text += oid_text(entry.tag);
    text += entry.signed_at ? fmt::format(" {}\n", *entry.signed_at) : std::string(" -\n");
  }
  close_with_sum(text);
  (void)write_derived_file(file_, text);
}

}  // namespace tarvo::core
