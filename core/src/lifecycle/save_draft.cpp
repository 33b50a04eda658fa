#include "lifecycle/save_draft.hpp"

#include <system_error>

#include "content/document/document.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "lifecycle/draft_branches.hpp"
#include "git/commits.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> outside(const fs::path& path, std::string_view why) {
  return fail(CoreErrorCode::invalid_path, std::string(why) + ": " + utf8_lossy(path.string()));
}

// Whether `path` is `root` itself or below it, compared part by part.
bool lies_within(const fs::path& root, const fs::path& path) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty last part of a root with a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The normal form without a trailing separator, so that part-by-part comparison is exact.
fs::path normal(const fs::path& path) {
  fs::path out = path.lexically_normal();
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

std::string commit_message(const fs::path& doc_path) {
  std::string stem = doc_path.filename().empty() ? std::string() : doc_path.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) stem = "document";
  return "Update " + stem + "\n";
}

}  // namespace

Result<WorkingFolderFile> working_folder_file(const fs::path& workdir, const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return outside(path, "document path holds a NUL character");
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return outside(path, "document path cannot be made absolute");
  // The file itself must not be a link: a write would follow it wherever it points.
  if (fs::is_symlink(fs::symlink_status(absolute, ec))) return outside(path, "document is a symbolic link");

  // Where the file really is: "." and ".." and every linked folder on the way resolved, as the
  // system resolves them when the file is written.
  const fs::path real_root = normal(fs::canonical(workdir, ec));
  if (ec) return fail(CoreErrorCode::read_failed, "working folder: " + ec.message());
  const fs::path real = normal(fs::weakly_canonical(absolute, ec));
  if (ec) return outside(path, "document path cannot be resolved");
  if (!lies_within(real_root, real) || real == real_root) return outside(path, "document is outside the working folder");

  const fs::path relative = real.lexically_relative(real_root);
  for (const fs::path& part : relative) {
    // The repository's own files are no document, whatever their letter case.
    if (equals_ascii_ci(part.string(), ".git")) return outside(path, "document lies inside .git");
  }
  return WorkingFolderFile{real, relative.generic_string()};
}

Result<void> save_draft(DeviceKeyring& keyring, RepoSession& session, const DraftSave& save, std::string_view author) {
  const DeviceKey key = TRY(keyring.device_signing_key());

  const RepoInfo head = TRY(session.head());
  if (!head.branch || !head.branch->starts_with(kDraftBranchPrefix)) {
    return fail(CoreErrorCode::not_a_draft, "HEAD is not on a draft branch");
  }

  auto opened = session.repository();
  if (!opened) return fail(CoreErrorCode::git_failed, opened.error().detail);
  git_repository* repo = *opened;
  const char* workdir = git_repository_workdir(repo);
  if (git_repository_is_bare(repo) || workdir == nullptr) {
    return fail(CoreErrorCode::not_in_git_repo, "repository has no working folder");
  }
  const WorkingFolderFile file = TRY(working_folder_file(workdir, save.doc_path));

  ParsedDocument document = TRY(read_document(file.real));
  DocumentMeta& meta = document.meta;
  meta.addresses.assign(save.addresses.begin(), save.addresses.end());
  if (save.process) meta.process = std::string(*save.process);
  else meta.process.reset();
  if (save.facts != nullptr) apply_record_facts(meta, *save.facts);

  std::string text = write_front_matter(meta);
  text.append(save.body);
  TRY(write_file_atomic(file.real, text));

  const std::string staged[] = {file.relative};
  TRY(commit_files_signed(repo, staged, commit_message(save.doc_path), author, key));
  return {};
}

}  // namespace tarvo::core
