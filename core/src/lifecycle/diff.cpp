// The draft diff: the body of the draft file against the body released on the main branch,
// by git's own patch of two buffers.

#include "lifecycle/diff.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "content/document/document.hpp"
#include "content/frontmatter/guidance.hpp"
#include "content/frontmatter/reader.hpp"
#include "git/buffer_patch.hpp"
#include "git/git_ptr.hpp"
#include "git/git_call.hpp"
#include "git/repository.hpp"
#include "git/commits.hpp"
#include "lifecycle/draft_branches.hpp"
#include "lifecycle/save_draft.hpp"
#include "base/utf8.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

// The released text of the file: empty when there is no base commit or the file is not in
// its tree (a new document).
Result<std::string> released_text(git_repository* repo, const std::string& relative_path) {
  auto base = main_branch_commit(repo);
  if (!base) return std::string();
  const git_ptr<git_tree> tree = TRY(git_out("base tree", git_commit_tree, base->get()));
  const git_ptr<git_tree_entry> entry = git_find(git_tree_entry_bypath, tree.get(), relative_path.c_str());
  if (!entry) return std::string();
  const git_ptr<git_object> object = TRY(git_out("released file", git_tree_entry_to_object, repo, entry.get()));
  if (git_object_type(object.get()) != GIT_OBJECT_BLOB)
    return fail(CoreErrorCode::git_failed, "released entry is no file: " + relative_path);
  return utf8_lossy(blob_bytes(reinterpret_cast<const git_blob*>(object.get())));
}

std::string line_text(std::string_view content) {
  while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.remove_suffix(1);
  return utf8_lossy(content);
}

DiffLineKind line_kind(char origin) {
  if (origin == GIT_DIFF_LINE_ADDITION) return DiffLineKind::add;
  if (origin == GIT_DIFF_LINE_DELETION) return DiffLineKind::del;
  return DiffLineKind::context;  // context lines and the end-of-file notices
}

Result<std::vector<DiffLine>> diff_bodies(std::string_view old_body, std::string_view new_body) {
  std::vector<DiffLine> lines;
  for (const PatchLine& line : TRY(buffer_patch_lines(old_body, new_body))) {
    lines.push_back(DiffLine{line_kind(line.origin), line_text(line.content)});
  }
  return lines;
}

// The entries of `from` that `other` does not hold, in order, repeats kept.
std::vector<std::string> missing_from(std::span<const std::string> from, std::span<const std::string> other) {
  std::vector<std::string> out;
  for (const std::string& entry : from)
    if (std::find(other.begin(), other.end(), entry) == other.end()) out.push_back(entry);
  return out;
}

}  // namespace

std::string_view diff_line_kind_text(DiffLineKind kind) {
  switch (kind) {
    case DiffLineKind::add: return "add";
    case DiffLineKind::del: return "del";
    case DiffLineKind::context: break;
  }
  return "context";
}

Result<DocumentDiff> diff_draft(RepoSession& session, const fs::path& draft_path) {
  auto opened = session.repository();
  if (!opened) return fail(CoreErrorCode::git_failed, opened.error().detail);
  git_repository* repo = *opened;
  const char* workdir = git_repository_workdir(repo);
  if (git_repository_is_bare(repo) || workdir == nullptr)
    return fail(CoreErrorCode::not_in_git_repo, "repository has no working folder");
  const WorkingFolderFile file = TRY(working_folder_file(workdir, draft_path));

  const std::string old_text = TRY(released_text(repo, file.relative));
  const std::string old_body = split_front_matter(old_text).body;
  const std::vector<std::string> old_addresses = parse_document_lenient(old_text).addresses;

  // One read gives both the body and the head; a head that does not parse fails the diff.
  ParsedDocument draft = TRY(read_document(file.real));

  DocumentDiff diff;
  diff.body = TRY(diff_bodies(old_body, draft.body));
  diff.clauses_added = missing_from(draft.meta.addresses, old_addresses);
  diff.clauses_removed = missing_from(old_addresses, draft.meta.addresses);
  diff.guidance = count_guidance_markers(draft.body);
  diff.retires = std::move(draft.meta.retired_reason);
  return diff;
}

}  // namespace tarvo::core
