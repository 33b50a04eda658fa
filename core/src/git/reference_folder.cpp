#include "git/reference_folder.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "base/fs.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/packed_refs.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

// A folder of reference names: "refs/…/" with no empty, "." or ".." part, no NUL and no
// backslash, so that it can never lead outside the reference folders on disk.
bool is_reference_folder(std::string_view folder) {
  if (!folder.starts_with("refs/") || !folder.ends_with('/')) return false;
  if (folder.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return false;
  std::string_view rest = folder.substr(0, folder.size() - 1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

std::optional<git_oid> hex_oid(std::string_view text) {
  if (text.size() < GIT_OID_HEXSZ) return std::nullopt;
  git_oid id;
  if (git_oid_fromstrn(&id, text.data(), GIT_OID_HEXSZ) != 0) return std::nullopt;
  return id;
}

bool is_valid_reference_name(const std::string& name) {
  int valid = 0;
  return git_reference_name_is_valid(&valid, name.c_str()) == 0 && valid != 0;
}

// A loose reference file's target: its id, or for a symbolic reference the id it leads to.
std::optional<git_oid> loose_target(git_repository* repo, const std::string& name, std::string_view content) {
  if (content.starts_with("ref: ")) {
    git_ptr<git_reference> ref = git_find(git_reference_lookup, repo, name.c_str());
    if (!ref) return std::nullopt;
    git_ptr<git_reference> resolved = git_find(git_reference_resolve, ref.get());
    if (!resolved || git_reference_target(resolved.get()) == nullptr) return std::nullopt;
    return *git_reference_target(resolved.get());
  }
  const auto id = hex_oid(content);
  if (!id) return std::nullopt;
  const std::string_view after = content.substr(GIT_OID_HEXSZ);
  if (!after.empty() && after.front() != '\n' && after.front() != ' ' && after.front() != '\r') return std::nullopt;
  return id;
}

Result<void> append_loose(git_repository* repo, const fs::path& common, const std::string& folder,
                          std::vector<FolderReference>& found) {
  const fs::path root = common / folder;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return {};
  std::vector<FolderReference> loose;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const std::string name = folder + it->path().lexically_relative(root).generic_string();
    if (name.ends_with(".lock") || !is_valid_reference_name(name)) continue;
    const auto content = read_file_bytes(it->path());
    if (!content) continue;  // removed while we looked: as if it never was
    const auto target = loose_target(repo, name, *content);
    if (!target) continue;
    loose.push_back({name, *target, std::nullopt});
  }
  if (ec) return fail(CoreErrorCode::git_failed, "read " + root.string() + ": " + ec.message());
  std::ranges::sort(loose, {}, &FolderReference::name);
  for (FolderReference& ref : loose) found.push_back(std::move(ref));
  return {};
}

// The packed entries of `folders` that no loose file overrides, in the file's order: each folder's
// lines are found by binary search in a sorted file, so a folder of a few tags costs a few pages
// of the file, not the whole of it.
Result<void> append_packed(const fs::path& common, const std::vector<std::string_view>& folders,
                           const std::unordered_set<std::string>& loose_names, std::vector<FolderReference>& found) {
  const PackedRefs packed = TRY(PackedRefs::open(common));
  std::vector<std::pair<std::size_t, FolderReference>> entries;
  std::unordered_set<std::size_t> seen;  // folders may nest: each line once
  for (const std::string_view folder : folders) {
    packed.for_each_with_prefix(folder, [&](const PackedRef& ref) {
      if (!seen.insert(ref.offset).second || loose_names.contains(std::string(ref.name))) return;
      entries.emplace_back(ref.offset, FolderReference{std::string(ref.name), ref.target, ref.peeled});
    });
  }
  std::ranges::sort(entries, {}, &std::pair<std::size_t, FolderReference>::first);
  for (auto& entry : entries) found.push_back(std::move(entry.second));
  return {};
}

}  // namespace

Result<std::vector<FolderReference>> references_in_folders(git_repository* repo, std::span<const std::string> folders) {
  std::vector<FolderReference> found;
  const char* common_text = git_repository_commondir(repo);
  if (common_text == nullptr) return fail(CoreErrorCode::git_failed, "repository has no folder");
  const fs::path common(common_text);
  std::unordered_set<std::string_view> wanted;
  std::vector<std::string_view> ordered;
  for (const std::string& folder : folders) {
    if (!is_reference_folder(folder) || !wanted.insert(folder).second) continue;
    ordered.push_back(folder);
    TRY(append_loose(repo, common, folder, found));
  }
  if (wanted.empty()) return found;
  std::unordered_set<std::string> loose_names;
  for (const FolderReference& ref : found) loose_names.insert(ref.name);
  TRY(append_packed(common, ordered, loose_names, found));
  return found;
}

Result<std::vector<FolderReference>> references_in_folder(git_repository* repo, std::string_view folder) {
  const std::string one(folder);
  return references_in_folders(repo, std::span<const std::string>(&one, 1));
}

}  // namespace tarvo::core
