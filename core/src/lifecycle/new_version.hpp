#pragma once
// Starting a new version of a document: a draft branch "wip/<doc id>" from the released
// branch's tip whose head carries the next version, status draft, the new author and date,
// and none of the previous release's review, approval and retirement facts.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "content/frontmatter/meta.hpp"
#include "git/commits.hpp"
#include "git/session.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

struct NewVersion {
  std::filesystem::path doc_path{};   // the document file the new version starts from
  std::string_view bump{};            // "major"; any other text: the next minor version
  std::string_view author{};          // the signer's name
  std::string_view created{};         // "YYYY-MM-DD", from the front end
};

// The head of the new version's draft (version bumped from the head's, "1.0" when it has none).
DocumentMeta new_version_head(DocumentMeta meta, std::string_view bump, std::string_view author,
                              std::string_view created);

// Creates and checks out the draft, committed signed as "Start <doc id> v<version>". Whatever
// the file holds is the base; its status is not checked. In order: the device key's errors;
// `read_failed` / `frontmatter_invalid`; `invalid_path` (no doc_id, or one not of the id form);
// `git_failed` (repository); `draft_exists` (a local draft branch of the id); then the errors
// of `create_draft_branch`.
Result<DocumentRef> start_version_draft(DeviceKeyring& keyring, RepoSession& session, const NewVersion& request);

}  // namespace tarvo::core
