#include "git/repository.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>

#include "base/text.hpp"
#include "git/document_tags.hpp"
#include "git/git_call.hpp"
#include "git/reference_folder.hpp"
#include "git/stored_object.hpp"
#include "git/tree_bytes.hpp"
#include "git/tree_entries.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> utf8_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view view(text);
  if (!is_valid_utf8(view)) return std::nullopt;
  return std::string(view);
}

git_ptr<git_tree> commit_tree_of(git_object* object) {
  git_object* peeled = nullptr;
  if (git_object_peel(&peeled, object, GIT_OBJECT_COMMIT) != 0) return nullptr;
  git_ptr<git_object> commit(peeled);
  git_tree* tree = nullptr;
  if (git_commit_tree(&tree, reinterpret_cast<git_commit*>(commit.get())) != 0) return nullptr;
  return git_ptr<git_tree>(tree);
}

// The tree id of the commit `object` peels to, without reading the tree.
std::optional<git_oid> commit_tree_id_of(git_object* object) {
  git_object* peeled = nullptr;
  if (git_object_peel(&peeled, object, GIT_OBJECT_COMMIT) != 0) return std::nullopt;
  git_ptr<git_object> commit(peeled);
  return *git_commit_tree_id(reinterpret_cast<git_commit*>(commit.get()));
}

// The tree id of the commit an annotated tag object points to; none for any other object.
std::optional<git_oid> tagged_tree_id(const git_object* object) {
  if (object == nullptr || git_object_type(object) != GIT_OBJECT_TAG) return std::nullopt;
  git_object* target_raw = nullptr;
  if (git_tag_target(&target_raw, reinterpret_cast<const git_tag*>(object)) != 0) return std::nullopt;
  git_ptr<git_object> target(target_raw);
  return commit_tree_id_of(target.get());
}

constexpr std::uint32_t kModeTypeMask = 0170000;
constexpr std::uint32_t kModeTree = 0040000;
constexpr std::uint32_t kModeGitlink = 0160000;

// The entry `name` of one stored tree, found by walking its bytes instead of building libgit2's
// entry list.
Result<std::optional<TreeEntryRef>> raw_tree_entry(git_odb* odb, const git_oid& tree_id, std::string_view name) {
  // A root tree of thousands of documents is hundreds of kilobytes, read once for each draft of a
  // listing: read without hashing it again (git/stored_object.hpp).
  const StoredObject object = TRY(read_stored_object(odb, tree_id));
  if (object.type != GIT_OBJECT_TREE) return fail(CoreErrorCode::git_failed, "not a tree");
  return entry_of_tree_bytes(object.bytes, name);
}

// raw_tree_entry through the tree's memo: a name looked up before is answered without reading
// the tree; a new one is read from the tree and remembered.
Result<std::optional<TreeEntryRef>> recalled_tree_entry(git_repository* repo, git_odb* odb, const git_oid& tree_id,
                                                        std::string_view name) {
  TreeEntryMemo memo = TreeEntryMemo::load(repo, tree_id);
  if (auto known = memo.find(name)) return *known;
  const auto entry = TRY(raw_tree_entry(odb, tree_id, name));
  memo.remember(name, entry);
  return entry;
}

std::optional<std::string> tag_message(const git_object* tag_object) {
  return utf8_text(git_tag_message(reinterpret_cast<const git_tag*>(tag_object)));
}

// One of a document's annotated release tags.
struct DocumentTag {
  std::string name;         // the full reference name, as stored (any bytes)
  git_ptr<git_object> tag;  // the tag object
};

std::string release_ref_prefix(std::string_view doc_id) {
  return "refs/tags/" + std::string(kReleaseTagPrefix) + std::string(doc_id) + "/";
}

// A reference name never holds a glob character or a NUL: an id with one has no tags of its own
// (put into a pattern, it would have matched the tags of other documents).
bool may_name_tags(std::string_view doc_id) {
  return doc_id.find_first_of(std::string_view("*?[\\\0", 5)) == std::string_view::npos;
}

