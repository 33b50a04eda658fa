// The derived data under .git/tarvo/ changes no answer, only the time: with it deleted, emptied,
// cut short, with bytes flipped, swapped between trees or replaced by a folder, every command
// answers exactly as it did, and what did not check out is written anew.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/sha.hpp"
#include "git/repository.hpp"
#include "git/tree_entries.hpp"
#include "support/command_harness.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::int64_t kSignedAt = 1709294400;  // 2024-03-01 12:00 UTC

// Every file of the derived-data folder.
std::vector<fs::path> derived_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string read(const fs::path& file) { return core::read_file_bytes(file).value_or(""); }
void write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// A packed repository made by Ana's device: POL-001 released twice, PRO-001 released, a new
// version of PRO-001 in draft; HEAD back on main.
class DerivedData : public ::testing::Test {
 protected:
  DerivedData() {
    const std::string path = repo.string();
    must("create_repository", {{"path", path}, {"companyName", "Acme"}, {"yourName", "Ana"}});
    release_new("POL", "Quality policy", kSignedAt);
    must("start_new_version", with_repo({{"docPath", doc("POL-001")}, {"bump", "minor"}, {"created", "2024-03-02"}}));
    must("release_document", with_repo({{"docPath", doc("POL-001")}, {"releasedOn", "2024-03-03"},
                                        {"signedAt", kSignedAt + 2 * 86400}}));
    release_new("PRO", "Calibration of gauges", kSignedAt + 3 * 86400);
    must("start_new_version", with_repo({{"docPath", doc("PRO-001")}, {"bump", "minor"}, {"created", "2024-03-05"}}));
    must("switch_branch", {{"path", path}, {"branch", "main"}});
    test::git_in(repo, {"gc", "-q"});
  }

  void release_new(const std::string& type, const std::string& title, std::int64_t at) {
    const json made = ana.call("new_document", {{"path", repo.string()}, {"docType", type}, {"title", title},
                                                {"created", "2024-02-01"}, {"locale", "en"}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    must("release_document", with_repo({{"docPath", made["ok"]["path"]}, {"releasedOn", "2024-03-01"},
                                        {"signedAt", at}}));
  }
  void must(const std::string& command, const json& args) {
    const json answer = ana.call(command, args);
    ASSERT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
  }
  json with_repo(json args = json::object()) {
    args["repoPath"] = repo.string();
    return args;
  }
  std::string doc(const std::string& id) const { return (repo / (id + ".md")).string(); }

  // The answers of every command that reads through the derived data.
  std::map<std::string, json> answers() {
    const std::string path = repo.string();
    const std::vector<std::pair<std::string, json>> requests = {
        {"verify_document", {{"path", doc("POL-001")}}},
        {"open_document", {{"path", doc("PRO-001")}}},
        {"version_history", with_repo({{"docId", "POL-001"}})},
        {"open_repository", {{"path", path}}},
        {"release_activity", with_repo()},
        {"list_actions", with_repo()},
        {"audit_capa_status", with_repo({{"today", "2024-06-01"}})},
        {"management_review_status", with_repo({{"today", "2024-06-01"}})},
        {"readiness", with_repo({{"today", "2024-06-01"}, {"locale", "en"}})},
        {"search_documents", with_repo({{"query", "quality"}})},
    };
    std::map<std::string, json> out;
    for (const auto& [command, args] : requests) {
      out[command] = ana.call(command, args);
      EXPECT_TRUE(out[command].contains("ok")) << command << ": " << out[command].dump();
    }
    return out;
  }

  // Whether every memo file checks out: named after its tree and holding answers.
  void expect_memos_check_out() {
    auto opened = core::open_repository(repo);
    ASSERT_TRUE(opened);
    const auto files = derived_files(trees);
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
      const std::string hex = file.parent_path().filename().string() + file.filename().string();
      git_oid id;
      ASSERT_EQ(git_oid_fromstr(&id, hex.c_str()), 0) << file;
      EXPECT_GT(core::TreeEntryMemo::load(opened->get(), id).size(), 0u) << file;
    }
  }

  test::TempDir dir;
  fs::path repo = dir / "qms";
  fs::path trees = repo / ".git" / "tarvo" / "trees";
  test::CommandHarness ana;
};

TEST_F(DerivedData, DamagedOrMissingItChangesNoAnswer) {
  fs::remove_all(repo / ".git" / "tarvo");
  const std::map<std::string, json> expected = answers();
  EXPECT_FALSE(expected.at("version_history")["ok"].empty());
  EXPECT_EQ(expected.at("verify_document")["ok"]["status"], "verified");
  // The look-ups above left their memos behind.
  ASSERT_FALSE(derived_files(trees).empty());
  expect_memos_check_out();
  EXPECT_EQ(answers(), expected) << "read through the memos";

  struct Damage {
    std::string name;
    std::function<void(const std::vector<fs::path>&)> apply;
  };
  const auto each = [](std::function<void(const fs::path&)> change) {
    return [change](const std::vector<fs::path>& files) {
      for (const fs::path& file : files) change(file);
    };
  };
  const std::vector<Damage> damages = {
      {"deleted", [&](const std::vector<fs::path>&) { fs::remove_all(repo / ".git" / "tarvo"); }},
      {"emptied", each([](const fs::path& file) { write(file, ""); })},
      {"cut short", each([](const fs::path& file) {
         const std::string bytes = read(file);
         write(file, bytes.substr(0, bytes.size() / 2));
       })},
      {"a byte flipped in an entry", each([](const fs::path& file) {
         std::string bytes = read(file);
         bytes[bytes.find('\n') + 10] ^= 0x01;
         write(file, bytes);
       })},
      {"a byte flipped in the checksum", each([](const fs::path& file) {
         std::string bytes = read(file);
         bytes[bytes.size() - 2] = bytes[bytes.size() - 2] == '0' ? '1' : '0';
         write(file, bytes);
       })},
      {"another tree's memo", [](const std::vector<fs::path>& files) {
         const std::string first = read(files.front());
         for (std::size_t i = 0; i + 1 < files.size(); ++i) write(files[i], read(files[i + 1]));
         write(files.back(), first);
       }},
      {"unreadable entries under a good checksum", each([](const fs::path& file) {
         const std::string bytes = read(file);
         std::string text = bytes.substr(0, bytes.find('\n', bytes.find('\n') + 1) + 1) + "+ 100644 zz 3:abc\n";
         text += "sum " + core::sha256_hex(text) + "\n";
         write(file, text);
       })},
      {"a folder in a file's place", each([](const fs::path& file) {
         fs::remove(file);
         fs::create_directories(file / "inside");
       })},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    // Every case starts from memos that check out.
    fs::remove_all(repo / ".git" / "tarvo");
    (void)answers();
    damage.apply(derived_files(trees));
    if (damage.name == "a folder in a file's place") {
      EXPECT_EQ(answers(), expected);
      continue;  // nothing can be written where a folder stands; every look-up reads the tree
    }
    EXPECT_EQ(answers(), expected);
    expect_memos_check_out();
    EXPECT_EQ(answers(), expected) << "read through the memos written anew";
  }
  // git sees none of it.
  EXPECT_EQ(test::git_in(repo, {"status", "--porcelain"}), "");
  test::git_in(repo, {"fsck", "--no-progress"});
}

}  // namespace
}  // namespace tarvo::app
