#include "git/index_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "git/worktree_update.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::git_in;
using test::run;
using test::write_file;

void set_mtime(const fs::path& file, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// PRO-0002.md changed, keeping its size, within the second in which the index was written:
// only its contents can tell that it changed.
void change_in_the_second_the_index_was_written(const fs::path& root) {
  set_mtime(root / "PRO-0002.md", 1700000000);
  set_mtime(root / "PRO-0003.md", 1700000000);
  git_in(root, {"update-index", "--refresh"});
  write_file(root / "PRO-0002.md", "owt\n");  // the same size
  set_mtime(root / "PRO-0002.md", 1700000000);
  set_mtime(root / ".git/index", 1700000000);
}

// A repository committed by git itself, so that its index carries git's cache tree.
void make_repository(const fs::path& root) {
  run({"git", "init", "-q", "-b", "main", root.string()});
  git_in(root, {"config", "user.name", "Ines Ferro"});
  git_in(root, {"config", "user.email", "ines@example.invalid"});
  const std::map<std::string, std::string> files = {
      {"PRO-0001.md", "one\n"}, {"PRO-0002.md", "two\n"}, {"PRO-0003.md", "three\n"},
      {"approvals/PRO-0001/k1.json", "{}\n"}, {"approvals/PRO-0002/k1.json", "{}\n"},
      {"assets/PRO-0001/a.txt", "a\n"}, {"old/x.txt", "x\n"}, {"README", "r\n"}};
  for (const auto& [name, bytes] : files) {
    fs::create_directories((root / name).parent_path());
    write_file(root / name, bytes);
  }
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "start"});
}

struct Staging {
  const char* name;
  std::map<std::string, std::string> writes;                  // the files written, then staged
  std::function<void(const fs::path&)> prepare = [](const fs::path&) {};  // before the writes
  std::function<void(const fs::path&)> after_writes = [](const fs::path&) {};
  bool patched = true;  // whether the index is patched here, or left to libgit2
};

// What libgit2 makes of the same staging: the index written and its tree.
git_oid stage_through_libgit2(const fs::path& root, const std::map<std::string, std::string>& writes) {
  auto repo = open_repository(root).value();
  git_index* raw = nullptr;
  EXPECT_EQ(git_repository_index(&raw, repo.get()), 0);
  git_ptr<git_index> index(raw);
  for (const auto& [name, bytes] : writes) EXPECT_EQ(git_index_add_bypath(index.get(), name.c_str()), 0) << name;
  EXPECT_EQ(git_index_write(index.get()), 0);
  git_oid tree{};
  EXPECT_EQ(git_index_write_tree(&tree, index.get()), 0);
  return tree;
}