// The annotated tag object a reference names; null for any other object.
git_ptr<git_object> tag_object_of(git_repository* repo, const FolderReference& ref) {
  return git_find(git_object_lookup, repo, &ref.target, GIT_OBJECT_TAG);
}

// The annotated tags below `folders` with valid UTF-8 names and messages, as release tag entries.
Result<std::vector<ReleaseTagEntry>> release_tag_entries_in(git_repository* repo, std::span<const std::string> folders) {
  constexpr std::string_view kTagsPrefix = "refs/tags/";
  std::vector<ReleaseTagEntry> entries;
  for (const FolderReference& ref : TRY(references_in_folders(repo, folders))) {
    if (!ref.name.starts_with(kTagsPrefix) || !is_valid_utf8(ref.name)) continue;
    auto tag = tag_object_of(repo, ref);
    if (!tag) continue;
    auto message = tag_message(tag.get());
    if (!message) continue;
    entries.push_back({ref.name.substr(kTagsPrefix.size()), std::move(*message)});
  }
  return entries;
}

// The document's annotated tags "refs/tags/release/<doc_id>/...", loose ones first; lightweight
// tags and references that do not resolve (a symbolic one to nowhere) are passed over. Only the
// document's own references are read, not the repository's whole tag list.
Result<std::vector<DocumentTag>> document_release_tags(git_repository* repo, std::string_view doc_id) {
  std::vector<DocumentTag> tags;
  if (!may_name_tags(doc_id)) return tags;
  for (const FolderReference& ref : TRY(references_in_folder(repo, release_ref_prefix(doc_id)))) {
    if (auto tag = tag_object_of(repo, ref)) tags.push_back({ref.name, std::move(tag)});
  }
  return tags;
}

// The commits of the tags whose message is exactly `message`; none for one that leads to none.
std::vector<std::optional<git_oid>> commits_with_message(const std::vector<DocumentTag>& tags,
                                                         std::string_view message) {
  std::vector<std::optional<git_oid>> commits;
  for (const DocumentTag& tag : tags) {
    const char* text = git_tag_message(reinterpret_cast<const git_tag*>(tag.tag.get()));
    if (text == nullptr || std::string_view(text) != message) continue;
    git_object* commit_raw = nullptr;
    if (git_object_peel(&commit_raw, tag.tag.get(), GIT_OBJECT_COMMIT) != 0) {
      commits.emplace_back();
      continue;
    }
    git_ptr<git_object> commit(commit_raw);
    commits.emplace_back(*git_object_id(commit.get()));
  }
  return commits;
}

bool is_decimal(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int compare_numeric(std::string_view a, std::string_view b) {
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

std::atomic<std::uint64_t> repository_opens{0};

// libgit2 keeps no tree above 4 KiB in a repository's object cache, so a root tree of thousands
// of entries (360 KB at 8,000 documents) was rebuilt from its pack for every look-up: the roster,
// the settings and the document of one command each paid for it. Objects never change, so a
// cached tree is always the right one; the cache's overall bound (libgit2's, 256 MiB) still holds.
constexpr std::size_t kCachedTreeLimit = std::size_t{64} << 20;

void cache_large_trees() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, kCachedTreeLimit);
  });
}

}  // namespace

Result<std::optional<TreeByteEntry>> next_tree_byte_entry(std::string_view bytes, std::size_t& at) {
  if (at >= bytes.size()) return std::optional<TreeByteEntry>();
  const auto malformed = [] { return fail(CoreErrorCode::git_failed, "malformed tree"); };
  std::uint32_t mode = 0;
  std::size_t digits = 0;
  while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '7' && digits < 7) {
    mode = mode * 8 + static_cast<std::uint32_t>(bytes[at] - '0');
    ++at;
    ++digits;
  }
  if (digits == 0 || at >= bytes.size() || bytes[at] != ' ') return malformed();
  ++at;
  const std::size_t end = bytes.find('\0', at);
  if (end == std::string_view::npos || end == at || bytes.size() - end - 1 < GIT_OID_RAWSZ) return malformed();
  TreeByteEntry entry{.name = bytes.substr(at, end - at), .ref = {}};
  git_oid_fromraw(&entry.ref.id, reinterpret_cast<const unsigned char*>(bytes.data() + end + 1));
  entry.ref.mode = mode;
  at = end + 1 + GIT_OID_RAWSZ;
  return std::optional<TreeByteEntry>(entry);
}

