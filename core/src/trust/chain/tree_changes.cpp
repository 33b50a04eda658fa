// Tree diffs over the stored tree bytes.

#include "trust/chain/tree_changes.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "git/git_call.hpp"
#include "git/git_ptr.hpp"

namespace tarvo::core {
namespace {

constexpr std::size_t kRecentTrees = 6;
constexpr std::size_t kDirectBlobReads = 8;
// Documents of a few kilobytes: their chains' bases for thousands of them.
constexpr std::size_t kBlobBaseCache = std::size_t{32} << 20;
constexpr std::uint32_t kTreeMode = 040000;

struct RawEntry {
  std::uint32_t mode = 0;
  std::string_view name;
  const unsigned char* id = nullptr;
  std::string_view bytes;  // the whole entry, for the equality test

  bool is_tree() const { return mode == kTreeMode; }
};

// Reads the entry at `pos` and moves past it; false at the end, `git_failed` when malformed.
Result<bool> next_entry(std::string_view tree, std::size_t& pos, RawEntry& entry) {
  if (pos >= tree.size()) return false;
  const std::size_t start = pos;
  std::uint32_t mode = 0;
  while (pos < tree.size() && tree[pos] != ' ') {
    const char c = tree[pos++];
    if (c < '0' || c > '7') return fail(CoreErrorCode::git_failed, "malformed tree entry mode");
    mode = mode * 8 + static_cast<std::uint32_t>(c - '0');
  }
  const std::size_t name_start = ++pos;
  const std::size_t nul = tree.find('\0', name_start);
  if (pos > tree.size() || nul == std::string_view::npos || nul == name_start || nul + 1 + GIT_OID_RAWSZ > tree.size()) {
    return fail(CoreErrorCode::git_failed, "malformed tree entry");
  }
  entry.mode = mode;
  entry.name = tree.substr(name_start, nul - name_start);
  entry.id = reinterpret_cast<const unsigned char*>(tree.data() + nul + 1);
  pos = nul + 1 + GIT_OID_RAWSZ;
  entry.bytes = tree.substr(start, pos - start);
  return true;
}

// git's order of tree entries: names byte-wise, a tree's name as if "/" followed it.
int compare_entries(const RawEntry& a, const RawEntry& b) {
  const std::size_t common = std::min(a.name.size(), b.name.size());
  if (const int c = std::memcmp(a.name.data(), b.name.data(), common); c != 0) return c;
  const auto after = [&](const RawEntry& e) -> unsigned char {
    if (e.name.size() > common) return static_cast<unsigned char>(e.name[common]);
    return e.is_tree() ? '/' : 0;
  };
  return static_cast<int>(after(a)) - static_cast<int>(after(b));
}

git_oid oid_of(const unsigned char* raw) {
  git_oid id;
  git_oid_fromraw(&id, raw);
  return id;
}

TreeSide side_of(const RawEntry& entry) { return TreeSide{oid_of(entry.id), entry.mode}; }

constexpr std::size_t kBlock = 256;

// How many bytes both texts share at their start.
std::size_t common_head(std::string_view a, std::string_view b) {
  const std::size_t limit = std::min(a.size(), b.size());
  std::size_t at = 0;
  while (at + kBlock <= limit && std::memcmp(a.data() + at, b.data() + at, kBlock) == 0) at += kBlock;
  while (at < limit && a[at] == b[at]) ++at;
  return at;
}

// How many bytes both texts share at their end.
std::size_t common_tail(std::string_view a, std::string_view b) {
  const std::size_t limit = std::min(a.size(), b.size());
  const char* a_end = a.data() + a.size();
  const char* b_end = b.data() + b.size();
  std::size_t at = 0;
  while (at + kBlock <= limit && std::memcmp(a_end - at - kBlock, b_end - at - kBlock, kBlock) == 0) at += kBlock;
  while (at < limit && a_end[-1 - static_cast<std::ptrdiff_t>(at)] == b_end[-1 - static_cast<std::ptrdiff_t>(at)]) ++at;
  return at;
}

// Where the entry that reaches past `limit` begins (`limit` itself when an entry ends there).
// Entries are skipped by their name's terminating NUL alone: a mode and a name hold none, and
// the bytes skipped are the same in both trees, so they need no closer reading.
std::size_t entry_start_before(std::string_view tree, std::size_t limit) {
  std::size_t pos = 0;
  while (pos < limit) {
    const void* nul = std::memchr(tree.data() + pos, '\0', tree.size() - pos);
    if (nul == nullptr) break;  // malformed: next_entry tells
    const std::size_t next = static_cast<std::size_t>(static_cast<const char*>(nul) - tree.data()) + 1 + GIT_OID_RAWSZ;
    if (next > limit) break;
    pos = next;
  }
  return pos;
}

// Whether the tree's bytes hold " <name>\0", which every entry of that name is stored as (after
// its mode); a match elsewhere (inside an id or a longer name) only costs the reading of entries.
bool may_hold_name(std::string_view tree, std::string_view name) {
  std::string needle(name.size() + 2, ' ');
  std::memcpy(needle.data() + 1, name.data(), name.size());
  needle.back() = '\0';
  return ::memmem(tree.data(), tree.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace

bool is_plain_file_mode(std::uint32_t mode) { return mode == 0100644 || mode == 0100755; }

TreeReader::~TreeReader() = default;

Result<git_odb*> TreeReader::odb() {
  if (!odb_) odb_ = TRY(git_out("object database", git_repository_odb, repo_));
  return odb_.get();
}

Result<TreeReader::TreeBytes> TreeReader::tree_bytes(const git_oid& id) {
  for (auto it = recent_.begin(); it != recent_.end(); ++it) {
    if (git_oid_equal(&it->first, &id)) {
      recent_.splice(recent_.begin(), recent_, it);
      return recent_.front().second;
    }
  }
  git_odb* db = TRY(odb());
  auto object = std::make_shared<const StoredObject>(TRY(read_stored_object(db, id)));
  if (object->type != GIT_OBJECT_TREE) return fail(CoreErrorCode::git_failed, "not a tree");
  recent_.emplace_front(id, object);
  if (recent_.size() > kRecentTrees) recent_.pop_back();
  return object;
}

bool TreeReader::holds(const git_oid& tree) const {
  return std::any_of(recent_.begin(), recent_.end(), [&](const auto& held) { return git_oid_equal(&held.first, &tree); });
}

void TreeReader::prefetch(const git_oid& tree) { (void)tree_bytes(tree); }

void TreeReader::remember(const git_oid& tree, std::string bytes) {
  auto owner = std::make_shared<const std::string>(std::move(bytes));
  const std::string_view view(*owner);
  recent_.emplace_front(tree, std::make_shared<const StoredObject>(StoredObject{std::move(owner), view, GIT_OBJECT_TREE}));
  if (recent_.size() > kRecentTrees) recent_.pop_back();
}

Result<void> TreeReader::list_all(std::string& prefix, const git_oid& tree, bool added, std::vector<TreeChange>& out) {
  // Held: reading sub-trees may push this tree out of the recent list.
  const TreeBytes held = TRY(tree_bytes(tree));
  const std::string_view bytes = held->bytes;
  std::size_t pos = 0;
  RawEntry entry;
  while (TRY(next_entry(bytes, pos, entry))) {
    const std::size_t mark = prefix.size();
    prefix.append(entry.name);
    if (entry.is_tree()) {
      prefix.push_back('/');
      TRY(list_all(prefix, oid_of(entry.id), added, out));
    } else {
      TreeChange change{prefix, std::nullopt, std::nullopt};
      (added ? change.after : change.before) = side_of(entry);
      out.push_back(std::move(change));
    }
    prefix.resize(mark);
  }
  return {};
}

Result<void> TreeReader::diff(std::string& prefix, const git_oid* before, const git_oid* after,
                              std::vector<TreeChange>& out) {
  if (before == nullptr) return list_all(prefix, *after, true, out);
  if (after == nullptr) return list_all(prefix, *before, false, out);
  if (git_oid_equal(before, after)) return {};
  const TreeBytes old_held = TRY(tree_bytes(*before));
  const TreeBytes new_held = TRY(tree_bytes(*after));
  const std::string_view old_bytes = old_held->bytes, new_bytes = new_held->bytes;
  // Both walks start at the first entry that is not the same in both trees, and stop once the
  // bytes left are the same in both: from there on, both hold the same entries.
  const std::size_t tail = common_tail(old_bytes, new_bytes);
  std::size_t old_pos = entry_start_before(old_bytes, common_head(old_bytes, new_bytes));
  std::size_t new_pos = old_pos;
  while (old_bytes.size() - old_pos != new_bytes.size() - new_pos || old_bytes.size() - old_pos > tail) {
    std::size_t old_next = old_pos, new_next = new_pos;
    RawEntry a, b;
    const bool has_a = TRY(next_entry(old_bytes, old_next, a));
    const bool has_b = TRY(next_entry(new_bytes, new_next, b));
    if (has_a && has_b && a.bytes == b.bytes) {
      old_pos = old_next;
      new_pos = new_next;
      continue;
    }
    const int order = !has_a ? 1 : !has_b ? -1 : compare_entries(a, b);
    const std::size_t mark = prefix.size();
    if (order == 0) {
      prefix.append(a.name);
      if (a.is_tree() && b.is_tree()) {
        prefix.push_back('/');
        const git_oid old_id = oid_of(a.id), new_id = oid_of(b.id);
        TRY(diff(prefix, &old_id, &new_id, out));
      } else {
        out.push_back(TreeChange{prefix, side_of(a), side_of(b)});
      }
      old_pos = old_next;
      new_pos = new_next;
    } else {
      const RawEntry& gone = order < 0 ? a : b;
      const bool added = order > 0;
      prefix.append(gone.name);
      if (gone.is_tree()) {
        prefix.push_back('/');
        TRY(list_all(prefix, oid_of(gone.id), added, out));
      } else {
        TreeChange change{prefix, std::nullopt, std::nullopt};
        (added ? change.after : change.before) = side_of(gone);
        out.push_back(std::move(change));
      }
      if (order < 0) {
        old_pos = old_next;
      } else {
        new_pos = new_next;
      }
    }
    prefix.resize(mark);
  }
  return {};
}

Result<std::vector<TreeChange>> TreeReader::changes(const git_oid& before, const git_oid& after) {
  std::vector<TreeChange> out;
  std::string prefix;
  TRY(diff(prefix, &before, &after, out));
  return out;
}

Result<std::optional<TreeSide>> TreeReader::entry_at(const git_oid& tree, std::string_view path) {
  git_oid current = tree;
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    const TreeBytes held = TRY(tree_bytes(current));
    const std::string_view bytes = held->bytes;
    // An entry of that name is stored as " <name>\0": a tree without those bytes holds none,
    // which spares reading every entry of a root tree of thousands for a file it lacks.
    if (!may_hold_name(bytes, part)) return std::optional<TreeSide>();
    std::size_t pos = 0;
    RawEntry entry;
    std::optional<RawEntry> found;
    while (TRY(next_entry(bytes, pos, entry))) {
      if (entry.name == part) {
        found = entry;
        break;
      }
    }
    if (!found) return std::optional<TreeSide>();
    if (slash == std::string_view::npos) return std::optional<TreeSide>(side_of(*found));
    if (!found->is_tree()) return std::optional<TreeSide>();
    current = oid_of(found->id);
    path.remove_prefix(slash + 1);
  }
}

Result<std::optional<std::string>> TreeReader::blob(const git_oid& id, std::size_t limit) {
  // A check that reads many blobs (a first check reads every released document) reads them from
  // the packs with their delta bases kept; the first few, all most readers read, as before.
  if (++blob_reads_ > kDirectBlobReads) {
    if (!packed_) packed_ = std::make_unique<PackedObjectReader>(repo_, kBlobBaseCache);
    if (auto bytes = packed_->read(id, GIT_OBJECT_BLOB, limit)) return std::optional<std::string>(std::string(**bytes));
  }
  git_odb* db = TRY(odb());
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, db, &id) != 0) return git_failure("read blob header");
  if (type != GIT_OBJECT_BLOB || size > limit) return std::optional<std::string>();
  const StoredObject object = TRY(read_stored_object(db, id));
  if (object.type != GIT_OBJECT_BLOB) return std::optional<std::string>();
  return std::optional<std::string>(std::string(object.bytes));
}

}  // namespace tarvo::core
