// Trees written with a few files put in: each must be the very tree libgit2's tree update writes
// for the same upserts, and what this does not write the same way is left to libgit2.

#include "git/tree_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "git/stored_object.hpp"
#include "git/tree_diff.hpp"
#include "git/tree_writer.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::git_in;
using test::run;
using test::trimmed;
using test::write_file;

// A tree by git itself: files at the root and in folders, names that sort around a folder
// ("b-c.md" < "b/" < "b.md" < "b0"), an executable, a link and a submodule.
class TreeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    run({"git", "init", "-q", "-b", "main", dir_.path().string()});
    for (const char* name : {"a.md", "b-c.md", "b/x.md", "b/deep/y.md", "b.md", "b0", "assets/old.png", "exec.sh"}) {
      fs::create_directories((dir_.path() / name).parent_path());
      write_file(dir_.path() / name, std::string("bytes of ") + name + "\n");
    }
    fs::permissions(dir_.path() / "exec.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink("a.md", dir_.path() / "link");
    git_in(dir_.path(), {"add", "."});
    const std::string blob = trimmed(git_in(dir_.path(), {"hash-object", "-w", "--stdin"}, "x"));
    git_in(dir_.path(), {"update-index", "--add", "--cacheinfo", "160000," + blob + ",module"});
    base_ = trimmed(git_in(dir_.path(), {"write-tree"}));
    auto opened = open_repository(dir_.path());
    ASSERT_TRUE(opened);
    repo_ = std::move(*opened);
  }

  git_oid oid(const std::string& hex) {
    git_oid id{};
    EXPECT_EQ(git_oid_fromstr(&id, hex.c_str()), 0);
    return id;
  }

  std::vector<TreeFile> files(const std::vector<std::string>& paths) {
    std::vector<TreeFile> out;
    for (const std::string& path : paths) {
      git_oid blob{};
      const std::string bytes = "new " + path;
      EXPECT_EQ(git_blob_create_from_buffer(&blob, repo_.get(), bytes.data(), bytes.size()), 0);
      out.push_back({path, blob});
    }
    return out;
  }

  std::string stored(const std::string& tree_hex) {
    auto odb = git_find(git_repository_odb, repo_.get());
    auto object = read_stored_object(odb.get(), oid(tree_hex));
    EXPECT_TRUE(object);
    return object ? std::string(object->bytes) : std::string();
  }

  // What libgit2 writes for the same upserts.
  std::string libgit2_tree(const std::string& base, const std::vector<TreeFile>& put) {
    const git_oid base_id = oid(base);
    auto tree = git_find(git_tree_lookup, repo_.get(), &base_id);
    EXPECT_TRUE(tree);
    std::vector<git_tree_update> updates;
    for (const TreeFile& file : put) {
      git_tree_update update{};
      update.action = GIT_TREE_UPDATE_UPSERT;
      update.filemode = GIT_FILEMODE_BLOB;
      update.path = file.path.c_str();
      update.id = file.blob;
      updates.push_back(update);
    }
    git_oid out{};
    EXPECT_EQ(git_tree_create_updated(&out, repo_.get(), tree.get(), updates.size(), updates.data()), 0);
    return git_oid_tostr_s(&out);
  }

  // Moves the trees `ids` (not what they hold) from loose objects into a pack, as `git gc` would.
  void pack_trees(const std::vector<std::string>& ids) {
    std::string list;
    for (const std::string& id : ids) list += id + "\n";
    git_in(dir_.path(), {"pack-objects", "-q", (dir_.path() / ".git" / "objects" / "pack" / "pack").string()}, list);
    git_in(dir_.path(), {"prune-packed"});
  }

  test::TempDir dir_;
  std::string base_;
  git_ptr<git_repository> repo_;
};

