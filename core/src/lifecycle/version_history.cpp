#include "lifecycle/version_history.hpp"

#include <git2.h>

#include <algorithm>

#include "content/frontmatter/reader.hpp"
#include "git/git_ptr.hpp"
#include "git/reference_folder.hpp"
#include "git/document_tags.hpp"
#include "git/repository.hpp"
#include "lifecycle/doc_ids.hpp"
#include "lifecycle/draft_branches.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tarvo::core {

namespace {

constexpr std::string_view kTagsPrefix = "refs/tags/";

// The document's text at the commit a tag reference leads to; none on any failure.
std::optional<std::string> file_at_tag(git_repository* repo, const FolderReference& tag, const std::string& file) {
  // A root entry only, read from the tree's bytes: the tree is not parsed.
  if (file.find('/') != std::string::npos) return std::nullopt;
  const auto tree = commit_tree_id_at(repo, tag.peeled.value_or(tag.target));
  if (!tree) return std::nullopt;
  auto bytes = read_blob_bytes_at(repo, *tree, file);
  if (!bytes || !*bytes) return std::nullopt;
  return utf8_lossy(**bytes);
}

}  // namespace

Result<std::vector<VersionEntry>> list_document_versions(const std::filesystem::path& repo_path,
                                                         std::string_view doc_id) {
  RepoSession session(repo_path);
  return list_document_versions(session, doc_id);
}

Result<std::vector<VersionEntry>> list_document_versions(RepoSession& session, std::string_view doc_id) {
  auto opened = session.repository();
  if (!opened) return fail(CoreErrorCode::git_failed, opened.error().detail);
  git_repository* repo = *opened;

  const std::string file = std::string(doc_id) + ".md";
  const std::string prefix = std::string(kReleaseTagPrefix) + std::string(doc_id) + "/";
  // Only the document's own tag folder is read, not the repository's whole tag list.
  const auto tags = references_in_folder(repo, std::string(kTagsPrefix) + prefix);
  if (!tags) return fail(CoreErrorCode::git_failed, "list tags: " + tags.error().detail);

  std::vector<VersionEntry> rows;
  for (const FolderReference& tag : *tags) {
    const std::string_view full(tag.name);
    if (!full.starts_with(kTagsPrefix)) continue;
    const std::string name(full.substr(kTagsPrefix.size()));
    if (!is_valid_utf8(name) || !name.starts_with(prefix)) continue;
    const auto text = file_at_tag(repo, tag, file);
    if (!text) continue;
    DocumentMeta meta = parse_document_lenient(*text);
    rows.push_back(VersionEntry{
        .version = name.substr(prefix.size()),
        .status = meta.status.value_or("released"),
        .approved_at = std::move(meta.approved_at),
        .approved_by = std::move(meta.approved_by),
        .retired_on = std::move(meta.retired_on),
        .retired_reason = std::move(meta.retired_reason),
        .change_note = std::move(meta.change_note),
    });
  }
  std::stable_sort(rows.begin(), rows.end(), [](const VersionEntry& a, const VersionEntry& b) {
    return parse_version_pair(a.version) > parse_version_pair(b.version);
  });
  return rows;
}

}  // namespace tarvo::core
