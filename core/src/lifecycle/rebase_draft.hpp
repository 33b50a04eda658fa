#pragma once
// Moving a draft past a teammate's release of its version: the draft takes the next version
// after the latest release, its own changes kept and the released changes taken in where they
// do not touch the same lines, recorded as one signed commit on the draft branch.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/session.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

// JSON keys doc_id, version, path, merged.
struct RebasedDraft {
  std::string doc_id;
  std::string version;  // the draft's version now
  std::string path;     // the document file's full path in the working folder
  // The released changes are in the draft. False when they touched the draft's own lines:
  // the draft's body then stays as it was and the review shows them as removed.
  bool merged = true;

  bool operator==(const RebasedDraft&) const = default;
};

// Whether a draft of `draft_version` was overtaken by a release of `released_version`: the
// version it would be released under is not later than the released one.
bool overtaken_by(std::string_view draft_version, std::string_view released_version);

// For the draft at `doc_path`, checked out on its own branch "wip/<doc id>": when its version
// was released meanwhile (overtaken_by the version of the document on the main branch), its head
// takes the next minor version after that release and its body the three-way merge of the changes since the two
// sides parted (the draft's when they overlap), committed signed as
// "Continue <doc id> as v<version>". A draft that no release overtook is answered as it is,
// nothing written. Errors: the device key's; `not_a_draft` (HEAD not on the document's own
// draft branch, or no doc_id); `read_failed` / `frontmatter_invalid`; `invalid_path`;
// `git_failed`; the errors of the commit.
Result<RebasedDraft> rebase_draft_on_release(DeviceKeyring& keyring, RepoSession& session,
                                             const std::filesystem::path& doc_path, std::string_view author);

}  // namespace tarvo::core
