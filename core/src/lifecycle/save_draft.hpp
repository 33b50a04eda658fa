#pragma once
// Saving a draft: the editor's body under the updated head, written to the document file and
// recorded as one signed commit on the draft branch that is checked out.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/session.hpp"
#include "content/frontmatter/meta.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

struct DraftSave {
  std::filesystem::path doc_path{};   // the document file, inside the working folder
  std::string_view body{};          // the Markdown body, without head
  std::span<const std::string> addresses{};
  std::optional<std::string_view> process{};  // none removes the key
  const RecordFacts* facts = nullptr;       // none keeps the head's record facts
};

// Rewrites the document with the head's addresses, process and (when given) record facts
// replaced, every other key as the file has it, followed by the body; then stages the file and
// commits the whole index signed as "Update <file stem>" on the checked-out branch. In order:
// the device key's errors; `not_in_git_repo`; `not_a_draft` (HEAD not on a "wip/" branch);
// `git_failed` (repository); `not_in_git_repo` (bare); `invalid_path` (the document does not
// lie inside the working folder once ".", ".." and linked folders are resolved as the system
// resolves them, is itself a symbolic link, or lies inside .git); `read_failed` / `frontmatter_invalid` (reading);
// `read_failed` (writing); `git_failed` (staging); the errors of `commit_index_signed`.
// Nothing is written before the path checks pass.
Result<void> save_draft(DeviceKeyring& keyring, RepoSession& session, const DraftSave& save, std::string_view author);

// A document file that may be written, as checked against the working folder.
struct WorkingFolderFile {
  std::filesystem::path real;  // the file's resolved path: the one to read and write
  std::string relative;        // relative to the working folder, "/"-separated
};

// The file a document path names, when it may be written (see the `invalid_path` cases above).
// `read_failed` when the working folder itself cannot be resolved.
Result<WorkingFolderFile> working_folder_file(const std::filesystem::path& workdir, const std::filesystem::path& path);

}  // namespace tarvo::core
