#include "git/packed_objects.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "git/repository.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

using test::GitRepo;
namespace fs = std::filesystem;

git_oid oid(std::string_view hex) {
  git_oid id;
  EXPECT_EQ(git_oid_fromstrn(&id, hex.data(), hex.size()), 0);
  return id;
}

// Documents alike enough for git to store most of them as deltas of one another; `lines` long.
std::string document(int n, int lines = 60) {
  std::string text = fmt::format("---\ndoc_id: PRO-{:03}\ntitle: Procedure {}\n---\n# Purpose\n\n", n, n);
  for (int line = 0; line < lines; ++line)
    text += fmt::format("Line {} of the procedure: the supplier shall keep the records of step {}.\n", line,
                        line % 7 == 0 ? n : line);
  return text;
}

// A repository of 40 such documents, packed as `repack_args` asks; the blobs' ids and texts.
struct PackedRepo {
  GitRepo repo;
  std::map<std::string, std::string> texts;  // by blob id

  explicit PackedRepo(const std::vector<std::string>& repack_args, int lines = 60) {
    std::map<std::string, std::string> by_name;
    for (int n = 0; n < 40; ++n) {
      const std::string name = fmt::format("PRO-{:03}.md", n);
      by_name[name] = document(n, lines);
      std::ofstream(repo.path() / name, std::ios::binary) << by_name[name];
    }
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "documents"});
    repo.git(repack_args);
    std::istringstream listed(repo.git({"ls-tree", "-r", "--format=%(objectname) %(path)", "HEAD"}));
    for (std::string line; std::getline(listed, line);) texts[line.substr(0, 40)] = by_name.at(line.substr(41));
  }

  // How many objects of the pack are deltas (`git verify-pack` names their base).
  int deltas() const {
    const fs::path pack_folder = repo.path() / ".git" / "objects" / "pack";
    int count = 0;
    for (const auto& entry : fs::directory_iterator(pack_folder)) {
      if (entry.path().extension() != ".idx") continue;
      std::istringstream lines(repo.git({"verify-pack", "-v", entry.path().string()}));
      for (std::string line; std::getline(lines, line);)
        if (line.find(" blob ") != std::string::npos && std::count(line.begin(), line.end(), ' ') >= 6) ++count;
    }
    return count;
  }

  // What the reader hands back for `ids`, by id.
  std::map<std::string, std::string> read(const std::vector<git_oid>& ids, std::size_t cache_bytes) const {
    auto handle = open_repository(repo.path()).value();
    std::map<std::string, std::string> found;
    read_packed_blobs(
        handle.get(), ids,
        [&](std::size_t i, PackedBytes bytes) {
          char hex[GIT_OID_HEXSZ + 1] = {};
          git_oid_tostr(hex, sizeof hex, &ids[i]);
          EXPECT_FALSE(found.contains(hex)) << "handed back twice";
          found[hex] = *bytes;
        },
        cache_bytes);
    return found;
  }

  std::vector<git_oid> ids() const {
    std::vector<git_oid> all;
    for (const auto& [id, text] : texts) all.push_back(oid(id));
    return all;
  }
};

