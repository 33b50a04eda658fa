/*
 * Lists a document's released versions by walking its release tags and reading the head facts of
 * its file at each tagged commit. The tags of one document come from their own reference folder,
 * and those leading to commits refused by the main chain check are dropped first. For the rest,
 * the tag leads to a commit tree, the tree to a blob, and the blob to its facts, taken from the
 * stored copy or parsed and then stored. A tag without usable facts costs only its own row, while
 * a failure to open the repository, list tags or check the chain fails the call.
 */
#include "lifecycle/version_history.hpp"

#include <git2.h>

#include <algorithm>

#include "content/frontmatter/reader.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/reference_folder.hpp"
#include "git/document_tags.hpp"
#include "git/repository.hpp"
#include "lifecycle/doc_ids.hpp"
#include "lifecycle/draft_branches.hpp"
#include "lifecycle/version_facts.hpp"
#include "trust/chain/chain.hpp"
#include "trust/chain/refused_view.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tarvo::core {

namespace {

constexpr std::string_view kTagsPrefix = "refs/tags/";

// The head facts of the document at the commit a tag reference leads to, stored by the file's
// blob; none on any failure.
std::optional<VersionFacts> facts_at_tag(git_repository* repo, const FolderReference& tag, const std::string& file) {
  // A root entry only, read from the tree's bytes: the tree is not parsed.
  if (file.find('/') != std::string::npos) return std::nullopt;
  // An annotated tag's target is the tag object, so the peeled id is preferred; a lightweight tag
  // has the commit itself as target.
  const auto tree = commit_tree_id_at(repo, tag.peeled.value_or(tag.target));
  if (!tree) return std::nullopt;
  const auto entry = tree_entry_at(repo, *tree, file);
  if (!entry || !*entry || !is_blob_mode((*entry)->mode)) return std::nullopt;
  const git_oid& blob_id = (*entry)->id;
  // The key is the blob id, so tags whose file has identical bytes share one stored entry, and a
  // hit skips loading the blob.
  if (auto stored = load_version_facts(repo, blob_id)) return stored;
  const git_ptr<git_blob> blob = git_find(git_blob_lookup, repo, &blob_id);
  if (!blob) return std::nullopt;
  // A missing content pointer is paired with size 0, so the view built below is empty instead of
  // spanning a null pointer.
  const auto* data = static_cast<const char*>(git_blob_rawcontent(blob.get()));
  const auto size = data == nullptr ? 0 : static_cast<std::size_t>(git_blob_rawsize(blob.get()));
  DocumentMeta meta = parse_document_lenient(utf8_lossy(std::string_view(data == nullptr ? "" : data, size)));
  VersionFacts facts{.status = std::move(meta.status),
                     .approved_at = std::move(meta.approved_at),
                     .approved_by = std::move(meta.approved_by),
                     .retired_on = std::move(meta.retired_on),
                     .retired_reason = std::move(meta.retired_reason),
                     .change_note = std::move(meta.change_note)};
  store_version_facts(repo, blob_id, facts);
  return facts;
}

}  // namespace

Result<std::vector<VersionEntry>> list_document_versions(RepoSession& session, std::string_view doc_id) {
  auto opened = session.repository();
  if (!opened) return fail(CoreErrorCode::git_failed, opened.error().detail);
  git_repository* repo = *opened;

  const std::string file = std::string(doc_id) + ".md";
  // The closing slash keeps ids apart: the prefix for "ab" does not match the tags of "abc".
  const std::string prefix = std::string(kReleaseTagPrefix) + std::string(doc_id) + "/";
  // Only the document's own tag folder is read, not the repository's whole tag list.
  const auto tags = references_in_folder(repo, std::string(kTagsPrefix) + prefix);
  if (!tags) return fail(CoreErrorCode::git_failed, "list tags: " + tags.error().detail);

  // A release commit the signed chain of main refused is no release: its tag is not listed.
  const ChainVerdict chain = TRY(check_main_chain(repo));
  const std::vector<git_oid> refused = refused_commit_ids(chain);
  const auto on_refused_commit = [&](const FolderReference& tag) {
    if (refused.empty()) return false;
    // The target may be a tag object or a commit, so any type is looked up and then peeled; the
    // refused list holds commit ids.
    const git_ptr<git_object> object = git_find(git_object_lookup, repo, &tag.target, GIT_OBJECT_ANY);
    if (!object) return false;
    const git_ptr<git_object> commit = git_find(git_object_peel, object.get(), GIT_OBJECT_COMMIT);
    if (!commit) return false;
    return std::any_of(refused.begin(), refused.end(),
                       [&](const git_oid& id) { return git_oid_equal(&id, git_object_id(commit.get())) != 0; });
  };

  std::vector<VersionEntry> rows;
  for (const FolderReference& tag : *tags) {
    if (on_refused_commit(tag)) continue;
    const std::string_view full(tag.name);
    if (!full.starts_with(kTagsPrefix)) continue;
    const std::string name(full.substr(kTagsPrefix.size()));
    if (!is_valid_utf8(name) || !name.starts_with(prefix)) continue;
    auto facts = facts_at_tag(repo, tag, file);
    if (!facts) continue;
    rows.push_back(VersionEntry{
        .version = name.substr(prefix.size()),
        .status = facts->status.value_or("released"),
        .approved_at = std::move(facts->approved_at),
        .approved_by = std::move(facts->approved_by),
        .retired_on = std::move(facts->retired_on),
        .retired_reason = std::move(facts->retired_reason),
        .change_note = std::move(facts->change_note),
    });
  }
  // Versions compare as parsed pairs, not as text: 1.10 comes before 1.9, which a text comparison
  // would reverse.
  std::stable_sort(rows.begin(), rows.end(), [](const VersionEntry& a, const VersionEntry& b) {
    return parse_version_pair(a.version) > parse_version_pair(b.version);
  });
  return rows;
}

}  // namespace tarvo::core
