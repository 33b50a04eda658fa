#pragma once
// A review comment's own signature: its author's device key over the comment's own words, so
// a listing can tell a comment its author wrote from one that merely names them.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "content/comment/comment.hpp"
#include "trust/roster/roster.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

inline constexpr std::string_view kCommentNamespace = "tarvo.comment.v1";

// The signed bytes: the compact JSON array of doc id, doc version (or null), kind, text, author
// and created, in that order. Triage fields are not part of it: anyone may triage.
std::string comment_payload(const StoredComment& comment);

// The armoured signature of the comment's payload by `key`.
Result<std::string> sign_comment(const StoredComment& comment, const DeviceKey& key);

// Whether the comment carries a signature of its payload made by a key that `roster` gives to
// an entry named as the comment's author.
bool comment_signed_by_author(const StoredComment& comment, const Roster& roster);

}  // namespace tarvo::core
