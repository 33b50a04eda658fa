#pragma once
// Document ids ("POL-007": the type, "-", a number of at least three digits) and version texts
// ("1.10": major and minor, "." separated): the next free id of a type, and the small version
// rules of the lifecycle. Everything but next_document_id is a pure function that never fails.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "content/document/document.hpp"
#include "base/error.hpp"
#include "git/session.hpp"

namespace tarvo::core {

// A number piece of an id or a version: an optional "+", then one or more ASCII digits (leading
// zeros allowed), at most 4294967295. Nothing for anything else ("", "+", "-1", "1a", " 1").
std::optional<std::uint32_t> parse_number_piece(std::string_view text);

// A document type: 2 to 8 upper-case ASCII letters. Anything else is `invalid_path`, since the
// type becomes part of an id, a file name, a branch name and a tag, and only ids of that form
// can be approved and released.
Result<void> check_document_type(std::string_view doc_type);

// The id after the highest number among `ids_in_use` of this type: ids that begin with the type
// and "-" byte for byte and whose rest is a number piece; type "-" 001 when there is none.
// `draft_exists` when the highest number is 4294967295, so no id in use is ever handed out again.
// The type is used as given (check it first).
Result<std::string> next_document_id_among(std::span<const std::string> ids_in_use, std::string_view doc_type);

// The next free id of a type among the documents of the working folder and the local draft
// branches ("wip/<id>"); remote drafts and release tags do not count. Ids are not reserved.
// `invalid_path` (type), `not_in_git_repo`, `git_failed`, `draft_exists` (numbers used up).
Result<std::string> next_document_id(RepoSession& session, std::string_view doc_type);

// (major, minor) for ordering versions: the first two "." pieces as numbers, 0 for a piece that
// is missing or not a number. 1.10 gives (1, 10), later than (1, 9).
struct VersionPair {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  auto operator<=>(const VersionPair&) const = default;
};
VersionPair parse_version_pair(std::string_view version);

// The version after `version`: kind exactly "major" gives major + 1 ".0", any other kind
// major "." minor + 1. An unreadable major counts as 1, an unreadable minor as 0. A part at
// 4294967295 becomes 4294967296 rather than wrap round to 0 (a version that cannot repeat an
// earlier one).
std::string bump_version(std::string_view version, std::string_view kind);

// The version a draft is released under: its own text when the part before the first "." is a
// number of at least 1, else "1.0".
std::string release_version_number(std::string_view version);

// Whether a released or retired document names `doc_id` as the first word of its `supersedes`.
bool is_superseded_by_released(std::span<const DocumentSummary> documents, std::string_view doc_id);

}  // namespace tarvo::core
