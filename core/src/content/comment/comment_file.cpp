// The comment file's text and name.

#include <algorithm>
#include <array>

#include "content/comment/comment.hpp"
#include "base/json.hpp"
#include "base/sha.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace {

constexpr std::array<std::string_view, 4> kKinds = {"comment", "question", "suggestion", "outdated"};
constexpr std::array<std::string_view, 4> kStatuses = {"open", "adopted", "resolved", "promoted"};

bool one_of(const auto& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// An absent value becomes an explicit null, so its key still stands in the file.
OrderedJson optional_text(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Absent optional texts pass. A new text field must be added here as well, or its bytes reach the
// JSON unchecked.
bool all_utf8(const StoredComment& c) {
  auto ok = [](const std::optional<std::string>& v) { return !v || is_valid_utf8(*v); };
  return is_valid_utf8(c.doc_id) && ok(c.doc_version) && is_valid_utf8(c.kind) && is_valid_utf8(c.text) &&
         is_valid_utf8(c.author) && is_valid_utf8(c.created) && is_valid_utf8(c.status) && ok(c.resolved_by) &&
         ok(c.resolved_on) && ok(c.resolution_note) && ok(c.resolution_ref) && ok(c.signature);
}

}  // namespace

// The values are matched to the entry's fields by position, and nearly all are strings, so a
// swapped pair would still compile: keep this order in step with CommentEntry. The entry starts as
// unproven, with no author e-mail.
CommentEntry comment_entry(std::string file, StoredComment comment) {
  return CommentEntry{std::move(file),
                      std::move(comment.doc_id),
                      std::move(comment.doc_version),
                      std::move(comment.kind),
                      std::move(comment.text),
                      std::move(comment.author),
                      std::move(comment.created),
                      std::move(comment.status),
                      std::move(comment.resolved_by),
                      std::move(comment.resolved_on),
                      std::move(comment.resolution_note),
                      std::move(comment.resolution_ref),
                      false};
}

// parse_stored_comment takes any string as kind or status, so a record read from a file can hold
// words these two checks refuse.
bool is_comment_kind(std::string_view kind) { return one_of(kKinds, kind); }
bool is_comment_status(std::string_view status) { return one_of(kStatuses, status); }

std::string comment_file_name(std::string_view created, std::string_view author, std::string_view trimmed_text) {
  std::string named(author);
  // The line feed keeps author and text apart: without it, "ab" with "c" and "a" with "bc" would
  // hash alike.
  named.push_back('\n');
  named.append(trimmed_text);
  const auto digest = sha256(named);
  // The day is not part of the hash: the same words by the same author on another day get the same
  // digits and differ only in the prefix.
  return std::string(created) + "-" + hex_lower(std::span<const unsigned char>(digest.data(), 8)) + ".json";
}

Result<std::string> serialize_stored_comment(const StoredComment& comment) {
  if (!all_utf8(comment)) return fail(CoreErrorCode::release_invalid, "comment: a text is not valid UTF-8");
  // The order of these assignments is the order of the keys in the file.
  OrderedJson out = OrderedJson::object();
  out["schema"] = comment.schema;
  out["doc_id"] = comment.doc_id;
  out["doc_version"] = optional_text(comment.doc_version);
  out["kind"] = comment.kind;
  out["text"] = comment.text;
  out["author"] = comment.author;
  out["created"] = comment.created;
  out["status"] = comment.status;
  out["resolved_by"] = optional_text(comment.resolved_by);
  out["resolved_on"] = optional_text(comment.resolved_on);
  out["resolution_note"] = optional_text(comment.resolution_note);
  out["resolution_ref"] = optional_text(comment.resolution_ref);
  // Unlike the optional texts above, a missing signature leaves no key at all, so an unsigned
  // comment has exactly twelve.
  if (comment.signature) out["signature"] = *comment.signature;
  return json_pretty(out);
}

}  // namespace tarvo::core
