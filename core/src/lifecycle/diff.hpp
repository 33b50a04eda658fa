#pragma once
// The diff of a draft against its released text: what reviewers see before they approve.
// Reads only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/session.hpp"

namespace tarvo::core {

enum class DiffLineKind : std::uint8_t { add, del, context };

// "add", "del" or "context".
std::string_view diff_line_kind_text(DiffLineKind kind);

// One line of a hunk. JSON keys `kind` (as diff_line_kind_text), `text`.
struct DiffLine {
  DiffLineKind kind = DiffLineKind::context;
  std::string text;  // without its line break

  bool operator==(const DiffLine&) const = default;
};

// JSON keys in field order.
struct DocumentDiff {
  std::vector<DiffLine> body;                // the lines of all hunks, in order, nothing between hunks
  std::vector<std::string> clauses_added;    // in the draft's `addresses`, not in the released ones
  std::vector<std::string> clauses_removed;  // in the released `addresses`, no longer in the draft's
  std::uint32_t guidance = 0;                // guidance leftovers in the draft body
  std::optional<std::string> retires;        // the draft's `retired_reason`

  bool operator==(const DocumentDiff&) const = default;
};

// The draft file on disk against the same file on the main branch's tip (`main`, else
// `master`, else HEAD): body lines with three lines of context, as git's default patch gives
// them, and the clause changes of the heads. A document with no released version diffs
// against an empty text. Errors: `git_failed`; `not_in_git_repo` (bare repository);
// `invalid_path` (the draft path lies outside the working folder; the detail is the path);
// `read_failed`; `frontmatter_invalid`.
Result<DocumentDiff> diff_draft(RepoSession& session, const std::filesystem::path& draft_path);

}  // namespace tarvo::core
