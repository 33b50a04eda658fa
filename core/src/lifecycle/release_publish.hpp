#pragma once
// Internal to the release: the git steps, once everything is checked, hashed and signed.

#include <git2.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/commits.hpp"
#include "lifecycle/release.hpp"
#include "trust/signing/ssh_key.hpp"

namespace tarvo::core::detail {

// How the detail of a failure caused by a tag in the way begins; the tag's name follows,
// then the reason in parentheses (read back by tag_in_the_way).
inline constexpr std::string_view kTagInTheWay = "tag in the way: ";

struct PreparedRelease {
  std::string doc_id;
  std::string version;
  std::string relative_path;  // the document in the working folder, "/"-separated
  std::string text;           // the released file
  std::vector<AssetFile> assets;
  std::string commit_message;
  std::string tag_message;    // the signed release record
  std::string signer_name;
  std::string signer_role;
  std::string head_ref;       // full name of the reference HEAD pointed to when checked
  git_oid draft_head{};       // its commit then
};

// Commits the release on the main branch, tags it and removes the draft branch, with
// the undo and completion rules of release.hpp.
Result<void> publish_release(git_repository* repo, const PreparedRelease& release, const DeviceKey& key,
                             const ReleaseFaults& faults);

}  // namespace tarvo::core::detail
