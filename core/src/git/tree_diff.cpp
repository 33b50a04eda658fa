#include "git/tree_diff.hpp"

#include <unordered_map>

#include "git/git_call.hpp"
#include "git/stored_object.hpp"
#include "git/tree_bytes.hpp"

namespace tarvo::core {
namespace {

constexpr std::uint32_t kModeTypeMask = 0170000;
constexpr std::uint32_t kModeTree = 0040000;

bool is_folder(const TreeEntryRef& entry) { return (entry.mode & kModeTypeMask) == kModeTree; }

class TreeComparer {
 public:
  TreeComparer(git_odb* odb, const FollowsEntry& follows) : odb_(odb), follows_(follows) {}

  // The changes below `prefix` between two trees, either of which may be missing.
  Result<void> compare(const std::optional<git_oid>& before, const std::optional<git_oid>& after,
                       const std::string& prefix) {
    // A tree read without hashing it again (git/stored_object.hpp); its bytes stay alive with it.
    StoredObject before_tree, after_tree;
    if (before) before_tree = TRY(read_tree(*before));
    if (after) after_tree = TRY(read_tree(*after));
    std::unordered_map<std::string_view, TreeEntryRef> earlier;
    std::size_t at = 0;
    for (;;) {
      const std::optional<TreeByteEntry> entry = TRY(next_tree_byte_entry(before_tree.bytes, at));
      if (!entry) break;
      earlier.emplace(entry->name, entry->ref);
    }
    at = 0;
    for (;;) {
      const std::optional<TreeByteEntry> entry = TRY(next_tree_byte_entry(after_tree.bytes, at));
      if (!entry) break;
      std::optional<TreeEntryRef> was;
      if (const auto found = earlier.find(entry->name); found != earlier.end()) {
        was = found->second;
        earlier.erase(found);
      }
      TRY_VOID(compare_entries(prefix, entry->name, was, entry->ref));
    }
    for (const auto& [name, entry] : earlier) TRY_VOID(compare_entries(prefix, name, entry, std::nullopt));
    return {};
  }

  std::vector<ChangedFile> changes;

 private:
  Result<StoredObject> read_tree(const git_oid& id) {
    StoredObject object = TRY(read_stored_object(odb_, id));
    if (object.type != GIT_OBJECT_TREE) return fail(CoreErrorCode::git_failed, "not a tree");
    return object;
  }

  Result<void> compare_entries(const std::string& prefix, std::string_view name, const std::optional<TreeEntryRef>& was,
                               const std::optional<TreeEntryRef>& is) {
    if (was && is && was->mode == is->mode && git_oid_equal(&was->id, &is->id)) return {};
    const bool folder_was = was && is_folder(*was), folder_is = is && is_folder(*is);
    const std::string path = prefix + std::string(name);
    if (folder_was || folder_is) {
      if (follows_(name, true)) {
        TRY_VOID(compare(folder_was ? std::optional<git_oid>(was->id) : std::nullopt,
                         folder_is ? std::optional<git_oid>(is->id) : std::nullopt, path + "/"));
      }
    }
    const std::optional<TreeEntryRef> file_was = folder_was ? std::nullopt : was;
    const std::optional<TreeEntryRef> file_is = folder_is ? std::nullopt : is;
    if ((file_was || file_is) && follows_(name, false)) changes.push_back({path, file_was, file_is});
    return {};
  }

  git_odb* odb_;
  const FollowsEntry& follows_;
};

}  // namespace

Result<std::vector<ChangedFile>> changed_files(git_repository* repo, const git_oid& before, const git_oid& after,
                                               const FollowsEntry& follows) {
  const git_ptr<git_odb> odb = TRY(git_out("object database", git_repository_odb, repo));
  TreeComparer comparer(odb.get(), follows);
  TRY_VOID(comparer.compare(before, after, ""));
  return std::move(comparer.changes);
}

}  // namespace tarvo::core
