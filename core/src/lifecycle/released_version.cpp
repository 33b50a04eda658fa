#include "lifecycle/released_version.hpp"

#include <string>

#include "content/document/document_size.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/object_size.hpp"
#include "git/repository.hpp"
#include "lifecycle/draft_branches.hpp"
#include "base/utf8.hpp"

namespace tarvo::core {
namespace {

bool is_version_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
         c == '_';
}

std::unexpected<Error> not_released(std::string_view what, std::string_view tag) {
  return fail(CoreErrorCode::not_released, std::string(what) + ": " + std::string(tag));
}

}  // namespace

bool is_version_form(std::string_view version) {
  if (version.empty() || version.front() < '0' || version.front() > '9') return false;
  bool piece_open = false;
  for (char c : version) {
    if (c == '.') {
      if (!piece_open) return false;
      piece_open = false;
    } else if (is_version_char(c)) {
      piece_open = true;
    } else {
      return false;
    }
  }
  return piece_open;
}

Result<DocumentView> read_released_version(RepoSession& session, std::string_view doc_id, std::string_view version) {
  if (!is_document_id(doc_id)) return fail(CoreErrorCode::invalid_path, "doc id is not of the id form");
  if (!is_version_form(version)) return fail(CoreErrorCode::invalid_path, "version is not of the version form");
  auto opened = session.repository();
  if (!opened) return fail(CoreErrorCode::git_failed, opened.error().detail);
  git_repository* repo = *opened;

  const std::string tag = std::string(kReleaseTagPrefix) + std::string(doc_id) + "/" + std::string(version);
  // Looked up as a tag only: a branch of the same name must not stand in for a release.
  auto ref = git_find(git_reference_lookup, repo, ("refs/tags/" + tag).c_str());
  if (!ref) return not_released("no tag", tag);
  auto commit = git_find(git_reference_peel, ref.get(), GIT_OBJECT_COMMIT);
  if (!commit) return not_released("no commit", tag);
  auto tree = git_find(git_commit_tree, reinterpret_cast<const git_commit*>(commit.get()));
  if (!tree) return not_released("no tree", tag);

  // The root entry by name: a file of that name in a sub-folder is not the released document.
  std::string file_name = TRY(document_file_name(doc_id));
  const git_tree_entry* entry = git_tree_entry_byname(tree.get(), file_name.c_str());
  if (entry == nullptr || git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return not_released("no document", tag);
  // A body above the limit (stored by plain git, say) is refused before it is inflated.
  if (TRY(stored_object_size(repo, *git_tree_entry_id(entry))) > kMaxDocumentBytes)
    return fail(CoreErrorCode::document_too_large, tag);
  auto blob = git_find(git_blob_lookup, repo, git_tree_entry_id(entry));
  if (!blob) return not_released("no blob", tag);
  const std::string text = utf8_lossy(blob_bytes(blob.get()));

  RepoInfo info{.branch = tag, .short_commit = short_object_id(commit.get())};
  return build_document_view(text, std::move(file_name), std::move(info));
}

}  // namespace tarvo::core
