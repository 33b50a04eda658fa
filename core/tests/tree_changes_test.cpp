// What the chain check takes one commit to have changed: TreeReader's diff of two stored trees,
// held against libgit2's own tree-to-tree diff, for edits at the start, middle and end of a
// large flat tree (where the shared head and tail are skipped unread), in sub-folders, and for
// random edit sets; once with loose objects and once after `git gc` packed them into deltas.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "git/git_ptr.hpp"
#include "trust/chain/tree_changes.hpp"
#include "support/test_env.hpp"

namespace tarvo::core {
namespace {

// One path to write or remove. Empty `bytes` text still writes a file, of zero length; only an
// absent value removes. The mode counts for writes alone.
struct Edit {
  std::string path;
  std::optional<std::string> bytes;  // none: removed
  git_filemode_t mode = GIT_FILEMODE_BLOB;
};

struct Case {
  std::string name;
  std::vector<Edit> edits;
};

// Puts a change into one line of text, so that both diffs can be compared as plain vectors and a
// failure prints readably. A removed document reads "DOC-0300.md 100644:<id> -", with the mode in
// octal as git shows it.
std::string line_of(const std::string& path, const std::optional<TreeSide>& before, const std::optional<TreeSide>& after) {
  auto side = [](const std::optional<TreeSide>& s) {
    if (!s) return std::string("-");
    char hex[GIT_OID_HEXSZ + 1];
    // The buffer has one byte more than the hex digits, for the NUL that git_oid_tostr writes.
    git_oid_tostr(hex, sizeof hex, &s->id);
    return fmt::format("{:o}:{}", s->mode, hex);
  };
  return path + " " + side(before) + " " + side(after);
}

class TreeChanges : public ::testing::Test {
 protected:
  // Order matters: libgit2 is initialised before its first call, the repository exists before it
  // is opened, and `repo_` is set before apply() writes through it. A failed ASSERT here keeps the
  // test body from running.
  void SetUp() override {
    ensure_git_initialised();
    ASSERT_EQ(test::run({"git", "init", "-q", "--bare", dir_.path().string()}).exit_code, 0);
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, dir_.path().c_str()), 0);
    repo_.reset(raw);
    // A flat root of documents, as a handbook has it, beside a roster and an attachments folder.
    std::vector<Edit> files{{".tarvo-signers.json", "[]"}};
    // In git's byte order the root starts with ".tarvo-signers.json", goes on with the zero-padded
    // documents and ends with "assets". The cases named after the first, middle and last entry
    // rely on this.
    for (int n = 0; n < 600; ++n) files.push_back({fmt::format("DOC-{:04}.md", n), fmt::format("document {}\n", n)});
    for (int n = 0; n < 20; ++n) files.push_back({fmt::format("assets/DOC-{:04}/a.png", n), fmt::format("png {}", n)});
    base_ = apply(empty_tree(), files);
  }

  git_oid empty_tree() {
    git_oid id;
    git_oid_fromstr(&id, "4b825dc642cb6eb9a060e54bf8d69288fbee4904");  // never stored: libgit2 knows it
    return id;
  }

  // The edits one after the other (libgit2 takes no file and folder of one name in one call).
  git_oid apply(const git_oid& base_id, const std::vector<Edit>& edits) {
    // Each edit writes a whole new tree whose id is the base of the next edit, so a removal can
    // clear a name before a later edit reuses it as a folder or a file.
    git_oid current = base_id;
    for (const Edit& edit : edits) {
      git_tree* raw = nullptr;
      EXPECT_EQ(git_tree_lookup(&raw, repo_.get(), &current), 0);
      git_ptr<git_tree> base(raw);
      git_tree_update update{};
      update.path = edit.path.c_str();
      if (edit.bytes) {
        update.action = GIT_TREE_UPDATE_UPSERT;
        update.filemode = edit.mode;
        // The blob is stored first, because the tree entry refers to it by id.
        EXPECT_EQ(git_blob_create_from_buffer(&update.id, repo_.get(), edit.bytes->data(), edit.bytes->size()), 0);
      } else {
        update.action = GIT_TREE_UPDATE_REMOVE;
      }
      // `current` can be overwritten here since `base` already holds the tree that was looked up
      // from it.
      EXPECT_EQ(git_tree_create_updated(&current, repo_.get(), base.get(), 1, &update), 0) << edit.path;
    }
    return current;
  }