Result<std::optional<TreeEntryRef>> entry_of_tree_bytes(std::string_view bytes, std::string_view name) {
  std::size_t at = 0;
  for (;;) {
    const std::optional<TreeByteEntry> entry = TRY(next_tree_byte_entry(bytes, at));
    if (!entry) return std::optional<TreeEntryRef>();
    if (entry->name == name) return std::optional<TreeEntryRef>(entry->ref);
  }
}

std::uint64_t repository_open_count() { return repository_opens.load(std::memory_order_relaxed); }

Result<git_ptr<git_repository>> open_repository(const fs::path& start) {
  ensure_git_initialised();
  cache_large_trees();
  const std::string& native = start.native();
  if (native.empty() || native.find('\0') != std::string::npos)
    return fail(CoreErrorCode::not_in_git_repo, "path cannot be handed to git");
  GitBuf found;
  if (git_repository_discover(&found.buf, native.c_str(), 1, nullptr) != 0)
    return fail(CoreErrorCode::not_in_git_repo, git_error_text());
  git_repository* repo = nullptr;
  if (git_repository_open(&repo, found.buf.ptr) != 0)
    return fail(CoreErrorCode::not_in_git_repo, git_error_text());
  repository_opens.fetch_add(1, std::memory_order_relaxed);
  return git_ptr<git_repository>(repo);
}

fs::path discovery_start(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (!ec && fs::exists(status) && !fs::is_directory(status)) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
  }
  return path;
}

Result<fs::path> repository_root(const fs::path& path) {
  auto repo = TRY(open_repository(discovery_start(path)));
  return working_folder_root(repo.get());
}

Result<fs::path> working_folder_root(git_repository* repo) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return fail(CoreErrorCode::not_in_git_repo, "repository has no working folder");
  std::string root(workdir);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return fs::path(std::move(root));
}

Result<RepoInfo> head_info(const fs::path& path) {
  auto repo = TRY(open_repository(discovery_start(path)));
  return head_info(repo.get());
}

RepoInfo head_info(git_repository* repo) {
  RepoInfo info;
  git_reference* head_raw = nullptr;
  if (git_repository_head(&head_raw, repo) != 0) return info;
  git_ptr<git_reference> head(head_raw);
  if (git_reference_is_branch(head.get())) info.branch = utf8_text(git_reference_shorthand(head.get()));
  git_object* commit_raw = nullptr;
  if (git_reference_peel(&commit_raw, head.get(), GIT_OBJECT_COMMIT) == 0) {
    git_ptr<git_object> commit(commit_raw);
    info.short_commit = short_object_id(commit.get());
  }
  return info;
}

Result<std::optional<std::string>> head_branch_name(const fs::path& path) {
  auto info = TRY(head_info(path));
  return std::move(info.branch);
}

git_ptr<git_reference> main_branch_ref(git_repository* repo) {
  for (const char* name : {"main", "master"}) {
    git_reference* ref = nullptr;
    if (git_branch_lookup(&ref, repo, name, GIT_BRANCH_LOCAL) == 0) return git_ptr<git_reference>(ref);
  }
  return nullptr;
}

git_ptr<git_tree> main_branch_tree(git_repository* repo) {
  auto branch = main_branch_ref(repo);
  if (!branch) return nullptr;
  git_object* commit_raw = nullptr;
  if (git_reference_peel(&commit_raw, branch.get(), GIT_OBJECT_COMMIT) != 0) return nullptr;
  git_ptr<git_object> commit(commit_raw);
  return commit_tree_of(commit.get());
}

