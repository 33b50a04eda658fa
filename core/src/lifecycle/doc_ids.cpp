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

// The doc_ids of the working folder's documents (as its listing reads them) that can count
// for the next id of `doc_type`. A file named "<doc id>.md" counts by its name and is not read:
// every document is written under its id's name, and reading thousands of them for one new
// id would make creating a document grow with the repository. Any other file is read, and
// only a head that may hold such an id is parsed.
Result<std::vector<std::string>> worktree_ids_of_type(RepoSession& session, std::string_view doc_type) {
  const auto root = TRY(session.root());
  std::error_code ec;
  std::filesystem::path canonical_root = std::filesystem::canonical(root, ec);
  if (ec) canonical_root = root;
  const std::string prefix = fmt::format("{}-", doc_type);
  std::vector<std::string> ids;
  for (const std::filesystem::path& file : worktree_markdown_files(root, canonical_root)) {
    const std::string stem = file.stem().string();
    if (is_document_id(stem)) {
      if (stem.starts_with(prefix)) ids.push_back(stem);
      continue;
    }
    auto text = read_file_bytes(file);
    if (!text || !may_hold_id_with_prefix(*text, prefix) || !is_valid_utf8(*text)) continue;
    auto document = parse_document(*text);
    if (document && document->meta.doc_id) ids.push_back(std::move(*document->meta.doc_id));
  }
  return ids;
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
  std::string prefix = fmt::format("{}-", doc_type);
  std::optional<std::uint32_t> highest;
  for (const std::string& id : ids_in_use) {
    if (!id.starts_with(prefix)) continue;
    auto number = parse_number_piece(std::string_view(id).substr(prefix.size()));
    if (number && (!highest || *number > *highest)) highest = number;
  }
  if (highest == kMaxNumber) {
    return fail(CoreErrorCode::draft_exists, fmt::format("every number of type {} is taken", doc_type));
  }
  std::uint32_t next = highest ? *highest + 1 : 1;
  return fmt::format("{}{:03}", prefix, next);
}

Result<std::string> next_document_id(const std::filesystem::path& repo_path, std::string_view doc_type) {
  RepoSession session(repo_path);
  return next_document_id(session, doc_type);
}

Result<std::string> next_document_id(RepoSession& session, std::string_view doc_type) {
  TRY_VOID(check_document_type(doc_type));
  std::vector<std::string> ids = TRY(worktree_ids_of_type(session, doc_type));

  auto repo = session.repository();
  if (!repo) return fail(CoreErrorCode::git_failed, repo.error().detail);
  for (DraftBranch& draft : TRY(list_local_draft_branches(*repo))) ids.push_back(std::move(draft.doc_id));
  return next_document_id_among(ids, doc_type);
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