  // libgit2's answer, in the same form.
  std::vector<std::string> expected(const git_oid& before, const git_oid& after) {
    git_tree *a = nullptr, *b = nullptr;
    EXPECT_EQ(git_tree_lookup(&a, repo_.get(), &before), 0);
    EXPECT_EQ(git_tree_lookup(&b, repo_.get(), &after), 0);
    git_ptr<git_tree> old_tree(a), new_tree(b);
    git_diff* raw = nullptr;
    // Without a call to git_diff_find_similar libgit2 looks for no renames, so content moved to
    // another name appears as one removal and one addition.
    EXPECT_EQ(git_diff_tree_to_tree(&raw, repo_.get(), old_tree.get(), new_tree.get(), nullptr), 0);
    git_ptr<git_diff> diff(raw);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
      const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
      std::optional<TreeSide> old_side, new_side;
      // The status decides which sides exist; the missing side of an addition or a removal must
      // become "-" and not an id of zeros.
      if (d->status != GIT_DELTA_ADDED) old_side = TreeSide{d->old_file.id, d->old_file.mode};
      if (d->status != GIT_DELTA_DELETED) new_side = TreeSide{d->new_file.id, d->new_file.mode};
      lines.push_back(line_of(d->status == GIT_DELTA_DELETED ? d->old_file.path : d->new_file.path, old_side, new_side));
    }
    return lines;
  }

  // The order of the changes counts as well, since the result is compared with expected() element
  // by element. EXPECT is used because gtest's ASSERT can't return from a function that gives back
  // a value; after a failed read the list is just empty.
  std::vector<std::string> actual(TreeReader& reader, const git_oid& before, const git_oid& after) {
    const auto changes = reader.changes(before, after);
    EXPECT_TRUE(changes.has_value());
    std::vector<std::string> lines;
    if (changes) {
      for (const TreeChange& change : *changes) lines.push_back(line_of(change.path, change.before, change.after));
    }
    return lines;
  }

  void pack() { ASSERT_EQ(test::run({"git", "-C", dir_.path().string(), "gc", "-q", "--aggressive"}).exit_code, 0); }

  // Members are destroyed in reverse order, so the repository handle is released before its
  // directory object.
  test::TempDir dir_;
  git_ptr<git_repository> repo_;
  git_oid base_{};
};

// The edits are written against the names and bytes that SetUp stores, so a change there must be
// carried over here.
std::vector<Case> cases() {
  // "document 300\n" and "document 100\n" repeat SetUp's text on purpose: the first gives an equal
  // blob id under a new name, the second leaves the mode as the sole difference. Where a file and
  // a folder swap places, the removal must come first. "DOC-0300.m" and "DOC-0300.md.bak" sort
  // directly around "DOC-0300.md", one a prefix of it and the other an extension.
  return {
      {"first entry changed", {{".tarvo-signers.json", "[1]"}}},
      {"middle entry changed", {{"DOC-0300.md", "changed"}}},
      {"last entry changed", {{"assets/DOC-0019/a.png", "changed"}}},
      {"entry added at the start", {{"0-first.md", "new"}}},
      {"entry added in the middle", {{"DOC-0300a.md", "new"}}},
      {"entry added at the end", {{"zz.md", "new"}}},
      {"entry removed at the start", {{".tarvo-signers.json", std::nullopt}}},
      {"entry removed in the middle", {{"DOC-0300.md", std::nullopt}}},
      {"last document removed", {{"DOC-0599.md", std::nullopt}}},
      {"a name that extends its neighbour's", {{"DOC-0300.md.bak", "new"}, {"DOC-0300.m", "new"}}},
      {"the same bytes under another name", {{"DOC-0300.md", std::nullopt}, {"DOC-0300.mD", "document 300\n"}}},
      {"mode changed", {{"DOC-0100.md", "document 100\n", GIT_FILEMODE_BLOB_EXECUTABLE}}},
      {"edits spread over the tree", {{"DOC-0001.md", "a"}, {"DOC-0250.md", std::nullopt}, {"DOC-0598.md", "b"}}},
      {"a sub-folder's file added", {{"assets/DOC-0005/b.png", "new"}}},
      {"a sub-folder added", {{"assets/DOC-0300/a.png", "new"}, {"assets/DOC-0300/b.png", "new"}}},
      {"a sub-folder removed", {{"assets/DOC-0007/a.png", std::nullopt}}},
      {"a file where a folder stood", {{"assets/DOC-0008/a.png", std::nullopt}, {"assets/DOC-0008", "file"}}},
      {"a folder where a file stood", {{"DOC-0009.md", std::nullopt}, {"DOC-0009.md/x", "file"}}},
  };
}

