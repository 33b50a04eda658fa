#pragma once
// The head of a draft made from an imported file, shared by conversion and adoption.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <span>

#include "base/error.hpp"
#include "content/frontmatter/meta.hpp"
#include "git/commits.hpp"
#include "git/session.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

struct ImportedHead {
  std::string_view doc_id;
  std::string_view title;
  std::string_view author;
  std::string_view created;
  std::optional<std::string_view> legacy_id;
  std::string_view source_name;
  std::string_view source_sha256;
  std::string_view source_asset;
  std::optional<std::string_view> supersedes{};
};

// Version 0.1, status draft, `imported_on` = `created`; every other key unset.
DocumentMeta imported_document_meta(const ImportedHead& head);

// The last steps of both imports: the next id of the type (`next_document_id`'s errors), the
// repository (`git_failed`), the head of `head` with that id, and the draft branch with the
// body and files, committed as `message_start` + id + a line feed (`create_draft_branch`'s
// errors). `head.doc_id` is ignored.
Result<DocumentRef> commit_imported_draft(const DeviceKey& key, RepoSession& session, std::string_view doc_type,
                                          ImportedHead head, std::string_view body, std::span<const AssetFile> files,
                                          std::string_view message_start);


}  // namespace tarvo::core
