#pragma once
// A team member's draft as this device sees it after a sync: the remote-tracking branch
// "origin/wip/<doc id>". It can be read without a checkout and taken over as the device's own
// local draft "wip/<doc id>". (The listing of such branches is list_remote_draft_branches, with
// the other draft listings.)
//
// The doc id comes from outside (a branch name the remote sent, an argument): only an id of
// the id form becomes part of a reference name, anything else is `invalid_path`.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "content/document/document.hpp"
#include "git/session.hpp"

namespace tarvo::core {

// The view of "<doc id>.md" at the root of the tree at the tip of "origin/wip/<doc id>" (looked
// up as a remote-tracking branch only); `repo` names that branch and the tip's abbreviated id.
// `invalid_path` (id), `git_failed` (no repository), `not_a_draft` (no such branch or file, a
// file that is not UTF-8), `document_too_large` (above the document size limit, refused before
// it is read), `frontmatter_invalid`. Changes nothing.
Result<DocumentView> read_remote_draft(RepoSession& session, std::string_view doc_id);

// Creates the local branch "wip/<doc id>" at the tip of "origin/wip/<doc id>" (no upstream) and
// checks it out safely; answers the local branch name. It never discards local work: a local
// "wip/<doc id>" of any content is `draft_exists`, and uncommitted changes of tracked files in
// the working folder are `git_failed`, both before anything changes. When the checkout itself
// fails (an untracked file in the way), the new branch is deleted again, so a failed adoption
// leaves the repository as it was. `invalid_path` (id), `git_failed` (no repository, no such
// remote-tracking branch, any git failure).
Result<std::string> adopt_remote_draft_branch(RepoSession& session, std::string_view doc_id);

}  // namespace tarvo::core
