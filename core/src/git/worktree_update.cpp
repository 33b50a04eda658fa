/*
 * Turns the difference of two trees into a list of path changes and carries that list out on
 * working files and index entries. Each path is judged by comparing the blob id of its file and of
 * its entry with the two sides of the change. The whole list is checked before the first path is
 * touched, so a mismatch found there leaves everything as it was. Both steps reach the index
 * through MoveIndex; the overloads taking a git_index wrap it in a LibgitMoveIndex for the length
 * of the call.
 */
#include "git/worktree_update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>

#include "base/fs.hpp"
#include "git/commits.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"

namespace tarvo::core {

namespace {

using Side = PathChange::Side;

// A delta carries a file record even for the side where the path is absent, so the caller says
// which side exists; otherwise an added file would seem to have had an earlier entry.
std::optional<Side> side_of(const git_diff_file& file, bool present) {
  if (!present) return std::nullopt;
  return Side{file.id, file.mode};
}

// Absent on both sides is a match, absent on one is not; two present sides match by blob id.
bool same_side(const std::optional<git_oid>& found, const std::optional<Side>& side) {
  if (!found || !side) return !found && !side;
  return git_oid_equal(&*found, &side->id);
}

Result<std::filesystem::path> workdir_of(git_repository* repo) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return fail(CoreErrorCode::not_in_git_repo, "repository has no working folder");
  return std::filesystem::path(workdir);
}

// The blob id of the working file, none when nothing is there; `git_failed` for anything
// that is not a regular file (a folder, a link) or cannot be hashed: it is in no tree's state.
Result<std::optional<git_oid>> working_file_id(const std::filesystem::path& file) {
  // lstat does not follow a link at the path itself, so a link is refused below instead of its
  // target being hashed.
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is no folder: with a plain file at "a", nothing can
    // exist at "a/b".
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<git_oid>();
    return fail(CoreErrorCode::git_failed, "cannot read " + file.string());
  }
  if (!S_ISREG(st.st_mode)) return fail(CoreErrorCode::git_failed, "not a file: " + file.string());
  git_oid id{};
  // Hashed as it is: documents are stored byte for byte (the repository's filters are not
  // consulted, and libgit2 1.5 leaks a match block on every search for a filter's settings).
  if (git_odb_hashfile(&id, file.c_str(), GIT_OBJECT_BLOB) != 0) return git_failure("hash " + file.string());
  return std::optional<git_oid>(id);
}

// Folders left empty by a removal go too, up to the root (as a checkout does).
void remove_empty_folders(const std::filesystem::path& root, std::filesystem::path folder) {
  // The length test ends the climb where equality cannot: with root "/r/", the parent of "/r/a.md"
  // is "/r", which is not equal to the root but is shorter. A folder that still holds something
  // makes rmdir fail, which ends the climb as well.
  while (folder != root && folder.string().size() > root.string().size()) {
    if (rmdir(folder.c_str()) != 0) return;
    folder = folder.parent_path();
  }
}

// Needs a change whose `to` is set; apply_changes deals with removals before it gets here. The
// mode is judged and the blob looked up before any folder is created, so a refused entry or a
// missing blob leaves the disk alone.
Result<void> write_blob_file(git_repository* repo, const std::filesystem::path& root, const PathChange& change) {
  if (change.to->mode != GIT_FILEMODE_BLOB && change.to->mode != GIT_FILEMODE_BLOB_EXECUTABLE) {
    return fail(CoreErrorCode::git_failed, "not a plain file in the tree: " + change.path);
  }
  auto blob = TRY(git_out("blob of " + change.path, git_blob_lookup, repo, &change.to->id));
  TRY(create_parent_folders(root, change.path));
  const std::filesystem::path file = root / change.path;
  TRY(write_file_atomic(file, blob_bytes(blob.get())));
  if (change.to->mode == GIT_FILEMODE_BLOB_EXECUTABLE && chmod(file.c_str(), 0755) != 0) {
    return fail(CoreErrorCode::read_failed, "cannot make " + file.string() + " executable");
  }
  return {};
}

// The index entry of a file just written (or found) as in `to`: its id, mode and the file's
// stat data, so that git sees it unchanged without reading it.
Result<void> stage_file(MoveIndex& index, const std::filesystem::path& root, const PathChange& change) {
  // Runs after the file is in place, since the entry must carry the times, inode and size of the
  // file that now stands there.
  const std::filesystem::path file = root / change.path;
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0) return fail(CoreErrorCode::read_failed, "cannot stat " + file.string());
  git_index_entry entry{};
  entry.ctime.seconds = static_cast<std::int32_t>(st.st_ctim.tv_sec);
  entry.ctime.nanoseconds = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
  entry.mtime.seconds = static_cast<std::int32_t>(st.st_mtim.tv_sec);
  entry.mtime.nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  entry.dev = static_cast<std::uint32_t>(st.st_dev);
  entry.ino = static_cast<std::uint32_t>(st.st_ino);
  entry.mode = change.to->mode;
  entry.uid = static_cast<std::uint32_t>(st.st_uid);
  entry.gid = static_cast<std::uint32_t>(st.st_gid);
  // Index stat fields are 32 bits wide, so a larger size keeps its low bits: 4294967301 bytes are
  // recorded as 5.
  entry.file_size = static_cast<std::uint32_t>(st.st_size);
  entry.id = change.to->id;
  // Borrowed from the change, which must outlive the stage call.
  entry.path = change.path.c_str();
  return index.stage(entry);
}

}  // namespace

