/*
 * Works on git trees as raw bytes: finds one entry, compares two root trees, or puts files into a
 * tree and writes the result. Writing checks every path first, then goes down one folder per call
 * and writes each subtree before its parent, whose bytes need the subtree's id. Parsed entries are
 * views, so the bytes they point into must stay alive until the new tree is put together. Results
 * have three outcomes: an error when something failed, none when the case is left to the caller,
 * and otherwise the answer.
 */
#include "git/tree_files.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/stored_object.hpp"
#include "git/tree_writer.hpp"

namespace tarvo::core {
namespace {

using std::string_view;

// Modes are compared as text, so this has to be git's stored spelling, without a leading zero.
constexpr string_view kTreeMode = "40000";
constexpr string_view kFileMode = "100644";

// Owns nothing: the views and `id` point into a stored tree's bytes, a caller's path, a constant
// or Writer::ids.
struct RawEntry {
  string_view mode;
  string_view name;
  const char* id = nullptr;  // GIT_OID_RAWSZ bytes
  bool is_tree() const { return mode == kTreeMode; }
};

// The modes exactly as git and libgit2 write them; libgit2 rewrites any other spelling.
bool written_mode(string_view mode) {
  // A tree spelled "040000" stops here; is_tree would take it for a file and sort it wrongly.
  return mode == "100644" || mode == "100755" || mode == "120000" || mode == "160000" || mode == kTreeMode;
}

// git's order of tree entries: names byte-wise, a tree's name as if "/" followed it.
bool git_less(string_view a, bool a_tree, string_view b, bool b_tree) {
  // A folder "a" comes after a file "a.b", since "/" (0x2f) follows "." (0x2e), while a file "a"
  // comes before it.
  const std::size_t common = std::min(a.size(), b.size());
  if (const int c = std::memcmp(a.data(), b.data(), common); c != 0) return c < 0;
  const auto after = [&](string_view name, bool tree) -> unsigned char {
    if (name.size() > common) return static_cast<unsigned char>(name[common]);
    return tree ? '/' : 0;
  };
  return after(a, a_tree) < after(b, b_tree);
}

// The entries of a tree's bytes; `git_failed` when malformed, none when this would not write
// them back the same (an unusual mode, entries out of order).
Result<std::optional<std::vector<RawEntry>>> parse_tree(string_view tree) {
  std::vector<RawEntry> entries;
  // Only an estimate: a six-digit mode, a 12-character name, two separators and the id make 40
  // bytes.
  entries.reserve(tree.size() / 40);
  std::size_t pos = 0;
  while (pos < tree.size()) {
    const std::size_t space = tree.find(' ', pos);
    if (space == string_view::npos) return fail(CoreErrorCode::git_failed, "malformed tree entry");
    const std::size_t nul = tree.find('\0', space + 1);
    // Refuses an empty name, and an id that would run past the end of the bytes.
    if (nul == string_view::npos || nul == space + 1 || nul + 1 + GIT_OID_RAWSZ > tree.size()) {
      return fail(CoreErrorCode::git_failed, "malformed tree entry");
    }
    RawEntry entry{tree.substr(pos, space - pos), tree.substr(space + 1, nul - space - 1), tree.data() + nul + 1};
    if (!written_mode(entry.mode)) return std::nullopt;
    // The order must be strict, so two entries of the same name and kind are refused as well.
    if (!entries.empty() && !git_less(entries.back().name, entries.back().is_tree(), entry.name, entry.is_tree())) {
      return std::nullopt;
    }
    entries.push_back(entry);
    pos = nul + 1 + GIT_OID_RAWSZ;
  }
  return std::optional<std::vector<RawEntry>>(std::move(entries));
}

// A path part libgit2 writes into a tree without a second thought.
bool plain_part(string_view part) {
  // Refusing empty parts also refuses a leading, trailing or doubled "/"; refusing a last "."
  // covers "." and "..".
  if (part.empty() || part.back() == '.' || part.back() == ' ') return false;
  for (const char c : part) {
    // Bytes beyond ASCII fail either way: a signed char is below 0x20, an unsigned one above 0x7e.
    if (c < 0x20 || c > 0x7e || c == '/' || c == '\\' || c == ':' || c == '~') return false;
  }
  std::string lower(part);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  return lower != ".git";
}

// Shared by all levels of one write, so an id put in at any level stays valid until that level's
// bytes are built.
struct Writer {
  git_odb* odb;
  TreeWriter trees;
  std::deque<git_oid> ids;  // of entries written here; never moves
};

// One level: the files below this tree, their paths relative to it.
using Files = std::vector<std::pair<string_view, const git_oid*>>;

// Of "a/x.md" and "b.md", the second is put in here and "x.md" goes to the call for folder "a". An
// empty `base` is a new folder. None from any level ends the whole write.
Result<std::optional<git_oid>> write_level(Writer& writer, string_view base, const Files& files,
                                           std::string* written_bytes) {
  auto parsed = TRY(parse_tree(base));
  if (!parsed) return std::nullopt;
  std::vector<RawEntry>& entries = *parsed;
  std::map<string_view, const git_oid*> here;
  std::map<string_view, Files> below;
  for (const auto& [path, blob] : files) {
    const std::size_t slash = path.find('/');
    if (slash == string_view::npos) {
      // A path named twice meets itself here, at the level of its last part.
      if (!here.emplace(path, blob).second) return std::nullopt;
    } else {
      below[path.substr(0, slash)].emplace_back(path.substr(slash + 1), blob);
    }
  }
  // Puts one entry in, replacing the one of that name; none when the replaced one is of the other kind.
  const auto put = [&](string_view name, string_view mode, const git_oid& id) -> bool {
    const bool tree = mode == kTreeMode;
    const auto same = std::find_if(entries.begin(), entries.end(), [&](const RawEntry& e) { return e.name == name; });
    // The id is copied because the entry keeps a pointer to it, and a subtree's id lives only for
    // one turn of the loop below.
    const char* raw = reinterpret_cast<const char*>(writer.ids.emplace_back(id).id);
    if (same != entries.end()) {
      // With the kind unchanged, the entry's place in the order stays right. A link or an
      // executable counts as a file here and becomes 100644.
      if (same->is_tree() != tree) return false;
      same->mode = mode;
      same->id = raw;
      return true;
    }
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [&](const RawEntry& e) { return git_less(name, tree, e.name, e.is_tree()); });
    entries.insert(at, RawEntry{mode, name, raw});
    return true;
  };
  for (const auto& [name, blob] : here) {
    // A name can't be a file and a folder at once, as with "a" and "a/b".
    if (below.contains(name) || !put(name, kFileMode, *blob)) return std::nullopt;
  }
  for (const auto& [name, nested] : below) {
    const auto same = std::find_if(entries.begin(), entries.end(), [&](const RawEntry& e) { return e.name == name; });
    std::optional<git_oid> sub;
    if (same == entries.end()) {
      sub = TRY(write_level(writer, {}, nested, nullptr));
    } else {
      if (!same->is_tree()) return std::nullopt;
      git_oid sub_id;
      git_oid_fromraw(&sub_id, reinterpret_cast<const unsigned char*>(same->id));
      const StoredObject stored = TRY(read_stored_object(writer.odb, sub_id));
      if (stored.type != GIT_OBJECT_TREE) return std::nullopt;
      sub = TRY(write_level(writer, stored.bytes, nested, nullptr));
    }
    // Subtrees written before a later none stay in the object database, with no tree written here
    // pointing to them.
    if (!sub || !put(name, kTreeMode, *sub)) return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(base.size() + files.size() * 64 + 64);
  // Unchanged entries are copied from `base`, so it must still be alive here.
  for (const RawEntry& e : entries) {
    bytes.append(e.mode).append(" ").append(e.name).push_back('\0');
    bytes.append(e.id, GIT_OID_RAWSZ);
  }
  const git_oid id = TRY(writer.trees.write(bytes));
  if (written_bytes != nullptr) *written_bytes = std::move(bytes);
  return std::optional<git_oid>(id);
}

}  // namespace

// Stops at the first match, so entries after it are not checked for being well formed.
Result<std::optional<StoredTreeEntry>> find_tree_entry(string_view tree, string_view name) {
  std::size_t pos = 0;
  while (pos < tree.size()) {
    const std::size_t space = tree.find(' ', pos);
    // A missing space carries its npos over to `nul`, so the one check below catches both.
    const std::size_t nul = space == string_view::npos ? space : tree.find('\0', space + 1);
    if (nul == string_view::npos || nul + 1 + GIT_OID_RAWSZ > tree.size()) {
      return fail(CoreErrorCode::git_failed, "malformed tree entry");
    }
    if (tree.substr(space + 1, nul - space - 1) == name) {
      StoredTreeEntry entry;
      for (const char c : tree.substr(pos, space - pos)) {
        if (c < '0' || c > '7') return fail(CoreErrorCode::git_failed, "malformed tree entry mode");
        // Octal digits add up from the left: "100644" becomes 33188.
        entry.mode = entry.mode * 8 + static_cast<std::uint32_t>(c - '0');
      }
      git_oid_fromraw(&entry.id, reinterpret_cast<const unsigned char*>(tree.data() + nul + 1));
      return std::optional<StoredTreeEntry>(entry);
    }
    pos = nul + 1 + GIT_OID_RAWSZ;
  }
  return std::optional<StoredTreeEntry>();
}

Result<std::optional<std::vector<PathChange>>> root_file_changes(git_repository* repo, const git_oid& from,
                                                                  const git_oid& to) {
  const auto none = std::optional<std::vector<PathChange>>();
  auto odb = TRY(git_out("object database", git_repository_odb, repo));
  const StoredObject before = TRY(read_stored_object(odb.get(), from));
  const StoredObject after = TRY(read_stored_object(odb.get(), to));
  if (before.type != GIT_OBJECT_TREE || after.type != GIT_OBJECT_TREE) return none;
  const auto old_entries = TRY(parse_tree(before.bytes));
  const auto new_entries = TRY(parse_tree(after.bytes));
  if (!old_entries || !new_entries) return none;

  const auto plain_file = [](const RawEntry& e) { return e.mode == kFileMode || e.mode == "100755"; };
  const auto side = [](const RawEntry& e) {
    PathChange::Side s;
    // Called only for entries plain_file has let through, so any mode but 100644 is 100755 here.
    s.mode = e.mode == kFileMode ? GIT_FILEMODE_BLOB : GIT_FILEMODE_BLOB_EXECUTABLE;
    git_oid_fromraw(&s.id, reinterpret_cast<const unsigned char*>(e.id));
    return s;
  };
  std::vector<PathChange> changes;
  auto a = old_entries->begin(), b = new_entries->begin();
  while (a != old_entries->end() || b != new_entries->end()) {
    // The kind counts too: a file and a folder of one name are two entries, each on one side only.
    const bool same_name = a != old_entries->end() && b != new_entries->end() && a->name == b->name &&
                           a->is_tree() == b->is_tree();
    if (same_name) {
      if (a->mode != b->mode || std::memcmp(a->id, b->id, GIT_OID_RAWSZ) != 0) {
        // One difference that is no plain file drops the whole list, while unchanged folders and
        // links pass.
        if (!plain_file(*a) || !plain_file(*b)) return none;
        changes.push_back({std::string(a->name), side(*a), side(*b)});
      }
      // The entry that sorts first has no partner on the other side: one from the old tree was
      // removed, one from the new tree was added.
      ++a, ++b;
    } else if (b == new_entries->end() ||
               (a != old_entries->end() && git_less(a->name, a->is_tree(), b->name, b->is_tree()))) {
      if (!plain_file(*a)) return none;
      changes.push_back({std::string(a->name), side(*a), std::nullopt});
      ++a;
    } else {
      if (!plain_file(*b)) return none;
      changes.push_back({std::string(b->name), std::nullopt, side(*b)});
      ++b;
    }
  }
  // libgit2 lists the paths by name; only files differ here, so git's order is that order too
  // but for a file and a folder of one name, which never both appear among the changes.
  return std::optional<std::vector<PathChange>>(std::move(changes));
}

Result<std::optional<git_oid>> write_tree_with_files(git_repository* repo, string_view base,
                                                     std::span<const TreeFile> files, std::string* root_bytes) {
  // Holds views and pointers into `files`, which must stay unchanged until write_level is done.
  Files level;
  for (const TreeFile& file : files) {
    std::size_t start = 0;
    while (true) {
      const std::size_t slash = file.path.find('/', start);
      // For "docs/a.md" this checks "docs", then "a.md", where npos as the length takes the rest
      // of the path.
      if (!plain_part(string_view(file.path).substr(start, slash == std::string::npos ? slash : slash - start))) {
        return std::nullopt;
      }
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    level.emplace_back(file.path, &file.blob);
  }
  auto odb = TRY(git_out("object database", git_repository_odb, repo));
  // The writer holds the database as a bare pointer, so `odb` is declared first and outlives it.
  Writer writer{odb.get(), TreeWriter(repo, odb.get()), {}};
  return write_level(writer, base, level, root_bytes);
}

}  // namespace tarvo::core