TEST(IndexFile, StagesWhatLibgit2StagesAndGitReadsTheSameIndex) {
  const std::vector<Staging> cases = {
      {"a changed file at the top", {{"PRO-0002.md", "two, changed\n"}}},
      {"a changed file two folders down", {{"approvals/PRO-0001/k1.json", "{\"x\":1}\n"}}},
      {"a new file in a folder that exists", {{"approvals/PRO-0002/k2.json", "{}\n"}}},
      {"a new file in new folders", {{"approvals/PRO-0004/k1.json", "{}\n"}}},
      {"a new file at the top and a changed one", {{"PRO-0004.md", "four\n"}, {"PRO-0001.md", "one!\n"}}},
      {"the same bytes again", {{"PRO-0001.md", "one\n"}}},
      {"another file staged before is kept",
       {{"PRO-0001.md", "one, again\n"}},
       [](const fs::path& root) {
         write_file(root / "old/x.txt", "x, staged by hand\n");
         git_in(root, {"add", "old/x.txt"});
       }},
      {"an index without cache tree",
       {{"assets/PRO-0001/a.txt", "b\n"}},
       [](const fs::path& root) {
         git_in(root, {"read-tree", "HEAD"});  // a fresh read leaves the cache tree out
         git_in(root, {"update-index", "--add", "README"});
       }},
      {"a file changed in the second the index was written keeps no stale stat data",
       {{"PRO-0001.md", "one, once more\n"}},
       change_in_the_second_the_index_was_written},
      {"filters of attributes the working folder holds",
       {{"assets/PRO-0001/a.txt", "b\r\nc\r\n"}},
       [](const fs::path& root) { write_file(root / ".gitattributes", "*.txt text\n"); }},
      {"filters of attributes only the index holds",
       {{"assets/PRO-0001/a.txt", "b\r\nc\r\n"}},
       [](const fs::path& root) {
         write_file(root / "assets/.gitattributes", "*.txt text\n");
         git_in(root, {"add", "assets/.gitattributes"});
         fs::remove(root / "assets/.gitattributes");
       }},
      {"a lock already taken", {{"PRO-0001.md", "one?\n"}},
       [](const fs::path& root) { write_file(root / ".git/index.lock", ""); }, {}, false},
      {"index version 4", {{"PRO-0001.md", "one?\n"}},
       [](const fs::path& root) { git_in(root, {"update-index", "--index-version", "4"}); }, {}, false},
      {"an extension other than the cache tree", {{"PRO-0001.md", "one?\n"}},
       [](const fs::path& root) {
         git_in(root, {"config", "core.untrackedCache", "true"});
         git_in(root, {"update-index", "--untracked-cache"});
         git_in(root, {"status", "--porcelain"});
       }, {}, false},
      {"a damaged checksum", {{"PRO-0001.md", "one?\n"}},
       [](const fs::path& root) {
         std::string bytes = read_file(root / ".git/index");
         bytes[bytes.size() - 5] ^= 0x20;
         write_file(root / ".git/index", bytes);
       }, {}, false},
      {"a conflict", {{"PRO-0001.md", "one?\n"}},
       [](const fs::path& root) {
         const std::string id = git_in(root, {"rev-parse", "HEAD:PRO-0003.md"}).substr(0, 40);
         git_in(root, {"update-index", "--index-info"},
             "0 0000000000000000000000000000000000000000\tPRO-0003.md\n100644 " + id + " 1\tPRO-0003.md\n100644 " +
                 id + " 2\tPRO-0003.md\n");
       }, {}, false},
      {"an executable file", {{"PRO-0001.md", "one?\n"}}, {},
       [](const fs::path& root) { fs::permissions(root / "PRO-0001.md", fs::perms::owner_exec, fs::perm_options::add); },
       false},
      {"a file where the index has a folder", {{"old", "now a file\n"}},
       [](const fs::path& root) { fs::remove_all(root / "old"); }, {}, false},
  };
  for (const Staging& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path ours = dir / "ours", theirs = dir / "theirs";
    make_repository(ours);
    if (c.prepare) c.prepare(ours);
    ASSERT_EQ(run({"cp", "-a", ours.string(), theirs.string()}).exit_code, 0);
    for (const fs::path& root : {ours, theirs}) {
      for (const auto& [name, bytes] : c.writes) {
        fs::create_directories((root / name).parent_path());
        write_file(root / name, bytes);
      }
      if (c.after_writes) c.after_writes(root);
    }
    const std::string index_before = read_file(ours / ".git/index");
    const bool locked_before = fs::exists(ours / ".git/index.lock");
    std::vector<std::string> paths;
    for (const auto& [name, bytes] : c.writes) paths.push_back(name);

    auto repo = open_repository(ours).value();
    auto tree = stage_files_and_write_tree(repo.get(), paths);
    ASSERT_TRUE(tree) << tree.error().detail;
    ASSERT_EQ(tree->has_value(), c.patched);
    EXPECT_EQ(fs::exists(ours / ".git/index.lock"), locked_before);
    if (!c.patched) {
      EXPECT_EQ(read_file(ours / ".git/index"), index_before);
      continue;
    }
    const git_oid expected = stage_through_libgit2(theirs, c.writes);
    EXPECT_TRUE(git_oid_equal(&**tree, &expected)) << git_oid_tostr_s(&**tree);
    // git trusts the cache tree: its own tree of the index must be the same.
    EXPECT_EQ(git_in(ours, {"write-tree"}).substr(0, 40), git_oid_tostr_s(&expected));
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"ls-files", "-s"}, {"status", "--porcelain"},
                                               {"diff", "--cached", "--name-status"}, {"diff", "--name-status"}}) {
      EXPECT_EQ(git_in(ours, args), git_in(theirs, args)) << args[0];
    }
    EXPECT_EQ(run({"git", "-C", ours.string(), "fsck", "--strict", "--no-dangling"}).exit_code, 0);

    // Every staged entry holds what libgit2 would stage for the file as it is now.
    auto reopened = open_repository(ours).value();
    git_index* raw = nullptr;
    ASSERT_EQ(git_repository_index(&raw, reopened.get()), 0);
    git_ptr<git_index> read_back(raw);
    for (const std::string& path : paths) {
      const git_index_entry* entry = git_index_get_bypath(read_back.get(), path.c_str(), 0);
      ASSERT_NE(entry, nullptr) << path;
      const git_index_entry mine = *entry;
      ASSERT_EQ(git_index_add_bypath(read_back.get(), path.c_str()), 0);
      const git_index_entry* again = git_index_get_bypath(read_back.get(), path.c_str(), 0);
      const auto fields = [](const git_index_entry& e) {
        return fmt::format("ctime {}.{} mtime {}.{} dev {} ino {} mode {:o} uid {} gid {} size {} id {} flags {:x} {:x}",
                           e.ctime.seconds, e.ctime.nanoseconds, e.mtime.seconds, e.mtime.nanoseconds, e.dev, e.ino,
                           e.mode, e.uid, e.gid, e.file_size, git_oid_tostr_s(&e.id), e.flags,
                           e.flags_extended & GIT_INDEX_ENTRY_EXTENDED_FLAGS);  // "up to date" is libgit2's alone
      };
      EXPECT_EQ(fields(mine), fields(*again)) << path;
    }
    if (std::string(c.name).starts_with("a file changed in the second")) {
      const std::string debug = git_in(ours, {"ls-files", "--debug", "PRO-0002.md", "PRO-0003.md"});
      EXPECT_NE(debug.find("size: 0\t"), std::string::npos) << debug;  // the changed one
      EXPECT_NE(debug.find("size: 6\t"), std::string::npos) << debug;  // the unchanged one
    }

    // Later staging by git keeps using the folders' trees recorded here.
    for (const fs::path& root : {ours, theirs}) {
      write_file(root / "approvals/PRO-0002/k1.json", "{\"later\":true}\n");
      git_in(root, {"add", "approvals/PRO-0002/k1.json"});
    }
    EXPECT_EQ(git_in(ours, {"write-tree"}), git_in(theirs, {"write-tree"}));
    EXPECT_EQ(git_in(ours, {"ls-files", "-s"}), git_in(theirs, {"ls-files", "-s"}));
  }
}