TEST(PackedBlobs, EveryBlobOfAPackReadsAsGitReadsIt) {
  struct Case {
    const char* name;
    std::vector<std::string> repack;
    std::size_t cache_bytes;
  };
  const std::vector<std::string> deep{"repack", "-a", "-d", "-f", "-q", "--depth=50", "--window=50"};
  std::vector<std::string> by_id{"-c", "repack.useDeltaBaseOffset=false"};
  by_id.insert(by_id.end(), deep.begin(), deep.end());
  const Case cases[] = {
      {"deltas by offset", deep, std::size_t{96} << 20},
      {"deltas by id", by_id, std::size_t{96} << 20},
      {"no room for bases", deep, 0},
      {"room for one base", deep, 4096},
      {"after gc", {"gc", "-q", "--aggressive"}, std::size_t{96} << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PackedRepo packed(c.repack);
    ASSERT_GT(packed.deltas(), 10) << "the fixture must store documents as deltas";
    EXPECT_EQ(packed.read(packed.ids(), c.cache_bytes), packed.texts);
  }
}

// Deep chains read for only some of their objects pass through steps nobody asked for, and
// objects of a hundred kilobytes are not kept as bases once read: every one still reads as git
// reads it, in any order asked and with any room for bases.
// One object at a time in the caller's order (here backwards through the ids, against the pack
// order): the bytes git stores, a limit below an object's size (a delta's result size included)
// keeps it back, and what is no blob of the packs is left to the caller.
TEST(PackedBlobs, OneAtATimeInAnyOrderAsGitReadsThem) {
  const std::vector<std::string> deep{"repack", "-a", "-d", "-f", "-q", "--depth=50", "--window=50"};
  for (const std::size_t cache_bytes : {std::size_t{32} << 20, std::size_t{0}}) {
    SCOPED_TRACE(cache_bytes);
    const PackedRepo packed(deep);
    ASSERT_GT(packed.deltas(), 10) << "the fixture must store documents as deltas";
    auto handle = open_repository(packed.repo.path()).value();
    PackedObjectReader reader(handle.get(), cache_bytes);
    for (auto it = packed.texts.rbegin(); it != packed.texts.rend(); ++it) {
      const git_oid id = oid(it->first);
      const auto bytes = reader.read(id, GIT_OBJECT_BLOB, it->second.size());
      ASSERT_TRUE(bytes) << it->first;
      EXPECT_EQ(**bytes, it->second);
      EXPECT_FALSE(reader.read(id, GIT_OBJECT_BLOB, it->second.size() - 1)) << "over the limit";
      EXPECT_FALSE(reader.read(id, GIT_OBJECT_TREE, it->second.size())) << "no tree";
    }
    const git_oid tree = oid(packed.repo.git({"rev-parse", "HEAD^{tree}"}).substr(0, 40));
    EXPECT_FALSE(reader.read(tree, GIT_OBJECT_BLOB, 1 << 20)) << "a tree asked for as a blob";
    EXPECT_TRUE(reader.read(tree, GIT_OBJECT_TREE, 1 << 20)) << "the tree as a tree";
    EXPECT_FALSE(reader.read(oid("0123456789012345678901234567890123456789"), GIT_OBJECT_BLOB, 1 << 20));
  }
}

TEST(PackedBlobs, SomeObjectsOfDeepChainsAndLargeObjectsReadAsGitReadsThem) {
  const std::vector<std::string> deep{"repack", "-a", "-d", "-f", "-q", "--depth=50", "--window=50"};
  for (const int lines : {60, 1500}) {
    const PackedRepo packed(deep, lines);
    ASSERT_GT(packed.deltas(), 10) << "the fixture must store documents as deltas";
    if (lines > 60) {
      ASSERT_GT(packed.texts.begin()->second.size(), std::size_t{64} << 10);
    }
    for (const std::size_t every : {std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
      std::vector<git_oid> some;
      std::map<std::string, std::string> expected;
      std::size_t i = 0;
      for (const auto& [hex, text] : packed.texts) {
        if (i++ % every != 0) continue;
        some.push_back(oid(hex));
        expected[hex] = text;
      }
      for (const std::size_t cache_bytes : {std::size_t{0}, std::size_t{200} << 10, std::size_t{96} << 20}) {
        SCOPED_TRACE(fmt::format("{} lines, every {}, {} bytes for bases", lines, every, cache_bytes));
        EXPECT_EQ(packed.read(some, cache_bytes), expected);
      }
    }
  }
}

TEST(PackedBlobs, WhatIsNoPackedBlobIsLeftToTheCaller) {
  PackedRepo packed({"repack", "-a", "-d", "-q"});
  packed.repo.commit_file("WI-001.md", "a loose blob\n");
  const std::string loose = test::trimmed(packed.repo.git({"rev-parse", "HEAD:WI-001.md"}));
  const std::string tree = test::trimmed(packed.repo.git({"rev-parse", "HEAD~1^{tree}"}));
  const std::string commit = test::trimmed(packed.repo.git({"rev-parse", "HEAD~1"}));
  const std::string first = packed.texts.begin()->first;
  const std::vector<git_oid> ids{oid(loose), oid(tree), oid(commit), oid(std::string(40, '7')), oid(first)};
  EXPECT_EQ(packed.read(ids, std::size_t{96} << 20), (std::map<std::string, std::string>{{first, packed.texts.at(first)}}));
}

// A pack damaged anywhere hands back no bytes that are not the blob's: what it cannot read is left.
TEST(PackedBlobs, ADamagedPackHandsBackNoWrongBytes) {
  std::size_t left = 0;
  for (const double where : {0.1, 0.3, 0.5, 0.7, 0.9}) {
    SCOPED_TRACE(where);
    PackedRepo packed({"repack", "-a", "-d", "-f", "-q", "--depth=50", "--window=50"});
    fs::path pack_file;
    for (const auto& entry : fs::directory_iterator(packed.repo.path() / ".git" / "objects" / "pack"))
      if (entry.path().extension() == ".pack") pack_file = entry.path();
    fs::permissions(pack_file, fs::perms::owner_write, fs::perm_options::add);
    const auto size = fs::file_size(pack_file);
    std::fstream file(pack_file, std::ios::in | std::ios::out | std::ios::binary);
    for (std::uintmax_t at = static_cast<std::uintmax_t>(size * where); at < static_cast<std::uintmax_t>(size * where) + 8;
         ++at) {
      file.seekg(static_cast<std::streamoff>(at));
      const char byte = static_cast<char>(file.get());
      file.seekp(static_cast<std::streamoff>(at));
      file.put(static_cast<char>(byte ^ 0x5a));
    }
    file.close();
    const auto found = packed.read(packed.ids(), std::size_t{96} << 20);
    left += packed.texts.size() - found.size();
    for (const auto& [id, bytes] : found) EXPECT_EQ(bytes, packed.texts.at(id)) << id;
  }
  EXPECT_GT(left, 0u) << "the damage must reach some blob";
}

}  // namespace
}  // namespace tarvo::core
