#pragma once
// The draft heads recorded by the release tags of a few documents.

#include <span>
#include <string>
#include <vector>

#include <git2.h>

#include "base/error.hpp"

namespace tarvo::core {

// released_draft_heads, read from the release tags of the given documents only (each id once,
// in the order given): what hiding the stale copies of those documents' drafts needs, without
// reading every tag of the repository. The errors of `document_release_tag_entries`.
Result<std::vector<std::string>> released_draft_heads_of(git_repository* repo, std::span<const std::string> doc_ids);

}  // namespace tarvo::core