struct Move {
  const char* name;
  std::map<std::string, std::optional<std::string>> target;  // the target commit's files: new text, or removed
  std::function<void(const fs::path&)> prepare = [](const fs::path&) {};  // back on main, before the move
  bool patched = true;
};

// Commits `target` on a branch of its own, goes back to main as git does, and answers the
// changes from main's tree to the target's.
std::vector<PathChange> changes_to_target(const fs::path& root, const std::map<std::string, std::optional<std::string>>& target) {
  git_in(root, {"checkout", "-q", "-b", "target"});
  for (const auto& [name, bytes] : target) {
    if (bytes) continue;
    fs::remove(root / name);
    if (fs::is_empty((root / name).parent_path())) fs::remove((root / name).parent_path());
  }
  for (const auto& [name, bytes] : target) {
    if (!bytes) continue;
    fs::create_directories((root / name).parent_path());
    if (name.ends_with(".link")) {
      fs::create_symlink(*bytes, root / name);
    } else {
      write_file(root / name, *bytes);
    }
  }
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "target"});
  git_in(root, {"checkout", "-q", "main"});
  auto repo = open_repository(root).value();
  const auto tree_of = [&](const char* spec) {
    git_object* object = nullptr;
    EXPECT_EQ(git_revparse_single(&object, repo.get(), spec), 0) << spec;
    return git_ptr<git_object>(object);
  };
  const auto from = tree_of("main^{tree}"), to = tree_of("target^{tree}");
  return tree_changes(repo.get(), reinterpret_cast<const git_tree*>(from.get()),
                      reinterpret_cast<const git_tree*>(to.get()))
      .value();
}

