#pragma once
// What a released document's file says about its version, kept as derived data under
// `.git/tarvo/versions/`.
//
// The version history reads the document at every release tag, and once the repository is
// packed each of those files is rebuilt from a delta chain through other documents. The facts
// it shows come from the file's head alone, so they are a pure function of the blob's id: each
// file holds them for one blob, carries that id and a checksum, is written atomically, and is
// ignored (and written anew) whenever it does not check out. Deleting the folder changes no
// answer, only the time.

#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::core {

// The head fields the version history shows, as parse_document_lenient reads them.
struct VersionFacts {
  std::optional<std::string> status;
  std::optional<std::string> approved_at;
  std::optional<std::string> approved_by;
  std::optional<std::string> retired_on;
  std::optional<std::string> retired_reason;
  std::optional<std::string> change_note;

  bool operator==(const VersionFacts&) const = default;
};

// The stored facts of `blob`; none when there are none or they do not check out.
std::optional<VersionFacts> load_version_facts(git_repository* repo, const git_oid& blob);

// Stores the facts. A failure to store is no failure: the next history reads the blob again.
void store_version_facts(git_repository* repo, const git_oid& blob, const VersionFacts& facts);

// The file the facts of `blob` live in; empty when the repository has no folder of its own.
std::filesystem::path version_facts_file(git_repository* repo, const git_oid& blob);

}  // namespace tarvo::core