std::optional<git_oid> LibgitMoveIndex::staged(const std::string& path) {
  // The last argument is the stage: 0 is the normal entry, so a path that has only conflict
  // entries counts as not staged.
  const git_index_entry* entry = git_index_get_bypath(index_, path.c_str(), 0);
  if (entry == nullptr) return std::nullopt;
  // Copied out, because the entry belongs to the index and may go when the index changes.
  return entry->id;
}

Result<void> LibgitMoveIndex::stage(const git_index_entry& entry) {
  if (git_index_add(index_, &entry) != 0) return git_failure(std::string("stage ") + entry.path);
  return {};
}

Result<void> LibgitMoveIndex::unstage(const std::string& path) {
  if (git_index_remove(index_, path.c_str(), 0) != 0) return git_failure("unstage " + path);
  return {};
}

Result<std::vector<PathChange>> tree_changes(git_repository* repo, const git_tree* from, const git_tree* to) {
  // The casts only fit libgit2's non-const parameters. With default options and no search for
  // similar files, a renamed file comes as a deletion and an addition.
  auto diff = TRY(git_out("diff", git_diff_tree_to_tree, repo, const_cast<git_tree*>(from), const_cast<git_tree*>(to),
                          static_cast<const git_diff_options*>(nullptr)));
  std::vector<PathChange> changes;
  const std::size_t count = git_diff_num_deltas(diff.get());
  changes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    const bool added = delta->status == GIT_DELTA_ADDED;
    const bool deleted = delta->status == GIT_DELTA_DELETED;
    changes.push_back({added ? delta->new_file.path : delta->old_file.path, side_of(delta->old_file, !added),
                       side_of(delta->new_file, !deleted)});
  }
  return changes;
}

// The order is turned as well as the sides, so the last change is undone first: "a" none to X,
// then "b" Y to Z, becomes "b" Z to Y, then "a" X to none.
std::vector<PathChange> reversed(std::vector<PathChange> changes) {
  for (PathChange& change : changes) std::swap(change.from, change.to);
  std::ranges::reverse(changes);
  return changes;
}

namespace {

// `settled`: a path may also stand as in `to` already (a move left half done, being finished
// or undone); otherwise file and entry must stand exactly as in `from`.
Result<void> check_paths(git_repository* repo, MoveIndex& index, const std::vector<PathChange>& changes,
                         bool settled) {
  const std::filesystem::path root = TRY(workdir_of(repo));
  for (const PathChange& change : changes) {
    // The calls below take C strings, which end at the first NUL, so they would look at a shorter
    // path than the one named.
    if (change.path.find('\0') != std::string::npos) return fail(CoreErrorCode::git_failed, "path holds NUL");
    const auto staged = index.staged(change.path);
    // Not passed on with TRY: a folder, a link or an unreadable file counts as a mismatch and gets
    // the error that names the path.
    const auto working = working_file_id(root / change.path);
    // File and entry are judged apart. If a move stopped after writing the file but before staging
    // it, the file matches `to` and the entry `from`: accepted when settled, refused otherwise.
    const bool file_ok = working && (same_side(*working, change.from) || (settled && same_side(*working, change.to)));
    const bool index_ok = same_side(staged, change.from) || (settled && same_side(staged, change.to));
    if (!file_ok || !index_ok) {
      return fail(CoreErrorCode::git_failed, "the working folder has changes to " + change.path);
    }
  }
  return {};
}

}  // namespace

Result<void> check_changes_apply(git_repository* repo, MoveIndex& index, const std::vector<PathChange>& changes,
                                 AlreadyMoved already_moved) {
  return check_paths(repo, index, changes, /*settled=*/already_moved == AlreadyMoved::accepted);
}

Result<void> check_changes_apply(git_repository* repo, git_index* index, const std::vector<PathChange>& changes,
                                 AlreadyMoved already_moved) {
  LibgitMoveIndex view(index);
  return check_changes_apply(repo, view, changes, already_moved);
}

Result<void> apply_changes(git_repository* repo, git_index* index, const std::vector<PathChange>& changes) {
  LibgitMoveIndex view(index);
  return apply_changes(repo, view, changes);
}

Result<void> apply_changes(git_repository* repo, MoveIndex& index, const std::vector<PathChange>& changes) {
  TRY(check_paths(repo, index, changes, /*settled=*/true));
  const std::filesystem::path root = TRY(workdir_of(repo));
  for (const PathChange& change : changes) {
    const std::filesystem::path file = root / change.path;
    // Read again for this path, to tell what is left to do: an absent file needs no unlink, and
    // one already holding the blob of `to` needs no write.
    const auto working = TRY(working_file_id(file));
    if (!change.to) {
      if (working && unlink(file.c_str()) != 0) return fail(CoreErrorCode::read_failed, "cannot remove " + file.string());
      // Runs even when the file was already gone, so a removal stopped before its folders were
      // cleared is finished too.
      remove_empty_folders(root, file.parent_path());
      // unstage needs an entry to remove, and an earlier unfinished run may have removed it.
      if (index.staged(change.path)) TRY(index.unstage(change.path));
      continue;
    }
    if (!same_side(working, change.to)) TRY(write_blob_file(repo, root, change));
    // Also for a file that was not rewritten, as its entry may still hold the old id or stale stat
    // data.
    TRY(stage_file(index, root, change));
  }
  return {};
}

}  // namespace tarvo::core
