#include "git/index_file.hpp"

#include <fcntl.h>
#include <git2/sys/repository.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <memory>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/sha1.hpp"
#include "git/commits.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/tree_writer.hpp"

namespace tarvo::core {
namespace {

using std::string_view;

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kEntryFixed = 62;  // the stat data, the id and the flags before the path
constexpr std::size_t kChecksumSize = 20;
constexpr std::uint16_t kFlagAssumeValid = 0x8000, kFlagExtended = 0x4000, kFlagStage = 0x3000;
constexpr std::uint16_t kNameMask = 0x0FFF;

std::uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}
void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

// One entry as it lies in the file (mapped) or as staged here (in storage that does not move).
// Small on purpose: there is one per file of the repository.
struct Entry {
  const char* data = nullptr;  // the whole entry with its padding
  std::uint32_t size = 0;
  std::uint16_t path_size = 0;
  bool staged = false;
  bool in_file = true;  // `data` lies in the old file, not in storage of its own
  string_view path() const { return {data + kEntryFixed, path_size}; }
  string_view bytes() const { return {data, size}; }
  std::uint32_t mode() const { return be32(data + 24); }
  const unsigned char* id() const { return reinterpret_cast<const unsigned char*>(data + 40); }
};

// A node of the cache-tree extension: a folder's tree id and how many index entries it covers,
// or -1 while it is not known.
struct Node {
  std::string name;
  long entry_count = -1;
  git_oid id{};
  std::vector<Node> children;
};

std::size_t padded_entry_size(std::size_t path_size) { return (kEntryFixed + path_size + 8) & ~std::size_t{7}; }

// An entry's bytes as git writes them: its ten stat fields (ctime, mtime, dev, ino, mode, uid,
// gid, size), the object id, the name's length in the flags, the name and its padding.
std::string entry_record(const std::uint32_t (&fields)[10], const git_oid& id, std::string_view path) {
  std::string out;
  for (const std::uint32_t field : fields) put32(out, field);
  out.append(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ);
  const auto flags = static_cast<std::uint16_t>(std::min<std::size_t>(path.size(), kNameMask));
  out.push_back(static_cast<char>(flags >> 8));
  out.push_back(static_cast<char>(flags & 0xFF));
  out.append(path);
  out.resize(padded_entry_size(path.size()), '\0');
  return out;
}

// Reads one node and its children; false when the bytes are no cache tree.
bool read_node(string_view& in, Node& node, int depth) {
  if (depth > 4096) return false;
  const std::size_t nul = in.find('\0');
  if (nul == string_view::npos) return false;
  node.name = std::string(in.substr(0, nul));
  in.remove_prefix(nul + 1);
  long subtrees = 0;
  auto number = [&](long& value, char end) {
    const auto [p, ec] = std::from_chars(in.data(), in.data() + in.size(), value);
    if (ec != std::errc() || p == in.data() + in.size() || *p != end) return false;
    in.remove_prefix(static_cast<std::size_t>(p - in.data()) + 1);
    return true;
  };
  if (!number(node.entry_count, ' ') || !number(subtrees, '\n') || subtrees < 0 || node.entry_count < -1) return false;
  if (node.entry_count >= 0) {
    if (in.size() < GIT_OID_RAWSZ) return false;
    git_oid_fromraw(&node.id, reinterpret_cast<const unsigned char*>(in.data()));
    in.remove_prefix(GIT_OID_RAWSZ);
  }
  if (static_cast<std::size_t>(subtrees) > in.size()) return false;
  node.children.resize(static_cast<std::size_t>(subtrees));
  for (Node& child : node.children) {
    if (!read_node(in, child, depth + 1) || child.name.empty()) return false;
  }
  return true;
}

void write_node(std::string& out, const Node& node) {
  out.append(node.name);
  out.push_back('\0');
  out.append(std::to_string(node.entry_count) + " " + std::to_string(node.children.size()) + "\n");
  if (node.entry_count >= 0) out.append(reinterpret_cast<const char*>(node.id.id), GIT_OID_RAWSZ);
  for (const Node& child : node.children) write_node(out, child);
}

// git keeps a node's children ordered by name length first.
bool git_child_order(const Node& a, const Node& b) {
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

// Marks the root and every folder node on the way to `path` unknown.
void invalidate(Node& root, string_view path) {
  Node* node = &root;
  for (;;) {
    node->entry_count = -1;
    const std::size_t slash = path.find('/');
    if (slash == string_view::npos) return;
    const string_view folder = path.substr(0, slash);
    path.remove_prefix(slash + 1);
    auto child = std::find_if(node->children.begin(), node->children.end(),
                              [&](const Node& n) { return n.name == folder; });
    if (child == node->children.end()) return;
    node = &*child;
  }
}

const char* tree_mode(std::uint32_t mode) {
  switch (mode) {
    case 0100644: return "100644";
    case 0100755: return "100755";
    case 0120000: return "120000";
    case 0160000: return "160000";
    default: return nullptr;
  }
}

// Brings `node` — the folder `prefix` ("" or ending in "/"), covering entries [begin, end) —
// up to date as git's cache-tree update does: a node still known is kept (after checking that
// its count ends exactly at the folder's last entry), an unknown one is written from its entries
// and children. False when an entry cannot be put into a tree.
Result<bool> update_node(TreeWriter& writer, Node& node, const std::vector<Entry>& entries, std::size_t begin,
                         std::size_t end, string_view prefix) {
  std::string tree;
  tree.reserve((end - begin) * 48);  // grown once, not by doubling through the whole root tree
  std::vector<Node> known = std::move(node.children);
  std::sort(known.begin(), known.end(), git_child_order);
  std::vector<Node> children;
  for (std::size_t i = begin; i < end;) {
    const string_view rest = entries[i].path().substr(prefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == string_view::npos) {
      const char* mode = tree_mode(entries[i].mode());
      if (mode == nullptr) return false;
      tree.append(mode).append(" ").append(rest).push_back('\0');
      tree.append(reinterpret_cast<const char*>(entries[i].id()), GIT_OID_RAWSZ);
      ++i;
      continue;
    }
    const string_view name = rest.substr(0, slash);
    const std::string folder = std::string(prefix) + std::string(name) + "/";
    Node child;
    child.name = std::string(name);
    auto found = std::lower_bound(known.begin(), known.end(), child, git_child_order);
    if (found != known.end() && found->name == name) {
      child.entry_count = found->entry_count;
      child.id = found->id;
      child.children = std::move(found->children);
    }
    std::size_t j = i;
    if (child.entry_count > 0 && i + static_cast<std::size_t>(child.entry_count) <= end &&
        entries[i + child.entry_count - 1].path().starts_with(folder) &&
        (i + child.entry_count == end || !entries[i + child.entry_count].path().starts_with(folder))) {
      j = i + static_cast<std::size_t>(child.entry_count);
    } else {
      child.entry_count = -1;
      while (j < end && entries[j].path().starts_with(folder)) ++j;
      if (!TRY(update_node(writer, child, entries, i, j, folder))) return false;
    }
    tree.append("40000 ").append(name).push_back('\0');
    tree.append(reinterpret_cast<const char*>(child.id.id), GIT_OID_RAWSZ);
    children.push_back(std::move(child));
    i = j;
  }
  node.id = TRY(writer.write(tree));
  node.entry_count = static_cast<long>(end - begin);
  std::sort(children.begin(), children.end(), git_child_order);
  node.children = std::move(children);
  return true;
}

// The index file's lock, taken as git takes it and removed unless committed.
class IndexLock {
 public:
  explicit IndexLock(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;
  ~IndexLock() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && fd_ >= 0) ::unlink(path_.c_str());
  }
  bool taken() const { return fd_ >= 0; }
  Result<void> commit(std::span<const string_view> pieces, const std::string& target) {
    for (string_view piece : pieces) {
      for (std::size_t done = 0; done < piece.size();) {
        const ssize_t n = ::write(fd_, piece.data() + done, piece.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(CoreErrorCode::git_failed, "write index: " + std::string(std::strerror(errno)));
        done += static_cast<std::size_t>(n);
      }
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 || ::rename(path_.c_str(), target.c_str()) != 0) {
      ::unlink(path_.c_str());
      return fail(CoreErrorCode::git_failed, "write index: " + std::string(std::strerror(errno)));
    }
    committed_ = true;
    return {};
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

// The index file mapped whole and read in at once (one fault instead of one per page);
// nothing when it cannot be opened or is empty.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::fstat(fd, &stat_) == 0 && stat_.st_size > 0) {
      void* at = ::mmap(nullptr, static_cast<std::size_t>(stat_.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (at != MAP_FAILED) bytes_ = string_view(static_cast<const char*>(at), static_cast<std::size_t>(stat_.st_size));
    }
    ::close(fd);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (!bytes_.empty()) ::munmap(const_cast<char*>(bytes_.data()), bytes_.size());
  }
  string_view bytes() const { return bytes_; }
  const struct stat& stat() const { return stat_; }

 private:
  string_view bytes_;
  struct stat stat_ {};
};

bool path_order(const Entry& e, string_view path) { return e.path() < path; }

// Whether the entry's file may have changed in the same second the index was written: git and
// libgit2 then trust the stat data no longer, and a rewrite must not make them trust it again.
bool racy(const Entry& e, const struct stat& index_stat) {
  const std::uint32_t seconds = be32(e.data + 8);
  return static_cast<std::int64_t>(seconds) >= static_cast<std::int64_t>(static_cast<std::uint32_t>(index_stat.st_mtim.tv_sec));
}

// The racily clean entry of a file that did change gets size 0, so that its stat data never
// matches again, as libgit2 does when it writes the index. False for an entry this cannot judge.
Result<bool> smudge_if_changed(git_repository* repo, const std::filesystem::path& workdir, Entry& e,
                               std::deque<std::string>& storage) {
  if (e.mode() != 0100644 && e.mode() != 0100755) return false;
  struct stat st{};
  const std::string path(e.path());
  bool changed = ::lstat((workdir / path).c_str(), &st) != 0 || !S_ISREG(st.st_mode);
  if (!changed) {
    git_oid id;
    if (git_repository_hashfile(&id, repo, path.c_str(), GIT_OBJECT_BLOB, nullptr) != 0) return false;
    changed = std::memcmp(id.id, e.id(), GIT_OID_RAWSZ) != 0;
  }
  if (changed) {
    std::string& own = storage.emplace_back(e.bytes());
    std::memset(own.data() + 36, 0, 4);
    e.data = own.data();
    e.in_file = false;
  }
  return true;
}

// The entry of the working file `path` as libgit2 stages it (libgit2 stores the device's
// st_rdev); none for a file this does not stage.
Result<std::optional<std::string>> staged_entry(git_repository* repo, const std::filesystem::path& workdir,
                                                const std::string& path) {
  struct stat st{};
  if (::lstat((workdir / path).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) != 0) {
    return std::nullopt;
  }
  git_oid id;
  if (git_blob_create_from_workdir(&id, repo, path.c_str()) != 0) return git_failure("stage " + path);
  const std::uint32_t fields[10] = {
      static_cast<std::uint32_t>(st.st_ctim.tv_sec), static_cast<std::uint32_t>(st.st_ctim.tv_nsec),
      static_cast<std::uint32_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec),
      static_cast<std::uint32_t>(st.st_rdev),        static_cast<std::uint32_t>(st.st_ino),
      0100644,                                        static_cast<std::uint32_t>(st.st_uid),
      static_cast<std::uint32_t>(st.st_gid),         static_cast<std::uint32_t>(st.st_size)};
  return entry_record(fields, id, path);
}

// While it lives, libgit2's attribute look-ups (which decide the filters a file is hashed
// through) see an index holding only the `.gitattributes` entries of the real one — all they
// ever ask it for — instead of parsing thousands of entries; then the repository goes back to
// reading its index from disk when next asked.
class AttributesOnlyIndex {
 public:
  AttributesOnlyIndex(git_repository* repo, const std::vector<Entry>& entries) : repo_(repo) {
    git_index* index = nullptr;
    if (git_index_new(&index) != 0) return;
    git_ptr<git_index> owned(index);
    for (const Entry& e : entries) {
      if (e.path() != ".gitattributes" && !e.path().ends_with("/.gitattributes")) continue;
      git_index_entry entry{};
      entry.mode = e.mode();
      git_oid_fromraw(&entry.id, e.id());
      const std::string path(e.path());
      entry.path = path.c_str();
      if (git_index_add(index, &entry) != 0) return;
    }
    set_ = git_repository_set_index(repo_, index) == 0;
  }
  AttributesOnlyIndex(const AttributesOnlyIndex&) = delete;
  AttributesOnlyIndex& operator=(const AttributesOnlyIndex&) = delete;
  ~AttributesOnlyIndex() { (void)git_repository_set_index(repo_, nullptr); }
  bool set() const { return set_; }

 private:
  git_repository* repo_;
  bool set_ = false;
};

// The index file read for a patch, under its lock: its entries as they lie in the mapped file, its
// cache tree, and the storage of entries made or changed here.
struct OpenIndex {
  explicit OpenIndex(const std::string& index_path) : path(index_path), lock(index_path + ".lock"), file(index_path) {}
  std::string path;
  IndexLock lock;  // taken before the file is read, so that nobody changes it in between
  MappedFile file;
  std::vector<Entry> entries;
  Node root;
  bool has_tree = false;
  std::deque<std::string> storage;  // never moves
};

// The index of a repository with a working folder, parsed; none when it holds anything this does
// not write as libgit2 and git would (see index_file.hpp), or its lock is taken.
std::unique_ptr<OpenIndex> open_index_file(git_repository* repo, std::size_t extra_entries) {
  if (git_repository_workdir(repo) == nullptr || git_repository_is_bare(repo)) return nullptr;
  auto index = std::make_unique<OpenIndex>(std::string(git_repository_path(repo)) + "index");
  if (!index->lock.taken()) return nullptr;
  const string_view old = index->file.bytes();
  if (old.size() < kHeaderSize + kChecksumSize || !old.starts_with("DIRC")) return nullptr;
  const std::uint32_t version = be32(old.data() + 4);
  if (version != 2 && version != 3) return nullptr;
  const std::uint32_t count = be32(old.data() + 8);
  const std::size_t body_end = old.size() - kChecksumSize;

  std::vector<Entry>& entries = index->entries;
  entries.reserve(count + extra_entries);
  std::size_t at = kHeaderSize;
  for (std::uint32_t n = 0; n < count; ++n) {
    if (at + kEntryFixed > body_end) return nullptr;
    const auto flags = static_cast<std::uint16_t>((static_cast<unsigned char>(old[at + 60]) << 8) |
                                                  static_cast<unsigned char>(old[at + 61]));
    if ((flags & (kFlagAssumeValid | kFlagExtended | kFlagStage)) != 0) return nullptr;
    const std::size_t name_end = old.find('\0', at + kEntryFixed);
    if (name_end == string_view::npos || name_end >= body_end) return nullptr;
    const std::size_t length = name_end - at - kEntryFixed;
    if ((flags & kNameMask) != std::min<std::size_t>(length, kNameMask) || length > 0xFFFF) return nullptr;
    const std::size_t size = padded_entry_size(length);
    if (at + size > body_end) return nullptr;
    Entry& entry = entries.emplace_back();
    entry.data = old.data() + at;
    entry.size = static_cast<std::uint32_t>(size);
    entry.path_size = static_cast<std::uint16_t>(length);
    if (entries.size() > 1 && !(entries[entries.size() - 2].path() < entry.path())) return nullptr;  // unsorted or repeated
    at += size;
  }
  while (at < body_end) {
    if (at + 8 > body_end) return nullptr;
    const std::uint32_t size = be32(old.data() + at + 4);
    if (size > body_end - at - 8 || old.substr(at, 4) != "TREE" || index->has_tree) return nullptr;
    string_view in(old.data() + at + 8, size);
    if (!read_node(in, index->root, 0) || !in.empty() || !index->root.name.empty()) return nullptr;
    index->has_tree = true;
    at += 8 + size;
  }
  // The old file is checked as git and libgit2 check it before anything of it is kept.
  Sha1 old_hash;
  old_hash.update(old.substr(0, body_end));
  if (std::memcmp(std::move(old_hash).finish().data(), old.data() + body_end, kChecksumSize) != 0) return nullptr;
  return index;
}

// Smudges the racily clean entries not staged here whose files changed, as libgit2 does before
// it writes the index; false for an entry this cannot judge.
Result<bool> smudge_racy_entries(git_repository* repo, OpenIndex& index) {
  const std::filesystem::path workdir(git_repository_workdir(repo));
  for (Entry& e : index.entries) {
    if (!e.staged && racy(e, index.file.stat()) && !TRY(smudge_if_changed(repo, workdir, e, index.storage))) {
      return false;
    }
  }
  return true;
}

// Writes the entries and, when given, the cache tree under the lock: runs of entries unchanged are
// written straight from the old file.
Result<void> write_index_file(OpenIndex& index, const Node* tree_root) {
  const string_view old = index.file.bytes();
  std::string header(old.substr(0, 8));
  put32(header, static_cast<std::uint32_t>(index.entries.size()));
  std::vector<string_view> pieces{header};
  bool last_in_file = false;
  for (const Entry& e : index.entries) {
    string_view& last = pieces.back();
    if (e.in_file && last_in_file && last.data() + last.size() == e.data) {
      last = string_view(last.data(), last.size() + e.size);
    } else {
      pieces.push_back(e.bytes());
    }
    last_in_file = e.in_file;
  }
  std::string tree;
  if (tree_root != nullptr) {
    std::string tree_body;
    write_node(tree_body, *tree_root);
    tree = "TREE";
    put32(tree, static_cast<std::uint32_t>(tree_body.size()));
    tree.append(tree_body);
    pieces.push_back(tree);
  }
  Sha1 new_hash;
  for (string_view piece : pieces) new_hash.update(piece);
  const auto checksum = std::move(new_hash).finish();
  pieces.emplace_back(reinterpret_cast<const char*>(checksum.data()), checksum.size());
  return index.lock.commit(pieces, index.path);
}

// A new entry at `path` would stand where a file is one of its folders, or where a folder is: git
// and libgit2 would replace those entries, which this leaves to libgit2.
bool meets_file_or_folder(const std::vector<Entry>& entries, std::vector<Entry>::const_iterator pos,
                          const std::string& path) {
  if (pos != entries.end() && pos->path().starts_with(path + "/")) return true;
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const string_view folder(path.data(), slash);
    auto file_entry = std::lower_bound(entries.begin(), entries.end(), folder, path_order);
    if (file_entry != entries.end() && file_entry->path() == folder) return true;
  }
  return false;
}

// Puts a staged entry's bytes at its place among the entries, replacing one of that path.
void put_entry(OpenIndex& index, std::string bytes, std::size_t path_size) {
  const std::string& own = index.storage.emplace_back(std::move(bytes));
  Entry entry;
  entry.data = own.data();
  entry.size = static_cast<std::uint32_t>(own.size());
  entry.path_size = static_cast<std::uint16_t>(path_size);
  entry.staged = true;
  entry.in_file = false;
  const auto pos = std::lower_bound(index.entries.begin(), index.entries.end(), entry.path(), path_order);
  if (pos != index.entries.end() && pos->path() == entry.path()) {
    *pos = entry;
  } else {
    index.entries.insert(pos, entry);
  }
}

// The bytes of an entry as git_index_write writes it.
std::string entry_bytes(const git_index_entry& entry, std::uint32_t mode, std::string_view path) {
  const std::uint32_t fields[10] = {static_cast<std::uint32_t>(entry.ctime.seconds), entry.ctime.nanoseconds,
                                    static_cast<std::uint32_t>(entry.mtime.seconds), entry.mtime.nanoseconds,
                                    entry.dev, entry.ino, mode, entry.uid, entry.gid, entry.file_size};
  return entry_record(fields, entry.id, path);
}

}  // namespace

