#include "lifecycle/version_history.hpp"

#include <git2.h>

#include <algorithm>

#include "content/frontmatter/reader.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "lifecycle/doc_ids.hpp"
#include "lifecycle/draft_branches.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tarvo::core {

namespace {

constexpr std::string_view kTagsPrefix = "refs/tags/";

// The document's text at the commit a tag name leads to; none on any failure.
std::optional<std::string> file_at_tag(git_repository* repo, const std::string& tag_name, const std::string& file) {
  git_object* raw = nullptr;
  if (git_revparse_single(&raw, repo, (std::string(kTagsPrefix) + tag_name).c_str()) != 0) return std::nullopt;
  git_ptr<git_object> object(raw);
  git_object* raw_commit = nullptr;
  if (git_object_peel(&raw_commit, object.get(), GIT_OBJECT_COMMIT) != 0) return std::nullopt;
  git_ptr<git_commit> commit(reinterpret_cast<git_commit*>(raw_commit));
  // A root entry only, read from the tree's bytes: the tree is not parsed.
  if (file.find('/') != std::string::npos) return std::nullopt;
  auto bytes = read_blob_bytes_at(repo, *git_commit_tree_id(commit.get()), file);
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
  // A glob over the references walks the document's own tag folder only, where a tag listing
  // with a pattern would read every tag of the repository.
  git_reference_iterator* raw_iterator = nullptr;
  const std::string glob = std::string(kTagsPrefix) + prefix + "*";
  if (git_reference_iterator_glob_new(&raw_iterator, repo, glob.c_str()) != 0) {
    return fail(CoreErrorCode::git_failed, "list tags: " + git_error_text());
  }
  git_ptr<git_reference_iterator> iterator(raw_iterator);

  std::vector<VersionEntry> rows;
  for (;;) {
    const char* ref_name = nullptr;
    const int rc = git_reference_next_name(&ref_name, iterator.get());
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) return fail(CoreErrorCode::git_failed, "list tags: " + git_error_text());
    const std::string_view full(ref_name);
    if (!full.starts_with(kTagsPrefix)) continue;
    const std::string name(full.substr(kTagsPrefix.size()));
    if (!is_valid_utf8(name) || !name.starts_with(prefix)) continue;
    const auto text = file_at_tag(repo, name, file);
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
