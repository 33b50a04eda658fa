#pragma once
// Starting the retirement of a released document: a draft like any other, whose head carries
// the reason. Releasing that draft retires the document.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "content/frontmatter/meta.hpp"
#include "git/commits.hpp"
#include "git/session.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

struct Retirement {
  std::filesystem::path doc_path{};   // the released document file
  std::string_view reason{};          // trimmed of white space before use
  std::string_view author{};          // the signer's name
  std::string_view created{};         // "YYYY-MM-DD", from the front end
};

// The head of the retirement draft: the next major version, status draft, the new author and
// date, review, approval and change facts removed, the reason (already trimmed) as
// retired_reason; every other field as it was.
DocumentMeta retirement_head(DocumentMeta meta, std::string_view reason, std::string_view author,
                             std::string_view created);

// Creates and checks out the draft "wip/<doc id>", committed signed as "Start retirement of
// <doc id> v<version>". In order: the device key's errors; `retire_reason_required` (blank
// reason, before any file is read); `read_failed` / `frontmatter_invalid`; `invalid_path` (no
// doc_id, or one not of the id form); `not_released` (status absent or neither released nor
// retired); `not_in_force` (retired, or named first in the supersedes of a released or retired
// document of the working folder); the listing's errors; `git_failed`; `draft_exists`; then
// the errors of `create_draft_branch`.
Result<DocumentRef> start_retirement_draft(DeviceKeyring& keyring, RepoSession& session, const Retirement& request);

}  // namespace tarvo::core
