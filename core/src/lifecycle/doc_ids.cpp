#include "lifecycle/doc_ids.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "content/document/document.hpp"
#include "content/document/walk.hpp"
#include "content/frontmatter/reader.hpp"
#include "git/repository.hpp"
#include "lifecycle/drafts_list.hpp"
#include "base/text.hpp"
#include "base/fs.hpp"

namespace tarvo::core {

namespace {

constexpr std::uint32_t kMaxNumber = 4'294'967'295u;

bool is_upper_ascii_letter(char c) { return c >= 'A' && c <= 'Z'; }

// The first two "." pieces; the second is empty when there is none.
struct VersionPieces {
  std::string_view major;
  std::optional<std::string_view> minor;
};

VersionPieces version_pieces(std::string_view version) {
  std::size_t dot = version.find('.');
  if (dot == std::string_view::npos) return {version, std::nullopt};
  std::string_view rest = version.substr(dot + 1);
  return {version.substr(0, dot), rest.substr(0, rest.find('.'))};
}

std::uint32_t number_or(std::optional<std::string_view> piece, std::uint32_t fallback) {
  if (!piece) return fallback;
  return parse_number_piece(*piece).value_or(fallback);
}

// Whether a document's text can hold a doc_id that begins with `prefix`. Only an escape in a
// double-quoted value ("\x50OL-1") can spell a text that the head does not hold as it is, so a
// head with neither the prefix nor a backslash holds no such id, whatever else it says; and
// without a head there is no doc_id at all.
bool may_hold_id_with_prefix(std::string_view text, std::string_view prefix) {
  const auto found = find_front_matter(text);
  if (!found) return false;
  return found->head.find(prefix) != std::string_view::npos || found->head.find('\\') != std::string_view::npos;
}

// The highest number of the type among the ids in use seen so far: ids that begin with the
// prefix byte for byte and whose rest is a number piece.
class HighestNumber {
 public:
  explicit HighestNumber(std::string_view doc_type) : prefix_(fmt::format("{}-", doc_type)) {}

  const std::string& prefix() const { return prefix_; }
  std::optional<std::uint32_t> highest() const { return highest_; }

  void note(std::string_view id) {
    if (!id.starts_with(prefix_)) return;
    const auto number = parse_number_piece(id.substr(prefix_.size()));
    if (number && (!highest_ || *number > *highest_)) highest_ = number;
  }

 private:
  std::string prefix_;
  std::optional<std::uint32_t> highest_;
};

// Notes the doc_ids of the working folder's documents (as its listing reads them) that can
// count for the next id. A file named "<doc id>.md" counts by its name and is not read:
// every document is written under its id's name, and reading thousands of them for one new
// id would make creating a document grow with the repository. Its name is read where the
// folder listing holds it, so such a file costs no path either. Any other file is read, and
// only a head that may hold an id of the type is parsed.
Result<void> note_worktree_ids(RepoSession& session, HighestNumber& numbers) {
  const auto root = TRY(session.root());
  std::error_code ec;
  std::filesystem::path canonical_root = std::filesystem::canonical(root, ec);
  if (ec) canonical_root = root;
  visit_worktree_markdown_files(root, canonical_root, [&](const std::filesystem::path& folder, std::string_view name) {
    // A Markdown file's name has its extension after a last "." that is not its first byte.
    const std::string_view stem = name.substr(0, name.rfind('.'));
    if (is_document_id(stem)) {
      numbers.note(stem);
      return;
    }
    auto text = read_file_bytes(folder / name);
    if (!text || !may_hold_id_with_prefix(*text, numbers.prefix()) || !is_valid_utf8(*text)) return;
    auto document = parse_document(*text);
    if (document && document->meta.doc_id) numbers.note(*document->meta.doc_id);
  });
  return {};
}

// The id after the highest number, type "-" 001 when there is none; `draft_exists` when the
// numbers are used up, so no id in use is ever handed out again.
Result<std::string> id_after(const HighestNumber& numbers, std::string_view doc_type) {
  const std::optional<std::uint32_t> highest = numbers.highest();
  if (highest == kMaxNumber) {
    return fail(CoreErrorCode::draft_exists, fmt::format("every number of type {} is taken", doc_type));
  }
  return fmt::format("{}{:03}", numbers.prefix(), highest ? *highest + 1 : 1);
}

}  // namespace

std::optional<std::uint32_t> parse_number_piece(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > kMaxNumber) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

Result<void> check_document_type(std::string_view doc_type) {
  // Upper case only: approval and release take only ids of that form (the id becomes an
  // approval folder and a tag), so every command that takes a type follows the one rule.
  if (doc_type.size() < 2 || doc_type.size() > 8 || !std::ranges::all_of(doc_type, is_upper_ascii_letter)) {
    return fail(CoreErrorCode::invalid_path, "a document type is 2 to 8 upper-case ASCII letters");
  }
  return {};
}

Result<std::string> next_document_id_among(std::span<const std::string> ids_in_use, std::string_view doc_type) {
  HighestNumber numbers(doc_type);
  for (const std::string& id : ids_in_use) numbers.note(id);
  return id_after(numbers, doc_type);
}

Result<std::string> next_document_id(RepoSession& session, std::string_view doc_type) {
  TRY(check_document_type(doc_type));
  HighestNumber numbers(doc_type);
  TRY(note_worktree_ids(session, numbers));

  auto repo = session.repository();
  if (!repo) return fail(CoreErrorCode::git_failed, repo.error().detail);
  for (const DraftBranch& draft : TRY(list_local_draft_branches(*repo))) numbers.note(draft.doc_id);
  return id_after(numbers, doc_type);
}

VersionPair parse_version_pair(std::string_view version) {
  VersionPieces pieces = version_pieces(version);
  return {number_or(pieces.major, 0), number_or(pieces.minor, 0)};
}

std::string bump_version(std::string_view version, std::string_view kind) {
  VersionPieces pieces = version_pieces(version);
  // 64 bits, so that a part at the top of the 32-bit range does not wrap round.
  std::uint64_t major = number_or(pieces.major, 1);
  std::uint64_t minor = number_or(pieces.minor, 0);
  if (kind == "major") return fmt::format("{}.0", major + 1);
  return fmt::format("{}.{}", major, minor + 1);
}

std::string release_version_number(std::string_view version) {
  auto major = parse_number_piece(version.substr(0, version.find('.')));
  if (major && *major >= 1) return std::string(version);
  return "1.0";
}

bool is_superseded_by_released(std::span<const DocumentSummary> documents, std::string_view doc_id) {
  for (const DocumentSummary& document : documents) {
    if (document.status != "released" && document.status != "retired") continue;
    if (!document.supersedes) continue;
    std::vector<std::string_view> words = split_unicode_whitespace(*document.supersedes);
    if (!words.empty() && words.front() == doc_id) return true;
  }
  return false;
}

}  // namespace tarvo::core