// Writes all trees first and only then compares, so that the same pairs can be read in both
// storage states.
TEST_F(TreeChanges, MatchGitsOwnDiffLooseAndPacked) {
  struct Pair {
    std::string name;
    git_oid before, after;
  };
  std::vector<Pair> pairs;
  for (const Case& c : cases()) {
    const git_oid after = apply(base_, c.edits);
    pairs.push_back({c.name, base_, after});
    // The reverse direction turns each addition into a removal and the other way round, at no cost
    // in further trees.
    pairs.push_back({c.name + ", undone", after, base_});
  }
  pairs.push_back({"from the empty tree", empty_tree(), base_});
  pairs.push_back({"to the empty tree", base_, empty_tree()});
  pairs.push_back({"the same tree", base_, base_});

  // Random edit sets, each on the last: a small deterministic generator.
  std::uint64_t state = 20240601;
  // A linear congruential step; unsigned overflow wraps by definition. The low bits of such a
  // generator repeat quickly, so the high ones are used, and the 31 left after the shift fit an
  // int. The fixed start value makes a failing round repeatable.
  auto below = [&](std::uint64_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % n);
  };
  git_oid current = base_;
  for (int round = 0; round < 60; ++round) {
    std::vector<Edit> edits;
    const int count = 1 + below(4);
    for (int e = 0; e < count; ++e) {
      // The ranges reach past what SetUp stored, 30 against 20 folders and 700 against 600
      // documents, so writes add new files as well as replacing old ones. About one path in six
      // lies in a sub-folder.
      const std::string path = below(6) == 0 ? fmt::format("assets/DOC-{:04}/a.png", below(30))
                                             : fmt::format("DOC-{:04}.md", below(700));
      if (below(3) == 0) {
        edits.push_back({path, std::nullopt});
      } else {
        edits.push_back({path, fmt::format("round {} edit {}", round, e)});
      }
    }
    git_oid next;
    {
      // Removing a path that is not there is an error for libgit2; skip such a set.
      git_tree* raw = nullptr;
      ASSERT_EQ(git_tree_lookup(&raw, repo_.get(), &current), 0);
      git_ptr<git_tree> tree(raw);
      bool fine = true;
      for (const Edit& edit : edits) {
        git_tree_entry* found = nullptr;
        // Only removals are looked up; a write may name a new path.
        if (!edit.bytes && git_tree_entry_bypath(&found, tree.get(), edit.path.c_str()) != 0) fine = false;
        // The entry found by path is a copy the caller owns. `found` is still null after a miss or
        // for a write, which the free function accepts.
        git_tree_entry_free(found);
      }
      // Leaves the whole round, so `current` stays put and no pair is added.
      if (!fine) continue;
    }
    next = apply(current, edits);
    pairs.push_back({fmt::format("random round {}", round), current, next});
    current = next;
  }

  // Loose comes first, as the gc isn't undone afterwards. The ids in `pairs` stay valid because an
  // object's id depends on its content, not on how it is stored.
  for (const bool packed : {false, true}) {
    if (packed) pack();
    // Each pass gets a new reader, made after the gc, and uses it for all pairs, so whatever it
    // keeps from one comparison meets the next.
    TreeReader reader(repo_.get());
    for (const Pair& p : pairs) {
      EXPECT_EQ(actual(reader, p.before, p.after), expected(p.before, p.after))
          << p.name << (packed ? " (packed)" : " (loose)");
    }
  }
}