TEST(IndexFile, MovesTheIndexByteForByteAsLibgit2) {
  const std::vector<Move> cases = {
      {"a changed file at the top", {{"PRO-0002.md", "two, released\n"}}},
      {"a changed file two folders down", {{"approvals/PRO-0001/k1.json", "{\"x\":1}\n"}}},
      {"a release: the document, the roster and a new attachment",
       {{"PRO-0001.md", "one, released\n"}, {"README", "r, with a signer\n"}, {"assets/PRO-0001/b.png", "png\n"}}},
      {"new files in new folders and at the top", {{"assets/PRO-0009/c.txt", "c\n"}, {"PRO-0004.md", "four\n"}}},
      {"a removed file", {{"PRO-0003.md", std::nullopt}}},
      {"the only file of a folder removed", {{"old/x.txt", std::nullopt}}},
      {"a removal and an addition in one folder",
       {{"approvals/PRO-0002/k1.json", std::nullopt}, {"approvals/PRO-0002/k2.json", "{}\n"}}},
      {"another file staged by hand is kept", {{"PRO-0001.md", "one, released\n"}},
       [](const fs::path& root) {
         write_file(root / "old/x.txt", "x, staged by hand\n");
         git_in(root, {"add", "old/x.txt"});
       }},
      {"an index without cache tree", {{"PRO-0001.md", "one, released\n"}},
       [](const fs::path& root) {
         git_in(root, {"read-tree", "HEAD"});
         git_in(root, {"update-index", "--add", "README"});
       }},
      {"a file changed in the second the index was written is smudged", {{"PRO-0001.md", "one, released\n"}},
       change_in_the_second_the_index_was_written},
      {"a lock already taken", {{"PRO-0001.md", "one?\n"}},
       [](const fs::path& root) { write_file(root / ".git/index.lock", ""); }, false},
      {"index version 4", {{"PRO-0001.md", "one?\n"}},
       [](const fs::path& root) { git_in(root, {"update-index", "--index-version", "4"}); }, false},
      {"an extension other than the cache tree", {{"PRO-0001.md", "one?\n"}},
       [](const fs::path& root) {
         git_in(root, {"config", "core.untrackedCache", "true"});
         git_in(root, {"update-index", "--untracked-cache"});
         git_in(root, {"status", "--porcelain"});
       }, false},
      {"a damaged checksum", {{"PRO-0001.md", "one?\n"}},
       [](const fs::path& root) {
         std::string bytes = read_file(root / ".git/index");
         bytes[bytes.size() - 5] ^= 0x20;
         write_file(root / ".git/index", bytes);
       }, false},
      {"a conflict", {{"PRO-0001.md", "one?\n"}},
       [](const fs::path& root) {
         const std::string id = git_in(root, {"rev-parse", "HEAD:PRO-0003.md"}).substr(0, 40);
         git_in(root, {"update-index", "--index-info"},
             "0 0000000000000000000000000000000000000000\tPRO-0003.md\n100644 " + id + " 1\tPRO-0003.md\n100644 " +
                 id + " 2\tPRO-0003.md\n");
       }, false},
      {"paths that ignore case", {{"PRO-0001.md", "one?\n"}},
       [](const fs::path& root) { git_in(root, {"config", "core.ignorecase", "true"}); }, false},
      {"a file where the index has a folder", {{"old/x.txt", std::nullopt}, {"old", "now a file\n"}}, {}, false},
      {"a link", {{"PRO-0001.link", "PRO-0001.md"}}, {}, false},
  };
  for (const Move& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path root = dir / "repo";
    make_repository(root);
    const std::vector<PathChange> changes = changes_to_target(root, c.target);
    ASSERT_FALSE(changes.empty());
    if (c.prepare) c.prepare(root);
    const fs::path index_file = root / ".git/index";
    const std::string before = read_file(index_file);
    struct stat before_stat {};
    ASSERT_EQ(::stat(index_file.c_str(), &before_stat), 0);
    const bool locked_before = fs::exists(root / ".git/index.lock");

    if (!c.patched) {
      auto repo = open_repository(root).value();
      auto patch = IndexPatch::open(repo.get(), changes);
      ASSERT_TRUE(patch) << patch.error().detail;
      EXPECT_FALSE(patch->has_value());
      EXPECT_EQ(read_file(index_file), before);
      EXPECT_EQ(fs::exists(root / ".git/index.lock"), locked_before);
      continue;
    }

    // libgit2 moves the working folder and its index first; the index it wrote is the reference.
    {
      auto repo = open_repository(root).value();
      git_index* raw = nullptr;
      ASSERT_EQ(git_repository_index(&raw, repo.get()), 0);
      git_ptr<git_index> index(raw);
      const auto moved = apply_changes(repo.get(), index.get(), changes);
      ASSERT_TRUE(moved) << moved.error().detail;
      ASSERT_EQ(git_index_write(index.get()), 0);
    }
    const std::string by_libgit2 = read_file(index_file);
    // Then the index is put back as it was, to its time, and moved again by the patch over the
    // same files (only restaged now, so their stat data is the same).
    write_file(index_file, before);
    const timespec times[2] = {before_stat.st_atim, before_stat.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, index_file.c_str(), times, 0), 0);

    auto repo = open_repository(root).value();
    auto patch = IndexPatch::open(repo.get(), changes);
    ASSERT_TRUE(patch) << patch.error().detail;
    ASSERT_TRUE(patch->has_value());
    EXPECT_TRUE(fs::exists(root / ".git/index.lock"));  // held while the folder moves
    const auto moved = apply_changes(repo.get(), **patch, changes);
    ASSERT_TRUE(moved) << moved.error().detail;
    const auto written = (*patch)->write();
    ASSERT_TRUE(written) << written.error().detail;
    EXPECT_FALSE(fs::exists(root / ".git/index.lock"));
    EXPECT_EQ(read_file(index_file), by_libgit2);
    EXPECT_EQ(run({"git", "-C", root.string(), "fsck", "--strict", "--no-dangling"}).exit_code, 0);
    if (std::string(c.name).starts_with("another file")) continue;
    EXPECT_EQ(git_in(root, {"diff-index", "--cached", "--name-only", "target"}), "");
  }
}

}  // namespace
}  // namespace tarvo::core
