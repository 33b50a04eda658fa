#pragma once
// The texts the search reads of the local drafts, kept as derived data: one file,
// `.git/tarvo/search/draft-texts`, holding for each draft the tip commit it was read at, the
// document's id and its text. A text is a pure function of those two (commits never change), so
// a draft whose tip did not move is read from the file instead of from the pack, where its blob
// sits at the end of a delta chain. The file always holds exactly the drafts of the last search:
// it is written anew whenever a draft moved, came or went. Internal to the search module.

#include <git2.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::core {

// A text larger than this is read from the repository every time rather than copied into the file.
inline constexpr std::size_t kMaxRememberedDraftText = 1 << 20;

struct DraftText {
  git_oid tip{};
  std::string_view doc_id;
  std::string_view text;
};

class DraftTextMemo {
 public:
  DraftTextMemo() = default;
  // The entries are views of the file's bytes: a copy would view the original's. A move keeps
  // them in place, since a file holding any entry is far longer than a string keeps inline.
  DraftTextMemo(const DraftTextMemo&) = delete;
  DraftTextMemo& operator=(const DraftTextMemo&) = delete;
  DraftTextMemo(DraftTextMemo&&) = default;
  DraftTextMemo& operator=(DraftTextMemo&&) = default;

  // The file's entries when it checks out; none (every text read anew) when it is missing,
  // damaged or was written differently.
  static DraftTextMemo load(git_repository* repo);

  // The text stored for the draft `doc_id` at `tip`; none when the file holds no such entry.
  std::optional<std::string_view> find(const git_oid& tip, std::string_view doc_id) const;

  // Writes `texts` (in their order) as the file, atomically, unless it holds exactly them already.
  // Failures are left unreported: the file only saves time.
  void store(git_repository* repo, std::span<const DraftText> texts) const;

  static std::filesystem::path file_of(git_repository* repo);

 private:
  struct Entry {
    git_oid tip{};
    std::string_view doc_id;
    std::string_view text;
  };
  std::string bytes_;
  std::vector<Entry> entries_;
};

}  // namespace tarvo::core
