#include "git/tree_diff.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

#include "base/mapped_file.hpp"
#include "base/sha1.hpp"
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

// The copy of a root tree: "tarvo root tree 2", "tree <id>", then the tree's bytes as git stores
// them. The id is the copy's checksum: the bytes check out when git's hash of them is that id, a
// stronger check than a sum of the file's own, and none has to be computed to write the copy.
constexpr std::string_view kRootTrees = "root-trees";
constexpr std::string_view kRootTreeHeader = "tarvo root tree 2\n";

std::string copy_header(const git_oid& tree) {
  std::string text(kRootTreeHeader);
  text += "tree " + oid_text(tree) + "\n";
  return text;
}

// Whether `bytes` are those of the tree object `id`.
bool hashes_to(std::string_view bytes, const git_oid& id) {
  Sha1 hash;
  hash.update("tree " + std::to_string(bytes.size()));
  hash.update(std::string_view("\0", 1));
  hash.update(bytes);
  const std::array<unsigned char, 20> sum = std::move(hash).finish();
  return std::equal(sum.begin(), sum.end(), id.id);
}

// The stored copy of a root tree, its bytes in `bytes`; none when there is none or it does not
// check out.
struct RootTreeCopy {
  MappedFile file;
  std::string_view bytes;
};

std::optional<RootTreeCopy> stored_root_tree(git_repository* repo, const git_oid& tree) {
  const std::filesystem::path file = derived_file(repo, kRootTrees, tree);
  if (file.empty()) return std::nullopt;
  auto mapped = MappedFile::open(file);
  const std::string header = copy_header(tree);
  if (!mapped || !mapped->bytes().starts_with(header)) return std::nullopt;
  const std::string_view bytes = mapped->bytes().substr(header.size());
  if (!hashes_to(bytes, tree)) return std::nullopt;
  return RootTreeCopy{std::move(*mapped), bytes};
}

void keep_root_tree_bytes(git_repository* repo, const git_oid& tree, std::string_view bytes) {
  const std::filesystem::path file = derived_file(repo, kRootTrees, tree);
  if (file.empty()) return;
  std::string text = copy_header(tree);
  text += bytes;
  (void)write_derived_file(file, text);
}

// Whether a copy of `tree` is in place, by its name and first line: one that is damaged is
// found out where it is read, and the tree read instead.
bool has_root_tree_copy(git_repository* repo, const git_oid& tree) {
  const std::filesystem::path file = derived_file(repo, kRootTrees, tree);
  if (file.empty()) return false;
  const std::string header = copy_header(tree);
  std::string first(header.size(), '\0');
  std::ifstream in(file, std::ios::binary);
  return in.read(first.data(), static_cast<std::streamsize>(first.size())) && first == header;
}

// How many bytes `a` and `b` share at their starts, and at their ends: compared a block at a
// time, as hundreds of kilobytes are the same.
constexpr std::size_t kBlock = 256;

std::size_t common_prefix(std::string_view a, std::string_view b) {
  const std::size_t most = std::min(a.size(), b.size());
  std::size_t same = 0;
  while (same + kBlock <= most && std::memcmp(a.data() + same, b.data() + same, kBlock) == 0) same += kBlock;
  while (same < most && a[same] == b[same]) ++same;
  return same;
}

std::size_t common_suffix(std::string_view a, std::string_view b) {
  const std::size_t most = std::min(a.size(), b.size());
  std::size_t same = 0;
  while (same + kBlock <= most &&
         std::memcmp(a.data() + a.size() - same - kBlock, b.data() + b.size() - same - kBlock, kBlock) == 0) {
    same += kBlock;
  }
  while (same < most && a[a.size() - same - 1] == b[b.size() - same - 1]) ++same;
  return same;
}

// The end of the entries that lie wholly in the first `within` bytes of a tree's bytes (each
// "<mode> <name>\0" and a 20-byte id).
std::size_t whole_entries_end(std::string_view bytes, std::size_t within) {
  std::size_t at = 0;
  while (at < within) {
    const void* nul = std::memchr(bytes.data() + at, '\0', within - at);
    if (nul == nullptr) break;
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data()) + 1 + GIT_OID_RAWSZ;
    if (end > within) break;
    at = end;
  }
  return at;
}

