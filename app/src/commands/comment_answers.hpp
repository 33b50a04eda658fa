#pragma once
// Serialiser of the review-comment record answered by the comment commands. Found by
// argument-dependent lookup through the JsonWriter argument.

#include "content/comment/comment.hpp"
#include "frame/json_writer.hpp"

namespace tarvo::app {

// file, doc_id, doc_version, kind, text, author, created, status, resolved_by, resolved_on,
// resolution_note, resolution_ref.
void write_json(JsonWriter& w, const core::CommentEntry& entry);

}  // namespace tarvo::app