std::optional<std::string> read_tree_file(git_repository* repo, const git_tree* tree,
                                          std::string_view relative_path) {
  if (tree == nullptr || relative_path.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string path(relative_path);
  git_tree_entry* entry_raw = nullptr;
  if (git_tree_entry_bypath(&entry_raw, tree, path.c_str()) != 0) return std::nullopt;
  git_ptr<git_tree_entry> entry(entry_raw);
  if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) return std::nullopt;
  const git_ptr<git_blob> blob = git_find(git_blob_lookup, repo, git_tree_entry_id(entry.get()));
  if (!blob) return std::nullopt;
  return blob_text(blob.get());
}

Result<std::optional<TreeEntryRef>> tree_entry_at(git_repository* repo, const git_oid& tree_id,
                                                  std::string_view relative_path) {
  const std::optional<TreeEntryRef> none;
  if (relative_path.empty() || relative_path.find('\0') != std::string_view::npos) return none;
  git_odb* odb_raw = nullptr;
  if (git_repository_odb(&odb_raw, repo) != 0) return fail(CoreErrorCode::git_failed, git_error_text());
  git_ptr<git_odb> odb(odb_raw);
  git_oid tree = tree_id;
  bool root = true;
  while (true) {
    const std::size_t slash = relative_path.find('/');
    const std::string_view name = relative_path.substr(0, slash);
    if (name.empty()) return none;
    const auto entry = TRY(root ? recalled_tree_entry(repo, odb.get(), tree, name) : raw_tree_entry(odb.get(), tree, name));
    root = false;
    if (!entry) return none;
    const bool folder = (entry->mode & kModeTypeMask) == kModeTree;
    // "a/" names the entry a when it is a folder, as git_tree_entry_bypath reads it.
    if (slash == std::string_view::npos) return entry;
    if (!folder) return none;
    if (slash + 1 == relative_path.size()) return entry;
    tree = entry->id;
    relative_path.remove_prefix(slash + 1);
  }
}

bool is_blob_mode(std::uint32_t mode) {
  const std::uint32_t type = mode & kModeTypeMask;
  return type != kModeTree && type != kModeGitlink;
}

namespace {

// The bytes of the blob a tree entry names; none when it names no blob or the blob cannot be read.
std::optional<std::string> blob_bytes_of(git_repository* repo, const std::optional<TreeEntryRef>& entry) {
  if (!entry || !is_blob_mode(entry->mode)) return std::nullopt;
  git_blob* blob_raw = nullptr;
  if (git_blob_lookup(&blob_raw, repo, &entry->id) != 0) return std::nullopt;
  git_ptr<git_blob> blob(blob_raw);
  const auto* data = static_cast<const char*>(git_blob_rawcontent(blob.get()));
  const auto size = data == nullptr ? 0 : static_cast<std::size_t>(git_blob_rawsize(blob.get()));
  return std::string(data == nullptr ? "" : data, size);
}

}  // namespace

Result<std::optional<std::string>> read_blob_bytes_at(git_repository* repo, const git_oid& tree_id,
                                                     std::string_view relative_path) {
  const auto entry = TRY(tree_entry_at(repo, tree_id, relative_path));
  return blob_bytes_of(repo, entry);
}

Result<std::optional<std::string>> read_root_blob_bytes(git_repository* repo, const git_oid& tree_id,
                                                       std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos || name.find('/') != std::string_view::npos)
    return std::optional<std::string>();
  git_odb* odb_raw = nullptr;
  if (git_repository_odb(&odb_raw, repo) != 0) return fail(CoreErrorCode::git_failed, git_error_text());
  git_ptr<git_odb> odb(odb_raw);
  const auto entry = TRY(raw_tree_entry(odb.get(), tree_id, name));
  return blob_bytes_of(repo, entry);
}

std::optional<std::string> read_tree_file(git_repository* repo, const git_oid& tree_id, std::string_view relative_path) {
  auto text = read_blob_bytes_at(repo, tree_id, relative_path);
  if (!text || !*text || !is_valid_utf8(**text)) return std::nullopt;
  return std::move(*text);
}

