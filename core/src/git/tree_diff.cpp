#include "git/tree_diff.hpp"

#include <algorithm>

#include "base/counted_fields.hpp"
#include "git/derived_files.hpp"
#include "git/git_call.hpp"
#include "git/stored_object.hpp"
#include "git/tree_bytes.hpp"

namespace tarvo::core {
namespace {

constexpr std::uint32_t kModeTypeMask = 0170000;
constexpr std::uint32_t kModeTree = 0040000;

bool is_folder(const TreeEntryRef& entry) { return (entry.mode & kModeTypeMask) == kModeTree; }

// git's order of two entries of one tree: names byte for byte, a folder's as if it ended in "/".
int git_order(const TreeByteEntry& a, const TreeByteEntry& b) {
  const std::size_t common = std::min(a.name.size(), b.name.size());
  if (const int order = a.name.substr(0, common).compare(b.name.substr(0, common)); order != 0) return order;
  const auto next = [common](const TreeByteEntry& entry) -> int {
    if (entry.name.size() > common) return static_cast<unsigned char>(entry.name[common]);
    return is_folder(entry.ref) ? '/' : 0;
  };
  return next(a) - next(b);
}

// The copy of a root tree: "tarvo root tree 1", "tree <id>", one field "bytes" with the tree's
// bytes, and the checksum (base/counted_fields.hpp).
constexpr std::string_view kRootTrees = "root-trees";
constexpr std::string_view kRootTreeHeader = "tarvo root tree 1\n";

// The stored copy of a root tree's bytes; none when there is none or it does not check out.
std::optional<std::string> stored_root_tree(git_repository* repo, const git_oid& tree) {
  const auto fields = read_derived_record(derived_file(repo, kRootTrees, tree), kRootTreeHeader, "tree", tree);
  if (!fields) return std::nullopt;
  std::string_view rest = *fields;
  const auto bytes = take_counted(rest);
  if (!bytes || bytes->name != "bytes" || !rest.empty()) return std::nullopt;
  return std::string(bytes->value);
}

void keep_root_tree_bytes(git_repository* repo, const git_oid& tree, std::string_view bytes) {
  const std::filesystem::path file = derived_file(repo, kRootTrees, tree);
  if (file.empty()) return;
  std::string text(kRootTreeHeader);
  text += "tree " + oid_text(tree) + "\n";
  put_counted(text, "bytes", bytes);
  close_with_sum(text);
  (void)write_derived_file(file, text);
}

class TreeComparer {
 public:
  TreeComparer(git_odb* odb, const FollowsEntry& follows) : odb_(odb), follows_(follows) {}

  // A tree read without hashing it again (git/stored_object.hpp); its bytes stay alive with it.
  Result<StoredObject> read_tree(const git_oid& id) const {
    StoredObject object = TRY(read_stored_object(odb_, id));
    if (object.type != GIT_OBJECT_TREE) return fail(CoreErrorCode::git_failed, "not a tree");
    return object;
  }

  // The changes below `prefix` between two trees' bytes, walked side by side in git's order.
  // Entries out of that order only count as removed and added again, which reads them once more
  // and misses nothing.
  Result<void> compare(std::string_view before_bytes, std::string_view after_bytes, const std::string& prefix) {
    std::size_t before_at = 0, after_at = 0;
    std::optional<TreeByteEntry> was = TRY(next_tree_byte_entry(before_bytes, before_at));
    std::optional<TreeByteEntry> is = TRY(next_tree_byte_entry(after_bytes, after_at));
    while (was || is) {
      const int order = !was ? 1 : !is ? -1 : git_order(*was, *is);
      if (order == 0) TRY(compare_entries(prefix, is->name, was->ref, is->ref));
      else if (order < 0) TRY(compare_entries(prefix, was->name, was->ref, std::nullopt));
      else TRY(compare_entries(prefix, is->name, std::nullopt, is->ref));
      if (order <= 0) was = TRY(next_tree_byte_entry(before_bytes, before_at));
      if (order >= 0) is = TRY(next_tree_byte_entry(after_bytes, after_at));
    }
    return {};
  }

  std::vector<ChangedFile> changes;

 private:
  Result<void> compare_entries(const std::string& prefix, std::string_view name, const std::optional<TreeEntryRef>& was,
                               const std::optional<TreeEntryRef>& is) {
    if (was && is && was->mode == is->mode && git_oid_equal(&was->id, &is->id)) return {};
    const bool folder_was = was && is_folder(*was), folder_is = is && is_folder(*is);
    const std::string path = prefix + std::string(name);
    if ((folder_was || folder_is) && follows_(name, true)) {
      StoredObject before_tree, after_tree;
      if (folder_was) before_tree = TRY(read_tree(was->id));
      if (folder_is) after_tree = TRY(read_tree(is->id));
      TRY(compare(before_tree.bytes, after_tree.bytes, path + "/"));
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
  // The root tree before from its copy when there is one; the root tree after kept as a copy
  // for the next comparison.
  const std::optional<std::string> before_copy = stored_root_tree(repo, before);
  StoredObject before_tree;
  if (!before_copy) before_tree = TRY(comparer.read_tree(before));
  const StoredObject after_tree = TRY(comparer.read_tree(after));
  TRY(comparer.compare(before_copy ? std::string_view(*before_copy) : before_tree.bytes, after_tree.bytes, ""));
  if (!stored_root_tree(repo, after)) keep_root_tree_bytes(repo, after, after_tree.bytes);
  return std::move(comparer.changes);
}

void keep_root_tree_copy(git_repository* repo, const git_oid& tree) {
  if (derived_file(repo, kRootTrees, tree).empty() || stored_root_tree(repo, tree)) return;
  const auto odb = git_out("object database", git_repository_odb, repo);
  if (!odb) return;
  const auto object = read_stored_object(odb->get(), tree);
  if (object && object->type == GIT_OBJECT_TREE) keep_root_tree_bytes(repo, tree, object->bytes);
}

}  // namespace tarvo::core