TEST_F(TreeFiles, WritesTheTreeLibgit2Writes) {
  const struct {
    const char* what;
    std::vector<std::string> paths;
  } cases[] = {
      {"a file replaced at the root", {"a.md"}},
      {"a new file sorting before a folder of a longer name", {"b.0"}},
      {"a new file sorting after a folder", {"b00"}},
      {"a new first and a new last entry", {"0.md", "zz.md"}},
      {"a file replaced in a folder", {"assets/old.png"}},
      {"a file added to a folder", {"assets/new.png"}},
      {"a file added two folders down", {"b/deep/z.md"}},
      {"a new folder on a new folder", {"new/dir/file.md"}},
      {"a new folder sorting after a file of its name and a dot", {"a/x.md"}},
      {"an executable made a plain file", {"exec.sh"}},
      {"a link made a plain file", {"link"}},
      {"a release's files at once", {"POL-001.md", ".tarvo-signers.json", "assets/p.png", "assets/q.pdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto put = files(c.paths);
    auto written = write_tree_with_files(repo_.get(), stored(base_), put);
    ASSERT_TRUE(written) << written.error().detail;
    ASSERT_TRUE(*written);
    const std::string ours = git_oid_tostr_s(&**written);
    EXPECT_EQ(ours, libgit2_tree(base_, put));
    EXPECT_EQ(trimmed(git_in(dir_.path(), {"cat-file", "-t", ours})), "tree");
    for (const TreeFile& file : put) {
      EXPECT_EQ(trimmed(git_in(dir_.path(), {"rev-parse", ours + ":" + file.path})), git_oid_tostr_s(&file.blob));
    }
  }
  EXPECT_EQ(run({"git", "-C", dir_.path().string(), "fsck", "--strict", "--no-dangling"}).exit_code, 0);
}

// A root tree of thousands of documents and a small one are stored compressed, read-only and
// renamed into place as libgit2's backend stores them; git and libgit2 read both.
TEST_F(TreeFiles, StoresLargeAndSmallTreesAsLooseObjectsGitReads) {
  const std::string blob = trimmed(git_in(dir_.path(), {"hash-object", "-w", "--stdin"}, "a document\n"));
  std::string listing;
  for (int n = 0; n < 3000; ++n) listing += "100644 blob " + blob + "\tPRO-" + std::to_string(10000 + n) + ".md\n";
  const std::string big = trimmed(git_in(dir_.path(), {"mktree"}, listing));
  ASSERT_GE(stored(big).size(), 64u * 1024);
  const fs::path objects = dir_.path() / ".git/objects";
  const auto object_file = [&](const std::string& hex) { return objects / hex.substr(0, 2) / hex.substr(2); };

  for (const char* base : {"big", "small"}) {
    SCOPED_TRACE(base);
    const std::string base_tree = std::string(base) == "big" ? big : base_;
    const auto put = files({"PRO-99999.md"});
    std::string bytes;
    auto written = write_tree_with_files(repo_.get(), stored(base_tree), put, &bytes);
    ASSERT_TRUE(written) << written.error().detail;
    ASSERT_TRUE(*written);
    const std::string ours = git_oid_tostr_s(&**written);
    EXPECT_EQ(ours, libgit2_tree(base_tree, put));
    EXPECT_EQ(bytes, stored(ours));
    const fs::path file = object_file(ours);
    ASSERT_TRUE(fs::exists(file));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_LT(static_cast<std::size_t>(st.st_size), bytes.size()) << "stored uncompressed";
    EXPECT_EQ(git_in(dir_.path(), {"cat-file", "-p", ours}), git_in(dir_.path(), {"ls-tree", ours}));
    // libgit2's own read checks the object's hash.
    auto odb = git_find(git_repository_odb, repo_.get());
    git_odb_object* object = nullptr;
    ASSERT_EQ(git_odb_read(&object, odb.get(), &**written), 0);
    EXPECT_EQ(std::string(static_cast<const char*>(git_odb_object_data(object)), git_odb_object_size(object)), bytes);
    git_odb_object_free(object);
    // Written again: the object stays as it is.
    const auto again = write_tree_with_files(repo_.get(), stored(base_tree), put);
    ASSERT_TRUE(again && *again);
    EXPECT_TRUE(git_oid_equal(&**again, &**written));
    EXPECT_EQ(fs::file_size(file), static_cast<std::uintmax_t>(st.st_size));
  }
  for (const auto& entry : fs::recursive_directory_iterator(objects)) {
    EXPECT_EQ(entry.path().filename().string().find("tmp_"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(run({"git", "-C", dir_.path().string(), "fsck", "--strict", "--no-dangling"}).exit_code, 0);
}

TEST_F(TreeFiles, LeavesToLibgit2WhatItDoesNotWriteTheSame) {
  const struct {
    const char* what;
    std::vector<std::string> paths;
  } cases[] = {
      {"a file where a folder lies", {"b"}},
      {"a folder where a file lies", {"a.md/x.md"}},
      {"a folder where a submodule lies", {"module/x.md"}},
      {"a git folder", {".GIT/config"}},
      {"a short name", {"GIT~1/x"}},
      {"a name ending in a dot", {"x."}},
      {"a name of other letters", {"caf\xc3\xa9.md"}},
      {"a name with a backslash", {"a\\b.md"}},
      {"one path twice", {"a.md", "a.md"}},
      {"a file and a folder of one name", {"n", "n/x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto written = write_tree_with_files(repo_.get(), stored(base_), files(c.paths));
    ASSERT_TRUE(written) << written.error().detail;
    EXPECT_FALSE(*written);
  }
}

TEST_F(TreeFiles, LeavesToLibgit2ATreeGitWouldNotWrite) {
  // A zero-padded folder mode, which libgit2 would write back as "40000".
  const std::string sub = trimmed(git_in(dir_.path(), {"rev-parse", base_ + ":b"}));
  std::string odd = "040000 b";
  odd.push_back('\0');
  const git_oid sub_id = oid(sub);
  odd.append(reinterpret_cast<const char*>(sub_id.id), GIT_OID_RAWSZ);
  auto written = write_tree_with_files(repo_.get(), odd, files({"c.md"}));
  ASSERT_TRUE(written) << written.error().detail;
  EXPECT_FALSE(*written);

  auto malformed = write_tree_with_files(repo_.get(), std::string("100644 x"), files({"c.md"}));
  EXPECT_FALSE(malformed);
}

// Between trees that differ in plain files at the root only, the changes read from the stored
// bytes are libgit2's tree diff, path for path and side for side; anything else is left to it.
TEST_F(TreeFiles, RootFileChangesAreLibgit2sDiffOrLeftToIt) {
  const auto updated = [&](const std::vector<std::tuple<std::string, git_tree_update_t, git_filemode_t>>& edits) {
    const git_oid base_id = oid(base_);
    auto tree = git_find(git_tree_lookup, repo_.get(), &base_id);
    std::vector<git_tree_update> updates;
    for (const auto& [path, action, mode] : edits) {
      git_tree_update update{};
      update.action = action;
      update.filemode = mode;
      update.path = path.c_str();
      update.id = files({path}).front().blob;
      updates.push_back(update);
    }
    git_oid out{};
    EXPECT_EQ(git_tree_create_updated(&out, repo_.get(), tree.get(), updates.size(), updates.data()), 0);
    return std::string(git_oid_tostr_s(&out));
  };
  const auto up = GIT_TREE_UPDATE_UPSERT;
  const auto rm = GIT_TREE_UPDATE_REMOVE;
  const auto blob = GIT_FILEMODE_BLOB;
  const struct {
    const char* what;
    std::string from, to;
    bool read_here;
  } cases[] = {
      {"the same tree", base_, base_, true},
      {"a file replaced", base_, updated({{"a.md", up, blob}}), true},
      {"a file added and one removed", base_, updated({{"0.md", up, blob}, {"b0", rm, blob}}), true},
      {"the same the other way", updated({{"0.md", up, blob}, {"b0", rm, blob}}), base_, true},
      {"files around a folder", base_, updated({{"b.0", up, blob}, {"b00", up, blob}, {"b-c.md", rm, blob}}), true},
      {"an executable made a plain file", base_, updated({{"exec.sh", up, blob}}), true},
      {"a file in a folder", base_, updated({{"b/x.md", up, blob}}), false},
      {"a link made a plain file", base_, updated({{"link", up, blob}}), false},
      {"a submodule removed", base_, updated({{"module", rm, blob}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto here = root_file_changes(repo_.get(), oid(c.from), oid(c.to));
    ASSERT_TRUE(here) << here.error().detail;
    ASSERT_EQ(here->has_value(), c.read_here);
    if (!c.read_here) continue;
    const git_oid from_id = oid(c.from), to_id = oid(c.to);
    auto from = git_find(git_tree_lookup, repo_.get(), &from_id);
    auto to = git_find(git_tree_lookup, repo_.get(), &to_id);
    auto libgit2 = tree_changes(repo_.get(), from.get(), to.get());
    ASSERT_TRUE(libgit2);
    ASSERT_EQ((*here)->size(), libgit2->size());
    for (std::size_t i = 0; i < libgit2->size(); ++i) {
      const PathChange& ours = (**here)[i];
      const PathChange& theirs = (*libgit2)[i];
      EXPECT_EQ(ours.path, theirs.path);
      for (const auto& [a, b] : {std::pair{ours.from, theirs.from}, std::pair{ours.to, theirs.to}}) {
        ASSERT_EQ(a.has_value(), b.has_value()) << ours.path;
        if (!a) continue;
        EXPECT_EQ(a->mode, b->mode) << ours.path;
        EXPECT_TRUE(git_oid_equal(&a->id, &b->id)) << ours.path;
      }
    }
  }
}

TEST_F(TreeFiles, FindsOneEntryOfAStoredTree) {
  const std::string tree = stored(base_);
  const auto found = find_tree_entry(tree, "exec.sh");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->mode, 0100755u);
  EXPECT_EQ(git_oid_tostr_s(&(*found)->id), trimmed(git_in(dir_.path(), {"rev-parse", base_ + ":exec.sh"})));
  const auto folder = find_tree_entry(tree, "b");
  ASSERT_TRUE(folder && *folder);
  EXPECT_EQ((*folder)->mode, 040000u);
  const auto missing = find_tree_entry(tree, "b/x.md");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(find_tree_entry(std::string("100644 x"), "y"));
}

// The files in which two trees differ are the ones `git diff-tree -r` names, around a folder's
// neighbours in git's order, through a file turned folder and a mode changed; the same from the
// copy kept of a root tree, and from the tree itself when that copy is damaged.
TEST_F(TreeFiles, ChangedFilesAreTheOnesGitNames) {
  for (const char* name : {"b/deep/y.md", "b.md"}) write_file(dir_.path() / name, "changed\n");
  git_in(dir_.path(), {"rm", "-q", "--cached", "b-c.md", "b0"});
  fs::remove(dir_.path() / "b0");
  for (const char* name : {"b/new.md", "b0/z.md", "b-c/inner.md"}) {
    fs::create_directories((dir_.path() / name).parent_path());
    write_file(dir_.path() / name, std::string("new ") + name + "\n");
  }
  git_in(dir_.path(), {"add", "b", "b.md", "b0", "b-c"});
  git_in(dir_.path(), {"update-index", "--chmod=-x", "exec.sh"});
  const std::string after = trimmed(git_in(dir_.path(), {"write-tree"}));
  std::vector<std::string> expected =
      test::lines(git_in(dir_.path(), {"diff-tree", "-r", "--no-renames", "--name-only", base_, after}));
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), 8u) << test::trimmed(git_in(dir_.path(), {"diff-tree", "-r", "--name-status", base_, after}));

  const auto paths = [&](const std::string& from, const std::string& to) {
    const auto changes = changed_files(repo_.get(), oid(from), oid(to), [](std::string_view, bool) { return true; });
    EXPECT_TRUE(changes);
    std::vector<std::string> out;
    for (const ChangedFile& change : changes.value_or(std::vector<ChangedFile>{})) out.push_back(change.path);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(paths(base_, after), expected);
  EXPECT_FALSE(fs::exists(dir_.path() / ".git" / "tarvo" / "root-trees")) << "a loose tree is read again";
  pack_trees({base_, after});
  EXPECT_EQ(paths(base_, after), expected);
  EXPECT_EQ(paths(after, base_), expected) << "from the copy kept of the tree after";
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / ".git" / "tarvo" / "root-trees")) {
    if (entry.is_regular_file()) write_file(entry.path(), "tarvo root tree 1\ngarbage\n");
  }
  EXPECT_EQ(paths(after, base_), expected) << "a damaged copy is passed over";

  // A folder not followed is not looked into, nor listed as a file.
  const auto followed = changed_files(repo_.get(), oid(base_), oid(after),
                                      [](std::string_view name, bool folder) { return !folder || name != "b"; });
  ASSERT_TRUE(followed);
  for (const ChangedFile& change : *followed) EXPECT_FALSE(change.path.starts_with("b/")) << change.path;
}

// Long trees that differ in one place or a few: at the first entry, at the last, in the middle,
// in an id alone (the names the same bytes), an entry added or removed at either end, names that
// share all but their last byte. Whatever the two trees have in common at their starts and ends,
// the files named are the ones `git diff-tree -r` names; and a copy kept of a packed root tree
// whose bytes were changed behind its first lines is passed over.
TEST_F(TreeFiles, LongTreesDifferingInOnePlaceNameTheFilesGitNames) {
  std::string names;
  for (int i = 0; i < 60; ++i) names += "DOC-" + std::to_string(100 + i) + ".md\n";
  // The tree of `files` (names with at most one folder), written by git.
  const auto tree_of = [&](const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> lists;  // by folder, "" the root
    for (const auto& [name, text] : files) {
      const std::string blob = trimmed(git_in(dir_.path(), {"hash-object", "-w", "--stdin"}, text));
      const std::size_t slash = name.find('/');
      const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash);
      lists[folder] += "100644 blob " + blob + "\t" + name.substr(slash + 1) + "\n";
    }
    for (const auto& [folder, list] : lists) {
      if (!folder.empty()) lists[""] += "040000 tree " + trimmed(git_in(dir_.path(), {"mktree"}, list)) + "\t" + folder + "\n";
    }
    return trimmed(git_in(dir_.path(), {"mktree"}, lists[""]));
  };
  std::map<std::string, std::string> base;
  for (const std::string& name : test::lines(names)) base[name] = "text of " + name + "\n";
  base["DOC-1099.md"] = "a name that shares all but its last byte with DOC-109x\n";
  base["sub/DOC-200.md"] = "in a folder\n";
  const std::string base_tree = tree_of(base);

  struct Case {
    const char* what;
    std::map<std::string, std::string> put;  // an empty text removes the file
  };
  const std::vector<Case> cases = {
      {"the first entry changed", {{"DOC-100.md", "new\n"}}},
      {"the last entry changed", {{"sub/DOC-200.md", "new\n"}}},
      {"one in the middle changed", {{"DOC-130.md", "new\n"}}},
      {"two apart changed", {{"DOC-110.md", "new\n"}, {"DOC-150.md", "new\n"}}},
      {"one added before all", {{"A.md", "new\n"}}},
      {"one added after all", {{"zz.md", "new\n"}}},
      {"the first removed", {{"DOC-100.md", ""}}},
      {"the last removed", {{"sub/DOC-200.md", ""}}},
      {"a name one byte longer added", {{"DOC-1300.md", "new\n"}}},
      {"a name sharing a start removed", {{"DOC-1099.md", ""}}},
      {"the same text under a file of the folder", {{"sub/DOC-201.md", "in a folder\n"}}},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> files = base;
    for (const auto& [name, text] : c.put) {
      if (text.empty()) files.erase(name);
      else files[name] = text;
    }
    const std::string after = tree_of(files);
    pack_trees({base_tree, after});
    std::vector<std::string> expected =
        test::lines(git_in(dir_.path(), {"diff-tree", "-r", "--no-renames", "--name-only", base_tree, after}));
    std::sort(expected.begin(), expected.end());
    for (const auto& [from, to] : {std::pair{base_tree, after}, std::pair{after, base_tree}}) {
      for (const bool damaged : {false, true}) {
        if (damaged) {
          // The copy of the tree compared from, one byte of its tree changed behind its first lines.
          for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / ".git" / "tarvo" / "root-trees")) {
            if (!entry.is_regular_file() || entry.path().filename() != from.substr(2)) continue;
            std::string text = test::read_file(entry.path());
            text[text.size() - 3] ^= 1;
            write_file(entry.path(), text);
          }
        }
        keep_root_tree_copy(repo_.get(), oid(from));
        const auto changes = changed_files(repo_.get(), oid(from), oid(to), [](std::string_view, bool) { return true; });
        ASSERT_TRUE(changes) << c.what;
        std::vector<std::string> paths;
        for (const ChangedFile& change : *changes) paths.push_back(change.path);
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, expected) << c.what << (damaged ? ", from a damaged copy" : "");
      }
    }
  }
}

}  // namespace
}  // namespace tarvo::core
