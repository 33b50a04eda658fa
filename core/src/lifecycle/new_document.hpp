#pragma once
// A new controlled document or record: numbered, built from a starter template or from its title
// alone, and committed signed as the first commit of its own draft branch "wip/<doc id>", which
// starts at the tip of the main branch and is checked out.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "content/frontmatter/meta.hpp"
#include "git/commits.hpp"
#include "git/session.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

struct NewDocument {
  std::string_view doc_type{};      // the id's prefix: 2 to 8 upper-case ASCII letters (POL)
  std::string_view title{};
  std::string_view author{};   // the signer's name
  std::string_view created{};  // "YYYY-MM-DD" from the front end, written as given
  std::optional<std::string_view> supersedes{};
  std::optional<std::string_view> template_id{};
  std::string_view locale{};           // selects the template bundle
  const RecordFacts* facts = nullptr;  // none: no record facts
};

// A template body with "{{title}}" replaced by the title, then "{{company}}" by the company
// name unless that name is blank (empty after trimming white space).
std::string fill_template_body(std::string_view body, std::string_view title, std::string_view company_name);

// Creates the draft and answers where it is. In order: `invalid_path` for a type that is not 2
// to 8 upper-case ASCII letters (before anything else); the device key's errors; the errors of
// `next_document_id`; `git_failed` (repository); `template_not_found`; then the errors of
// `create_draft_branch`. An unreadable company file only leaves "{{company}}" in place.
Result<DocumentRef> create_draft_document(DeviceKeyring& keyring, RepoSession& session, const NewDocument& request);

}  // namespace tarvo::core
