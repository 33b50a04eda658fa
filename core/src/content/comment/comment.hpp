#pragma once
// Review comments: the comment record as it is stored, one JSON file per comment, and the
// entry the commands answer.
//
// A comment lies in .tarvo/comments/<doc id>/<created>-<16 hex digits>.json. The digits are
// the first 8 bytes of the SHA-256 of the author name, a line feed and the trimmed text, so
// two devices that store the same comment by the same author on the same day make the same
// file, and sync merges them as one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::core {

// The folder below the working-folder root that holds one folder of comments per document.
inline constexpr std::string_view kCommentsFolder = ".tarvo/comments";

// No genuine comment comes near this many bytes; a larger file is refused unread.
inline constexpr std::size_t kCommentFileLimit = 256 * 1024;

// One review comment, one file. Fields in the order they are written.
struct StoredComment {
  std::uint32_t schema = 1;
  std::string doc_id;
  std::optional<std::string> doc_version;  // the document's version when the comment was made
  std::string kind;                        // comment, question, suggestion, outdated
  std::string text;                        // trimmed
  std::string author;
  std::string created;                     // as the front end gave it ("YYYY-MM-DD")
  std::string status = "open";             // open, adopted, resolved, promoted
  std::optional<std::string> resolved_by;
  std::optional<std::string> resolved_on;
  std::optional<std::string> resolution_note;
  std::optional<std::string> resolution_ref;
  // The author's armoured SSH signature of the comment's own words (comment_payload), written
  // after the twelve fields when present; triage keeps it unchanged.
  std::optional<std::string> signature;

  bool operator==(const StoredComment&) const = default;
};

// A comment as the commands answer it: the file's path relative to the working folder ("/"
// separators), every stored field but `schema` and `signature`, and whether the author is proven.
struct CommentEntry {
  std::string file;
  std::string doc_id;
  std::optional<std::string> doc_version;
  std::string kind;
  std::string text;
  std::string author;
  std::string created;
  std::string status;
  std::optional<std::string> resolved_by;
  std::optional<std::string> resolved_on;
  std::optional<std::string> resolution_note;
  std::optional<std::string> resolution_ref;
  // Whether `author` is proven: the comment's signature verifies with a key of the trusted
  // roster, the entry holding that key carries this name, and its words stand so on the main
  // branch as far as its signed chain holds. A comment that is not proven names its author only
  // as a claim.
  bool author_verified = false;
  // The e-mail of the roster entry that proves the author, when it has one: a name alone does
  // not tell two people apart. None for a comment that is not proven.
  std::optional<std::string> author_email = std::nullopt;

  bool operator==(const CommentEntry&) const = default;
};

CommentEntry comment_entry(std::string file, StoredComment comment);

// Exactly one of "comment", "question", "suggestion", "outdated", byte for byte.
bool is_comment_kind(std::string_view kind);
// Exactly one of "open", "adopted", "resolved", "promoted", byte for byte.
bool is_comment_status(std::string_view status);

// "<created>-<16 hex digits>.json"; the caller has checked that `created` is fit for a name.
std::string comment_file_name(std::string_view created, std::string_view author, std::string_view trimmed_text);

// The file text: the twelve keys in order, each on its own line indented by two spaces,
// absent values as null, no line feed after the closing brace. A text that is not valid
// UTF-8 is `release_invalid`: replacing bytes would change what was written and what the
// file name was computed from.
Result<std::string> serialize_stored_comment(const StoredComment& comment);

// Reads a comment file's bytes: one JSON object (keys in any order, unknown keys skipped, a
// known key given twice refused, `schema` 1 and `status` "open" when missing) or an array of
// the twelve values in order, which may end after `created`. Values are checked for their
// type only. Every refusal is `release_invalid` with the reason in the detail.
Result<StoredComment> parse_stored_comment(std::string_view bytes);

}  // namespace tarvo::core