Result<std::optional<git_oid>> stage_files_and_write_tree(git_repository* repo, std::span<const std::string> paths) {
  for (const std::string& path : paths) {
    if (!is_plain_relative_path(path) || path.size() > 0xFFFF) return std::nullopt;
  }
  const std::unique_ptr<OpenIndex> index = open_index_file(repo, paths.size());
  if (!index) return std::nullopt;
  const std::filesystem::path workdir(git_repository_workdir(repo));
  {
    const AttributesOnlyIndex attributes(repo, index->entries);
    if (!attributes.set()) return std::nullopt;
    for (const std::string& path : paths) {
      auto staged = TRY(staged_entry(repo, workdir, path));
      if (!staged) return std::nullopt;
      auto pos = std::lower_bound(index->entries.begin(), index->entries.end(), string_view(path), path_order);
      if (pos != index->entries.end() && pos->path() == path) {
        if (!pos->staged && pos->mode() != 0100644) return std::nullopt;  // libgit2 may keep another mode
      } else if (meets_file_or_folder(index->entries, pos, path)) {
        return std::nullopt;
      }
      put_entry(*index, std::move(*staged), path.size());
      invalidate(index->root, path);
    }
    if (!TRY(smudge_racy_entries(repo, *index))) return std::nullopt;
  }

  auto odb = TRY(git_out("object database", git_repository_odb, repo));
  TreeWriter writer(repo, odb.get());
  if (!TRY(update_node(writer, index->root, index->entries, 0, index->entries.size(), ""))) return std::nullopt;
  TRY(write_index_file(*index, &index->root));
  return index->root.id;
}

