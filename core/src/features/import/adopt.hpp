#pragma once
// Taking an existing file over unchanged: the file stored byte for byte as a content-addressed
// asset, behind a new draft whose cover body links to it, in one signed commit
// "Adopt <file name> as <doc id>".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/commits.hpp"
#include "git/session.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

struct AdoptRequest {
  std::string_view doc_type{};
  std::string_view title{};
  std::string_view author{};   // the signer's name
  std::string_view created{};  // also the import date
  std::filesystem::path source{};
  std::optional<std::string_view> legacy_id{};
  std::string_view cover_body{};  // "{{attachment}}" stands for the link
};

// The link text of a file name: each "\" doubled, then "[" and "]" escaped with "\".
std::string escaped_link_name(std::string_view name);

// In order: the device key's errors; `read_failed`; `asset_too_large` (before any id is taken);
// `invalid_path` (no file name); `next_document_id`'s errors; `git_failed`; then
// `create_draft_branch`'s.
Result<DocumentRef> adopt_file_as_draft(DeviceKeyring& keyring, RepoSession& session, const AdoptRequest& request);

}  // namespace tarvo::core
