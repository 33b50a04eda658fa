#pragma once
// Any released version of a document, read from its release tag "release/<doc id>/<version>":
// the file as it stood in the tagged commit's tree (the bytes the release signed), never the
// working folder, which may already hold a later version or a draft.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "content/document/document.hpp"
#include "git/session.hpp"

namespace tarvo::core {

// The version form of a tag name's last part: pieces of ASCII letters, digits, "+", "-" and
// "_" joined by single dots, beginning with a digit ("1.0", "1.10", "2.0-rc1"). A version from
// outside passes it before it becomes part of a reference name, so "..", "/", control
// characters and the like never reach libgit2.
bool is_version_form(std::string_view version);

// The view of "<doc id>.md" in the root of the tree of the commit that the tag
// "release/<doc id>/<version>" leads to, its bytes read as UTF-8 with invalid sequences
// replaced (a released file is never refused for its encoding). The view's `repo` names the tag
// and the abbreviated id of that commit. `invalid_path` (id or version not of its form),
// `git_failed` (no repository), `not_released` (no such tag, no commit behind it, no such root
// entry, an entry that is no blob), `document_too_large` (a file above the document size limit,
// refused before it is read), `frontmatter_invalid`. Reads one reference and one blob.
Result<DocumentView> read_released_version(RepoSession& session, std::string_view doc_id,
                                           std::string_view version);

}  // namespace tarvo::core