struct IndexPatch::State {
  git_repository* repo = nullptr;
  git_ptr<git_odb> odb;
  std::unique_ptr<OpenIndex> index;
};

IndexPatch::IndexPatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
IndexPatch::IndexPatch(IndexPatch&&) noexcept = default;
IndexPatch& IndexPatch::operator=(IndexPatch&&) noexcept = default;
IndexPatch::~IndexPatch() = default;

Result<std::optional<IndexPatch>> IndexPatch::open(git_repository* repo, std::span<const PathChange> changes) {
  for (const PathChange& change : changes) {
    if (!is_plain_relative_path(change.path) || change.path.size() > 0xFFFF) return std::optional<IndexPatch>();
    if (change.to && change.to->mode != 0100644 && change.to->mode != 0100755) return std::optional<IndexPatch>();
  }
  // Paths that ignore case are found and replaced otherwise by libgit2.
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) != 0) return std::optional<IndexPatch>();
  const git_ptr<git_config> config(raw);
  int ignore_case = 0;
  if (git_config_get_bool(&ignore_case, config.get(), "core.ignorecase") != 0) ignore_case = 0;
  if (ignore_case != 0) return std::optional<IndexPatch>();

  auto index = open_index_file(repo, changes.size());
  if (!index) return std::optional<IndexPatch>();
  // A racily clean link or submodule is judged otherwise by libgit2 when it writes the index.
  for (const Entry& e : index->entries) {
    if (racy(e, index->file.stat()) && e.mode() != 0100644 && e.mode() != 0100755) return std::optional<IndexPatch>();
  }
  for (const PathChange& change : changes) {
    if (!change.to) continue;
    const auto pos = std::lower_bound(index->entries.begin(), index->entries.end(), string_view(change.path), path_order);
    if ((pos == index->entries.end() || pos->path() != change.path) &&
        meets_file_or_folder(index->entries, pos, change.path)) {
      return std::optional<IndexPatch>();
    }
  }
  auto state = std::make_unique<State>();
  state->repo = repo;
  state->odb = TRY(git_out("object database", git_repository_odb, repo));
  state->index = std::move(index);
  return std::optional<IndexPatch>(IndexPatch(std::move(state)));
}