std::optional<git_oid> commit_tree_id_at(git_repository* repo, const git_oid& id) {
  git_ptr<git_object> object = git_find(git_object_lookup, repo, &id, GIT_OBJECT_ANY);
  if (!object) return std::nullopt;
  return commit_tree_id_of(object.get());
}

namespace {

// What the main branch names, read from the branches' folder: libgit2's look-up of one branch
// parses every line of packed-refs, thousands of release tags included. None when neither
// branch exists or it cannot be read.
std::optional<git_oid> main_branch_target(git_repository* repo) {
  const auto heads = references_in_folder(repo, "refs/heads/");
  if (!heads) return std::nullopt;
  for (const std::string_view name : {"refs/heads/main", "refs/heads/master"}) {
    for (const FolderReference& ref : *heads) {
      if (ref.name == name) return ref.target;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<git_oid> main_branch_tree_id(git_repository* repo) {
  const auto target = main_branch_target(repo);
  if (!target) return std::nullopt;
  return commit_tree_id_at(repo, *target);
}

std::optional<std::string> main_branch_file(git_repository* repo, std::string_view relative_path) {
  const auto tree = main_branch_tree_id(repo);
  if (!tree) return std::nullopt;
  return read_tree_file(repo, *tree, relative_path);
}

std::optional<std::string> read_file_at_object(git_repository* repo, const git_object* object,
                                               std::string_view relative_path) {
  const auto tree = tagged_tree_id(object);
  if (!tree) return std::nullopt;
  return read_tree_file(repo, *tree, relative_path);
}

Result<std::vector<ReleaseTagEntry>> list_release_tags(const fs::path& repo_path) {
  auto repo = TRY(open_repository(repo_path));
  return list_release_tags(repo.get());
}

Result<std::vector<ReleaseTagEntry>> list_release_tags(git_repository* repo) {
  // The release folder's references as stored, each tag object read by the id they name: a
  // revision parse per tag would look every name up again.
  const std::vector<std::string> folder{"refs/tags/" + std::string(kReleaseTagPrefix)};
  return release_tag_entries_in(repo, folder);
}

Result<std::vector<ReleaseTagEntry>> document_release_tag_entries(git_repository* repo, std::string_view doc_id) {
  const std::string id(doc_id);
  return release_tag_entries_of(repo, std::span<const std::string>(&id, 1));
}

Result<std::vector<ReleaseTagEntry>> release_tag_entries_of(git_repository* repo, std::span<const std::string> doc_ids) {
  std::vector<std::string> folders;
  for (const std::string& id : doc_ids) {
    if (may_name_tags(id)) folders.push_back(release_ref_prefix(id));
  }
  // One pass over the packed references serves every document; a reference counts for the
  // document whose "refs/tags/release/<doc_id>/" it begins with.
  return release_tag_entries_in(repo, folders);
}

int compare_release_versions(std::string_view a, std::string_view b) {
  while (true) {
    const std::size_t a_dot = a.find('.');
    const std::size_t b_dot = b.find('.');
    const std::string_view a_part = a.substr(0, a_dot);
    const std::string_view b_part = b.substr(0, b_dot);
    const int order = is_decimal(a_part) && is_decimal(b_part) ? compare_numeric(a_part, b_part)
                                                                : a_part.compare(b_part);
    if (order != 0) return order < 0 ? -1 : 1;
    const bool a_more = a_dot != std::string_view::npos;
    const bool b_more = b_dot != std::string_view::npos;
    if (!a_more || !b_more) return a_more == b_more ? 0 : (a_more ? 1 : -1);
    a.remove_prefix(a_dot + 1);
    b.remove_prefix(b_dot + 1);
  }
}

Result<std::optional<LatestRelease>> latest_release_with_files(const fs::path& repo_path, std::string_view doc_id,
                                                               const std::vector<std::string>& files) {
  auto repo = TRY(open_repository(repo_path));
  return latest_release_with_files(repo.get(), doc_id, files);
}

Result<std::optional<LatestRelease>> latest_release_with_files(git_repository* repo, std::string_view doc_id,
                                                               const std::vector<std::string>& files) {
  return latest_release_with_files(repo, doc_id, files, nullptr);
}

Result<std::optional<LatestRelease>> latest_release_with_files(git_repository* repo, std::string_view doc_id,
                                                               const std::vector<std::string>& files,
                                                               ReleaseTagCheck is_release) {
  return latest_release_with_files(repo, doc_id, files, is_release, {});
}

Result<std::optional<LatestRelease>> latest_release_with_files(git_repository* repo, std::string_view doc_id,
                                                               const std::vector<std::string>& files,
                                                               ReleaseTagCheck is_release,
                                                               std::span<const git_oid> passed_over) {
  std::vector<DocumentTag> tags = TRY(document_release_tags(repo, doc_id));
  // A tag on a commit the caller passes over is no candidate; peeled only when there are such.
  if (!passed_over.empty()) {
    std::erase_if(tags, [&](const DocumentTag& tag) {
      git_object* commit = nullptr;
      if (git_object_peel(&commit, tag.tag.get(), GIT_OBJECT_COMMIT) != 0) return false;
      const git_oid id = *git_object_id(commit);
      git_object_free(commit);
      return std::any_of(passed_over.begin(), passed_over.end(),
                         [&](const git_oid& skip) { return git_oid_equal(&skip, &id) != 0; });
    });
    if (tags.empty()) return std::nullopt;
  }
  const std::string prefix = release_ref_prefix(doc_id);

  const DocumentTag* chosen = nullptr;
  std::string_view chosen_version;
  std::string chosen_message;
  // The latest tag that passes the caller's check; when none does, the latest of them all, so
  // that a document with nothing but a damaged tag still shows that tag's fault.
  const auto choose = [&](ReleaseTagCheck check) {
    for (const DocumentTag& tag : tags) {
      const std::string_view name(tag.name);
      if (!is_valid_utf8(name) || !name.starts_with(prefix)) continue;
      const std::string_view version = name.substr(prefix.size());
      auto message = tag_message(tag.tag.get());
      if (!message || (check != nullptr && !check(version, *message))) continue;
      if (chosen && compare_release_versions(version, chosen_version) <= 0) continue;
      chosen = &tag;
      chosen_version = version;
      chosen_message = std::move(*message);
    }
  };
  choose(is_release);
  if (!chosen && is_release != nullptr) choose(nullptr);
  if (!chosen) return std::nullopt;

  auto commits = commits_with_message(tags, chosen_message);
  LatestRelease latest{std::move(chosen_message), std::string(chosen_version), std::nullopt, {}, std::move(commits)};
  git_object* chosen_commit = nullptr;
  if (git_object_peel(&chosen_commit, chosen->tag.get(), GIT_OBJECT_COMMIT) == 0) {
    latest.commit = *git_object_id(chosen_commit);
    git_object_free(chosen_commit);
  }
  // Each file is one entry read from the tagged tree's bytes; the tree is not parsed.
  latest.files.reserve(files.size());
  const std::optional<git_oid> tree = tagged_tree_id(chosen->tag.get());
  for (const auto& file : files) latest.files.push_back(tree ? read_tree_file(repo, *tree, file) : std::nullopt);
  return latest;
}

Result<std::optional<std::string>> latest_release_tag(const fs::path& repo_path, std::string_view doc_id) {
  auto latest = TRY(latest_release_with_files(repo_path, doc_id, {}));
  if (!latest) return std::nullopt;
  return std::move(latest->message);
}

Result<std::vector<std::optional<git_oid>>> release_tag_commits(git_repository* repo, std::string_view doc_id,
                                                                std::string_view message) {
  const std::vector<DocumentTag> tags = TRY(document_release_tags(repo, doc_id));
  return commits_with_message(tags, message);
}

bool commits_on_main_branch(git_repository* repo, std::span<const std::optional<git_oid>> commits) {
  if (commits.empty()) return false;
  const auto target = main_branch_target(repo);
  if (!target) return false;
  git_ptr<git_object> object = git_find(git_object_lookup, repo, &*target, GIT_OBJECT_ANY);
  git_ptr<git_object> tip = object ? git_find(git_object_peel, object.get(), GIT_OBJECT_COMMIT) : nullptr;
  if (!tip) return false;
  const git_oid* tip_id = git_object_id(tip.get());
  return std::all_of(commits.begin(), commits.end(), [&](const std::optional<git_oid>& commit) {
    return commit && (git_oid_equal(tip_id, &*commit) != 0 || git_graph_descendant_of(repo, tip_id, &*commit) == 1);
  });
}

std::optional<std::string> short_object_id(const git_object* object) {
  GitBuf id;
  if (object == nullptr || git_object_short_id(&id.buf, object) != 0) return std::nullopt;
  return id.str();
}

std::optional<std::string> reference_shorthand(git_ptr<git_reference> reference) {
  if (!reference) return std::nullopt;
  return utf8_text(git_reference_shorthand(reference.get()));
}

GitFailure last_git_failure(int code) {
  const git_error* error = git_error_last();
  GitFailure failure;
  failure.code = code;
  if (error != nullptr) {
    failure.klass = error->klass;
    if (error->message != nullptr) failure.message = error->message;
  }
  return failure;
}

std::expected<void, GitFailure> push_refspecs(git_remote* remote, const std::vector<std::string>& refspecs,
                                              const git_push_options* options) {
  std::vector<char*> pointers;
  pointers.reserve(refspecs.size());
  for (const auto& refspec : refspecs) {
    if (refspec.find('\0') != std::string::npos)
      return std::unexpected(GitFailure{GIT_EINVALIDSPEC, GIT_ERROR_INVALID, "refspec contains a NUL character"});
    pointers.push_back(const_cast<char*>(refspec.c_str()));
  }
  const git_strarray array{pointers.data(), pointers.size()};
  const int rc = git_remote_push(remote, &array, options);
  if (rc != 0) return std::unexpected(last_git_failure(rc));
  return {};
}

Result<bool> has_config_entry_with_prefix(git_repository* repo, std::string_view prefix) {
  auto config = TRY(git_out("config", git_repository_config, repo));
  auto iterator = TRY(git_out("config entries", git_config_iterator_new, config.get()));
  git_config_entry* entry = nullptr;  // borrowed from the iterator
  int rc = 0;
  while ((rc = git_config_next(&entry, iterator.get())) == 0) {
    if (entry->name != nullptr && std::string_view(entry->name).starts_with(prefix)) return true;
  }
  if (rc != GIT_ITEROVER) return git_failure("config entries");
  return false;
}

std::expected<std::unordered_map<std::string, git_oid>, int> advertised_refs(git_remote* remote) {
  const git_remote_head** heads = nullptr;  // borrowed from the connection
  size_t count = 0;
  if (const int rc = git_remote_ls(&heads, &count, remote); rc != 0) return std::unexpected(rc);
  std::unordered_map<std::string, git_oid> refs;
  for (size_t i = 0; i < count; ++i) {
    if (heads[i]->name == nullptr || !is_valid_utf8(heads[i]->name)) continue;
    refs[heads[i]->name] = heads[i]->oid;
  }
  return refs;
}

Result<std::vector<std::string>> tag_names_matching(git_repository* repo, const char* pattern) {
  git_strarray tags{};
  if (git_tag_list_match(&tags, pattern, repo) != 0) return git_failure("tags");
  std::vector<std::string> names;
  names.reserve(tags.count);
  for (size_t i = 0; i < tags.count; ++i) {
    if (is_valid_utf8(tags.strings[i])) names.emplace_back(tags.strings[i]);
  }
  git_strarray_dispose(&tags);
  return names;
}

}  // namespace tarvo::core
