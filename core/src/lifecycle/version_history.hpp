#pragma once
// A document's released versions, read from its release tags "release/<doc id>/<version>".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/session.hpp"

namespace tarvo::core {

// One release of a document, as its file stood at the tag. JSON keys in field order.
struct VersionEntry {
  std::string version;  // from the tag name, not the file
  std::string status;   // the file's status; "released" when it has none
  std::optional<std::string> approved_at;
  std::optional<std::string> approved_by;
  std::optional<std::string> retired_on;
  std::optional<std::string> retired_reason;
  std::optional<std::string> change_note;

  bool operator==(const VersionEntry&) const = default;
};

// One row per release tag of the document whose commit holds "<doc id>.md" at the root of its
// tree, newest version first (major, then minor, as numbers; equal versions in listing order).
// A tag whose file is missing is left out; a head that does not read gives a row with the
// version and status "released" only. Reads the document's own tags and one blob per tag.
// `git_failed` when the repository cannot be opened or its tags cannot be listed.
Result<std::vector<VersionEntry>> list_document_versions(RepoSession& session, std::string_view doc_id);

}  // namespace tarvo::core