std::optional<git_oid> IndexPatch::staged(const std::string& path) {
  const auto& entries = state_->index->entries;
  const auto pos = std::lower_bound(entries.begin(), entries.end(), string_view(path), path_order);
  if (pos == entries.end() || pos->path() != path) return std::nullopt;
  git_oid id;
  git_oid_fromraw(&id, pos->id());
  return id;
}

Result<void> IndexPatch::stage(const git_index_entry& entry) {
  const std::string path = entry.path;
  OpenIndex& index = *state_->index;
  // libgit2 stages only a blob the repository holds, in the mode it would give the file.
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, state_->odb.get(), &entry.id) != 0 || type != GIT_OBJECT_BLOB) {
    return fail(CoreErrorCode::git_failed, "stage " + path + ": no such blob");
  }
  const std::uint32_t mode = (entry.mode & 0100) != 0 ? 0100755 : 0100644;
  const auto pos = std::lower_bound(index.entries.begin(), index.entries.end(), string_view(path), path_order);
  if ((pos == index.entries.end() || pos->path() != path) && meets_file_or_folder(index.entries, pos, path)) {
    return fail(CoreErrorCode::git_failed, "stage " + path + ": a file and a folder of that name");
  }
  put_entry(index, entry_bytes(entry, mode, path), path.size());
  invalidate(index.root, path);
  return {};
}

Result<void> IndexPatch::unstage(const std::string& path) {
  OpenIndex& index = *state_->index;
  const auto pos = std::lower_bound(index.entries.begin(), index.entries.end(), string_view(path), path_order);
  if (pos == index.entries.end() || pos->path() != path) return fail(CoreErrorCode::git_failed, "unstage " + path);
  index.entries.erase(pos);
  invalidate(index.root, path);
  return {};
}

Result<void> IndexPatch::write() {
  OpenIndex& index = *state_->index;
  {
    const AttributesOnlyIndex attributes(state_->repo, index.entries);
    if (!attributes.set()) return fail(CoreErrorCode::git_failed, "write index: attributes");
    if (!TRY(smudge_racy_entries(state_->repo, index))) {
      return fail(CoreErrorCode::git_failed, "write index: an entry that cannot be checked");
    }
  }
  return write_index_file(index, index.has_tree ? &index.root : nullptr);
}

}  // namespace tarvo::core
