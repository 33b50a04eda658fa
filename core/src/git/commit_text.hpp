#pragma once
// The text of a commit object as git_commit_create_buffer composes it, from the tree's id alone:
// libgit2 wants the tree object, and reading back a root tree of thousands of entries just
// written, only for its id, costs a single-document commit more than writing it.

#include <git2.h>

#include <span>
#include <string>
#include <string_view>

namespace tarvo::core {

// "tree <id>", one "parent <id>" each, "author" and "committer" both `signature`, an empty line,
// the message as it is.
std::string commit_text(const git_oid& tree, std::span<const git_oid> parents, const git_signature& signature,
                        std::string_view message);

// A signature line as git writes one: "<header><name> <<email>> <seconds> <±hhmm>\n".
std::string signature_line(std::string_view header, const git_signature& signature);

}  // namespace tarvo::core