TEST_F(TreeChanges, EntriesAndBlobsReadFromLooseAndPackedObjects) {
  const git_oid tree = apply(base_, {{"DOC-0300.md", "changed"}});
  for (const bool packed : {false, true}) {
    if (packed) pack();
    TreeReader reader(repo_.get());
    // Results are nested: the outer level tells whether the read worked, the inner one whether
    // there is something to return. A missing path or a blob over the limit is therefore a success
    // with nothing inside.
    const auto entry = reader.entry_at(tree, "DOC-0300.md");
    ASSERT_TRUE(entry && *entry) << packed;
    const auto bytes = reader.blob((*entry)->id, 1024);
    ASSERT_TRUE(bytes && *bytes) << packed;
    EXPECT_EQ(**bytes, "changed");
    // "changed" has 7 bytes, so a limit of 6 is the closest one that must refuse it.
    EXPECT_FALSE(*reader.blob((*entry)->id, 6)) << "larger than the limit";
    const auto nested = reader.entry_at(tree, "assets/DOC-0003/a.png");
    ASSERT_TRUE(nested && *nested);
    EXPECT_EQ(**reader.blob((*nested)->id, 1024), "png 3");
    EXPECT_FALSE(*reader.entry_at(tree, "assets/DOC-0003/missing.png"));
    EXPECT_FALSE(*reader.entry_at(tree, "DOC-0300.md/below"));
    // Here the outer level is empty: asking for the changes to something that isn't a tree is an
    // error, not an empty list.
    EXPECT_FALSE(reader.changes(tree, (*entry)->id)) << "a blob is no tree";
  }
}

// A whole first check reads thousands of documents; past the first few they come from the packs
// with their chains' bases kept. Every blob reads as git stores it, whichever way it is read, and
// the size limit holds for a delta as for a whole object. A name that only appears inside another
// entry's name is no entry.
TEST_F(TreeChanges, ManyBlobsAndEntriesReadAsGitStoresThem) {
  std::vector<Edit> edits;
  for (int n = 0; n < 40; ++n) {
    // The 40 texts share 3000 bytes and differ only in the revision number, which makes them good
    // candidates for deltas against each other.
    edits.push_back({fmt::format("DOC-{:04}.md", n), fmt::format("{}\nrevised {} times\n", std::string(3000, 'x'), n)});
  }
  edits.push_back({"a DOC-0003.md", "a name holding another's"});
  // No entry is called "ONLY.md", so a plain byte search would find the name inside this one and
  // must still report it missing.
  edits.push_back({"b ONLY.md", "a name holding one no entry has"});
  const git_oid tree = apply(base_, edits);
  for (const bool packed : {false, true}) {
    if (packed) pack();
    TreeReader reader(repo_.get());
    // The second round asks the same reader for the same blobs again, so a repeated read has to
    // give the same bytes and keep the limit too.
    for (int round = 0; round < 2; ++round) {
      for (int n = 0; n < 40; ++n) {
        const std::string name = fmt::format("DOC-{:04}.md", n);
        const auto entry = reader.entry_at(tree, name);
        ASSERT_TRUE(entry && *entry) << name;
        // git_oid_tostr_s returns a shared buffer that a later call overwrites, hence the copy
        // into a string.
        const std::string hex = git_oid_tostr_s(&(*entry)->id);
        const std::string stored = test::run({"git", "-C", dir_.path().string(), "cat-file", "blob", hex}).out;
        const auto bytes = reader.blob((*entry)->id, 64 * 1024);
        ASSERT_TRUE(bytes && *bytes) << name << (packed ? " (packed)" : " (loose)");
        EXPECT_EQ(**bytes, stored) << name;
        // One byte below the real size, the tightest limit that must refuse; the texts are over
        // 3000 bytes long, so the subtraction can't wrap.
        const auto limited = reader.blob((*entry)->id, stored.size() - 1);
        ASSERT_TRUE(limited.has_value());
        EXPECT_FALSE(*limited) << name << ": larger than the limit";
      }
    }
    // Near misses of real names: a prefix without its extension, a suffix, a name one letter
    // short, and a path that goes on below a file. Each must be absent without being an error.
    for (const std::string missing : {"DOC-0003", "OC-0003.md", "DOC-0003.m", "missing.md", "DOC-0003.md/x", "ONLY.md"}) {
      const auto entry = reader.entry_at(tree, missing);
      ASSERT_TRUE(entry.has_value()) << missing;
      EXPECT_FALSE(*entry) << missing;
    }
    // The longer name must still be found as a whole and lead to its own blob, not to that of
    // "DOC-0003.md".
    const auto holding = reader.entry_at(tree, "a DOC-0003.md");
    ASSERT_TRUE(holding && *holding);
    EXPECT_EQ(**reader.blob((*holding)->id, 1024), "a name holding another's");
  }
}

}  // namespace
}  // namespace tarvo::core