class TreeComparer {
 public:
  TreeComparer(git_repository* repo, git_odb* odb, const FollowsEntry& follows)
      : repo_(repo), odb_(odb), follows_(follows) {}

  // A tree read without hashing it again (git/stored_object.hpp); its bytes stay alive with it.
  Result<StoredObject> read_tree(const git_oid& id) const {
    StoredObject object = TRY(read_stored_object(repo_, odb_, id));
    if (object.type != GIT_OBJECT_TREE) return fail(CoreErrorCode::git_failed, "not a tree");
    return object;
  }

  // The changes below `prefix` between two trees' bytes, walked side by side in git's order.
  // Entries out of that order only count as removed and added again, which reads them once more
  // and misses nothing. After one change the two trees share nearly all their bytes: the entries
  // both begin with byte for byte are passed over unparsed, and the walk stops where both have
  // the same bytes left (the same entries, as both stand at an entry's start there).
  Result<void> compare(std::string_view before_bytes, std::string_view after_bytes, const std::string& prefix) {
    std::size_t before_at = whole_entries_end(after_bytes, common_prefix(before_bytes, after_bytes));
    std::size_t after_at = before_at;
    const std::size_t same_end = std::min(common_suffix(before_bytes, after_bytes),
                                          std::min(before_bytes.size(), after_bytes.size()) - before_at);
    std::size_t was_at = before_at, is_at = after_at;  // where the entries in hand begin
    std::optional<TreeByteEntry> was = TRY(next_tree_byte_entry(before_bytes, before_at));
    std::optional<TreeByteEntry> is = TRY(next_tree_byte_entry(after_bytes, after_at));
    while (was || is) {
      const std::size_t was_left = before_bytes.size() - was_at, is_left = after_bytes.size() - is_at;
      if (was && is && was_left == is_left && was_left <= same_end) break;
      const int order = !was ? 1 : !is ? -1 : git_order(*was, *is);
      if (order == 0) TRY(compare_entries(prefix, is->name, was->ref, is->ref));
      else if (order < 0) TRY(compare_entries(prefix, was->name, was->ref, std::nullopt));
      else TRY(compare_entries(prefix, is->name, std::nullopt, is->ref));
      if (order <= 0) {
        was_at = before_at;
        was = TRY(next_tree_byte_entry(before_bytes, before_at));
      }
      if (order >= 0) {
        is_at = after_at;
        is = TRY(next_tree_byte_entry(after_bytes, after_at));
      }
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

  git_repository* repo_;
  git_odb* odb_;
  const FollowsEntry& follows_;
};

}  // namespace

Result<std::vector<ChangedFile>> changed_files(git_repository* repo, const git_oid& before, const git_oid& after,
                                               const FollowsEntry& follows) {
  const git_ptr<git_odb> odb = TRY(git_out("object database", git_repository_odb, repo));
  TreeComparer comparer(repo, odb.get(), follows);
  // The root tree before from its copy when there is one; the root tree after kept as a copy
  // for the next comparison, unless it is a loose object, which reads again in one inflating.
  const std::optional<RootTreeCopy> before_copy = stored_root_tree(repo, before);
  StoredObject before_tree;
  if (!before_copy) before_tree = TRY(comparer.read_tree(before));
  const StoredObject after_tree = TRY(comparer.read_tree(after));
  TRY(comparer.compare(before_copy ? before_copy->bytes : before_tree.bytes, after_tree.bytes, ""));
  if (!after_tree.loose && !has_root_tree_copy(repo, after)) keep_root_tree_bytes(repo, after, after_tree.bytes);
  return std::move(comparer.changes);
}

void keep_root_tree_copy(git_repository* repo, const git_oid& tree) {
  if (derived_file(repo, kRootTrees, tree).empty() || is_loose_object(repo, tree) || has_root_tree_copy(repo, tree)) {
    return;
  }
  const auto odb = git_out("object database", git_repository_odb, repo);
  if (!odb) return;
  const auto object = read_stored_object(repo, odb->get(), tree);
  if (object && object->type == GIT_OBJECT_TREE) keep_root_tree_bytes(repo, tree, object->bytes);
}

}  // namespace tarvo::core
