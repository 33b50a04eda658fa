// The derived data under .git/tarvo/ changes no answer, only the time: with it deleted, emptied,
// cut short, with bytes flipped, swapped between trees or drafts, or replaced by a folder, every
// command answers exactly as it did, and what did not check out is written anew.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/counted_fields.hpp"
#include "base/fs.hpp"
#include "git/repository.hpp"
#include "git/tree_entries.hpp"
#include "content/document/listing_memo.hpp"
#include "features/records/action_memo.hpp"
#include "features/records/release_times.hpp"
#include "features/search/draft_texts.hpp"
#include "lifecycle/draft_rows.hpp"
#include "lifecycle/version_facts.hpp"
#include "frame/device_config.hpp"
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
// version of PRO-001 in draft, a new WI-001 in draft; HEAD back on main.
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
    must("new_document", {{"path", path}, {"docType", "WI"}, {"title", "Cleaning the bench"}, {"created", "2024-03-06"},
                          {"locale", "en"}});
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
    struct Request {
      std::string key;
      std::string command;
      json args;
    };
    const std::vector<Request> requests = {
        {"verify_document", "verify_document", {{"path", doc("POL-001")}}},
        {"open_document", "open_document", {{"path", doc("PRO-001")}}},
        {"version_history", "version_history", with_repo({{"docId", "POL-001"}})},
        {"open_repository", "open_repository", {{"path", path}}},
        {"release_activity", "release_activity", with_repo()},
        {"list_actions", "list_actions", with_repo()},
        {"audit_capa_status", "audit_capa_status", with_repo({{"today", "2024-06-01"}})},
        {"management_review_status", "management_review_status", with_repo({{"today", "2024-06-01"}})},
        {"readiness", "readiness", with_repo({{"today", "2024-06-01"}, {"locale", "en"}})},
        {"search_documents", "search_documents", with_repo({{"query", "quality"}})},
        // Found in every document, both drafts included.
        {"search_documents in drafts", "search_documents", with_repo({{"query", "l"}})},
    };
    std::map<std::string, json> out;
    for (const Request& request : requests) {
      json& answer = out[request.key] = ana.call(request.command, request.args);
      EXPECT_TRUE(answer.contains("ok")) << request.key << ": " << answer.dump();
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

  // Damages every file below `folder` in each way in turn, starting each time from files that
  // check out: the answers stay `expected`, and what was damaged is written anew (`check_out`).
  // `bad_line` is a line of the folder's format that can never check out.
  void check_damages(const fs::path& folder, const std::string& bad_line, const std::function<void()>& check_out,
                     const std::map<std::string, json>& expected) {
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
           const std::size_t at = bytes.find('\n') + 10;
           if (at < bytes.size()) bytes[at] ^= 0x01;
           write(file, bytes);
         })},
        {"a byte flipped in the checksum", each([](const fs::path& file) {
           std::string bytes = read(file);
           bytes[bytes.size() - 2] = bytes[bytes.size() - 2] == '0' ? '1' : '0';
           write(file, bytes);
         })},
        {"another tree's memo", [](const std::vector<fs::path>& files) {
           if (files.size() < 2) return;
           const std::string first = read(files.front());
           for (std::size_t i = 0; i + 1 < files.size(); ++i) write(files[i], read(files[i + 1]));
           write(files.back(), first);
         }},
        {"unreadable entries under a good checksum", each([bad_line](const fs::path& file) {
           const std::string bytes = read(file);
           std::string text = bytes.substr(0, bytes.find('\n', bytes.find('\n') + 1) + 1) + bad_line;
           text += "sum " + core::checksum_of(text) + "\n";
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
      damage.apply(derived_files(folder));
      // The other derived data goes: every look-up then meets the damaged files.
      std::error_code ec;
      for (const auto& other : fs::directory_iterator(repo / ".git" / "tarvo", ec)) {
        if (other.path() != folder) fs::remove_all(other.path());
      }
      if (damage.name == "a folder in a file's place") {
        EXPECT_EQ(answers(), expected);
        continue;  // nothing can be written where a folder stands; every look-up reads the tree
      }
      EXPECT_EQ(answers(), expected);
      check_out();
      EXPECT_EQ(answers(), expected) << "read through the memos written anew";
    }
  }

  // Whether the draft rows check out: one file, holding each draft's row at its branch's tip.
  void expect_draft_rows_check_out() {
    auto opened = core::open_repository(repo);
    ASSERT_TRUE(opened);
    ASSERT_EQ(derived_files(drafts), std::vector<fs::path>{core::DraftRows::file_of(opened->get())});
    for (const std::string id : {"PRO-001", "WI-001"}) {
      git_oid tip;
      ASSERT_EQ(git_oid_fromstr(&tip, test::git_in(repo, {"rev-parse", "wip/" + id}).substr(0, 40).c_str()), 0);
      EXPECT_TRUE(core::load_draft_row(opened->get(), tip, id)) << id;
    }
  }

  // Whether the drafts' texts check out: one entry for each branch and its tip, as `git show` gives it.
  void expect_draft_texts_check_out(const std::vector<std::string>& docs) {
    auto opened = core::open_repository(repo);
    ASSERT_TRUE(opened);
    const auto memo = core::DraftTextMemo::load(opened->get());
    const std::string file = read(core::DraftTextMemo::file_of(opened->get()));
    for (const std::string& id : docs) {
      git_oid tip;
      ASSERT_EQ(git_oid_fromstr(&tip, test::git_in(repo, {"rev-parse", "wip/" + id}).substr(0, 40).c_str()), 0);
      const auto text = memo.find(tip, id);
      ASSERT_TRUE(text) << id;
      EXPECT_EQ(*text, test::git_in(repo, {"show", "wip/" + id + ":" + id + ".md"})) << id;
    }
    // Nothing else: a draft that moved or went leaves no entry behind.
    std::size_t entries = 0;
    for (std::size_t at = 0; (at = file.find("\ntip 40:", at)) != std::string::npos; ++at) ++entries;
    EXPECT_EQ(entries, docs.size());
  }

  // Whether the main branch's tree has a stored listing that checks out.
  void expect_listing_checks_out() {
    auto opened = core::open_repository(repo);
    ASSERT_TRUE(opened);
    const auto tree = core::main_branch_tree_id(opened->get());
    ASSERT_TRUE(tree);
    const auto listing = core::load_tree_listing(opened->get(), *tree);
    ASSERT_TRUE(listing);
    EXPECT_EQ(std::ranges::count_if(*listing, [](const core::ListedBlob& b) { return b.row.has_value(); }), 2);
  }

  // Whether the release times check out and hold every release tag of the repository.
  void expect_release_times_check_out(std::size_t tags) {
    auto opened = core::open_repository(repo);
    ASSERT_TRUE(opened);
    EXPECT_EQ(core::ReleaseTimes::load(opened->get()).size(), tags);
  }

  // Whether the main branch's tree has stored action items that check out, and how many.
  void expect_actions_check_out(std::size_t count) {
    auto opened = core::open_repository(repo);
    ASSERT_TRUE(opened);
    const auto tree = core::main_branch_tree_id(opened->get());
    ASSERT_TRUE(tree);
    const auto items = core::load_tree_actions(opened->get(), *tree);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), count);
  }

  // Whether every stored version file checks out: named after its blob, one per version read.
  void expect_version_facts_check_out() {
    auto opened = core::open_repository(repo);
    ASSERT_TRUE(opened);
    const auto files = derived_files(versions);
    ASSERT_EQ(files.size(), 2u);  // POL-001 at 1.0 and at 1.1
    for (const fs::path& file : files) {
      const std::string hex = file.parent_path().filename().string() + file.filename().string();
      git_oid id;
      ASSERT_EQ(git_oid_fromstr(&id, hex.c_str()), 0) << file;
      const auto facts = core::load_version_facts(opened->get(), id);
      ASSERT_TRUE(facts) << file;
      EXPECT_EQ(facts->status, "released") << file;
    }
  }

  test::TempDir dir;
  fs::path repo = dir / "qms";
  fs::path trees = repo / ".git" / "tarvo" / "trees";
  fs::path drafts = repo / ".git" / "tarvo" / "drafts";
  fs::path listings = repo / ".git" / "tarvo" / "listings";
  fs::path release_times = repo / ".git" / "tarvo" / "release-times";
  fs::path actions = repo / ".git" / "tarvo" / "actions";
  fs::path versions = repo / ".git" / "tarvo" / "versions";
  fs::path search = repo / ".git" / "tarvo" / "search";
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

  check_damages(trees, "+ 100644 zz 3:abc\n", [&] { expect_memos_check_out(); }, expected);
  // git sees none of it.
  EXPECT_EQ(test::git_in(repo, {"status", "--porcelain"}), "");
  test::git_in(repo, {"fsck", "--no-progress"});
}

TEST_F(DerivedData, DamagedOrMissingDraftRowsChangeNoAnswer) {
  fs::remove_all(repo / ".git" / "tarvo");
  const std::map<std::string, json> expected = answers();
  const json drafts_listed = expected.at("open_repository")["ok"]["drafts"];
  ASSERT_EQ(drafts_listed.size(), 2u) << drafts_listed.dump();
  EXPECT_EQ(drafts_listed[0]["title"], "Calibration of gauges");
  EXPECT_EQ(drafts_listed[1]["title"], "Cleaning the bench");
  expect_draft_rows_check_out();
  EXPECT_EQ(answers(), expected) << "read through the draft rows";
  check_damages(drafts, "title 3:abc\ntitle 3:abc\n", [&] { expect_draft_rows_check_out(); }, expected);
  EXPECT_EQ(test::git_in(repo, {"status", "--porcelain"}), "");
}

TEST_F(DerivedData, DamagedOrMissingListingsChangeNoAnswer) {
  fs::remove_all(repo / ".git" / "tarvo");
  const std::map<std::string, json> expected = answers();
  ASSERT_EQ(expected.at("open_repository")["ok"]["documents"].size(), 2u) << expected.at("open_repository").dump();
  expect_listing_checks_out();
  EXPECT_EQ(answers(), expected) << "read through the stored listing";
  check_damages(listings, "file 3:abc\nblob 2:zz\n", [&] { expect_listing_checks_out(); }, expected);

  // A release makes a new tree: its listing takes over the unchanged rows and shows the new one.
  must("switch_branch", {{"path", repo.string()}, {"branch", "wip/PRO-001"}});
  must("release_document", with_repo({{"docPath", doc("PRO-001")}, {"releasedOn", "2024-03-08"},
                                      {"signedAt", kSignedAt + 8 * 86400}}));
  const json listed = ana.call("open_repository", {{"path", repo.string()}});
  fs::remove_all(repo / ".git" / "tarvo");
  EXPECT_EQ(ana.call("open_repository", {{"path", repo.string()}}), listed) << "the listing read from the tree";
}

TEST_F(DerivedData, DamagedOrMissingReleaseTimesChangeNoAnswer) {
  fs::remove_all(repo / ".git" / "tarvo");
  const std::map<std::string, json> expected = answers();
  ASSERT_EQ(expected.at("release_activity")["ok"].size(), 3u) << expected.at("release_activity").dump();
  expect_release_times_check_out(3);
  EXPECT_EQ(answers(), expected) << "read through the release times";
  check_damages(release_times, "zz -\n", [&] { expect_release_times_check_out(3); }, expected);
  // A signing time changed without the checksum: the whole file is disbelieved, not just used.
  {
    fs::remove_all(repo / ".git" / "tarvo");
    (void)answers();
    const fs::path file = release_times / "tags";
    std::string bytes = read(file);
    const std::size_t time_at = bytes.find(' ', bytes.find('\n')) + 1;
    ASSERT_LT(time_at, bytes.size());
    bytes[time_at] = bytes[time_at] == '1' ? '2' : '1';
    write(file, bytes);
    EXPECT_EQ(ana.call("release_activity", with_repo()), expected.at("release_activity"));
    expect_release_times_check_out(3);
  }

  // A release names a tag the memo has not seen: it is read, listed and remembered.
  fs::remove_all(repo / ".git" / "tarvo");
  (void)ana.call("release_activity", with_repo());
  expect_release_times_check_out(3);
  must("switch_branch", {{"path", repo.string()}, {"branch", "wip/PRO-001"}});
  must("release_document", with_repo({{"docPath", doc("PRO-001")}, {"releasedOn", "2024-03-08"},
                                      {"signedAt", kSignedAt + 8 * 86400}}));
  const json listed = ana.call("release_activity", with_repo());
  ASSERT_EQ(listed["ok"].size(), 4u) << listed.dump();
  EXPECT_EQ(listed["ok"][0]["doc_id"], "PRO-001");
  expect_release_times_check_out(4);
  fs::remove_all(repo / ".git" / "tarvo");
  EXPECT_EQ(ana.call("release_activity", with_repo()), listed) << "the times read from the tags";

  // A tag that is not annotated gives no time and no row, and stays out however often it is read.
  test::git_in(repo, {"tag", "release/WI-001/1.0", "main"});
  for (int round = 0; round < 2; ++round) EXPECT_EQ(ana.call("release_activity", with_repo()), listed) << round;
}

TEST_F(DerivedData, DamagedOrMissingActionItemsChangeNoAnswer) {
  // A released audit record with open and closed actions, and a draft of its next edition.
  const auto save = [&](const std::string& body) {
    must("save_document", with_repo({{"docPath", doc("REC-001")}, {"body", body}, {"addresses", json::array()}}));
  };
  must("new_document", {{"path", repo.string()}, {"docType", "REC"}, {"title", "Internal audit"},
                        {"created", "2024-03-06"}, {"locale", "en"}});
  save("# Findings\n\n- [ ] **Recalibrate gauge 7** \u2014 Ana \u00b7 2024-07-01\n"
       "- [x] **Label the cabinet**\n- [ ] **Train the night shift** \u2014 2024-08-01\n");
  must("release_document", with_repo({{"docPath", doc("REC-001")}, {"releasedOn", "2024-03-07"},
                                      {"signedAt", kSignedAt + 6 * 86400}}));
  must("start_new_version", with_repo({{"docPath", doc("REC-001")}, {"bump", "minor"}, {"created", "2024-03-08"}}));
  save("# Findings\n\n- [x] **Recalibrate gauge 7** \u2014 Ana\n");
  must("switch_branch", {{"path", repo.string()}, {"branch", "main"}});
  test::git_in(repo, {"gc", "-q"});

  fs::remove_all(repo / ".git" / "tarvo");
  const std::map<std::string, json> expected = answers();
  const json listed = expected.at("list_actions")["ok"];
  ASSERT_EQ(listed.size(), 4u) << listed.dump();
  EXPECT_EQ(listed[0]["owner"], "Ana");
  EXPECT_EQ(listed[0]["due"], "2024-07-01");
  EXPECT_EQ(listed[1]["done"], true);
  EXPECT_EQ(listed[2]["owner"], nullptr);
  EXPECT_EQ(listed[3]["draft"], true);
  expect_actions_check_out(3);  // the released ones: a draft is no part of main's tree
  EXPECT_EQ(answers(), expected) << "read through the stored items";
  check_damages(actions, "text 3:abc\ndone 1:0\n", [&] { expect_actions_check_out(3); }, expected);

  // A release moves main: the new tree's items are read and stored, the old tree's stay apart.
  must("switch_branch", {{"path", repo.string()}, {"branch", "wip/REC-001"}});
  must("release_document", with_repo({{"docPath", doc("REC-001")}, {"releasedOn", "2024-03-09"},
                                      {"signedAt", kSignedAt + 8 * 86400}}));
  const json after = ana.call("list_actions", with_repo());
  ASSERT_EQ(after["ok"].size(), 1u) << after.dump();
  EXPECT_EQ(after["ok"][0]["done"], true);
  expect_actions_check_out(1);
  fs::remove_all(repo / ".git" / "tarvo");
  EXPECT_EQ(ana.call("list_actions", with_repo()), after) << "the items read from the records";
}

// A new tree of main takes the items of the records it did not change from the items stored
// last, and reads only the records that changed. Shown by a stored item that says something its
// record does not: it is taken over for the unchanged record, and gone once the folder is.
TEST_F(DerivedData, ANewTreeReadsOnlyTheRecordsThatChanged) {
  const auto save = [&](const std::string& id, const std::string& body) {
    must("save_document", with_repo({{"docPath", doc(id)}, {"body", body}, {"addresses", json::array()}}));
  };
  for (const std::string title : {"Internal audit", "Supplier audit"}) {
    must("switch_branch", {{"path", repo.string()}, {"branch", "main"}});
    must("new_document", {{"path", repo.string()}, {"docType", "REC"}, {"title", title}, {"created", "2024-03-06"},
                          {"locale", "en"}});
  }
  must("switch_branch", {{"path", repo.string()}, {"branch", "wip/REC-001"}});
  save("REC-001", "# Findings\n\n- [ ] **Recalibrate gauge 7**\n");
  must("release_document", with_repo({{"docPath", doc("REC-001")}, {"releasedOn", "2024-03-07"},
                                      {"signedAt", kSignedAt + 6 * 86400}}));
  must("switch_branch", {{"path", repo.string()}, {"branch", "wip/REC-002"}});
  save("REC-002", "# Findings\n\n- [ ] **Label the cabinet**\n");
  must("release_document", with_repo({{"docPath", doc("REC-002")}, {"releasedOn", "2024-03-07"},
                                      {"signedAt", kSignedAt + 6 * 86400 + 60}}));
  fs::remove_all(repo / ".git" / "tarvo");
  const json first = ana.call("list_actions", with_repo());
  ASSERT_EQ(first["ok"].size(), 2u) << first.dump();
  EXPECT_EQ(first["ok"][1]["text"], "Label the cabinet");

  // The stored item of the unchanged record rewritten, its file still checking out.
  const std::vector<fs::path> files = derived_files(actions);
  const auto stored = std::ranges::find_if(files, [](const fs::path& file) { return file.filename() != "last"; });
  ASSERT_NE(stored, files.end());
  std::string text = read(*stored);
  const std::string was = "text 17:Label the cabinet\n", planted = "text 21:Label the old cabinet\n";
  ASSERT_NE(text.find(was), std::string::npos) << text;
  text.replace(text.find(was), was.size(), planted);
  text = text.substr(0, text.rfind("sum "));
  text += "sum " + core::checksum_of(text) + "\n";
  write(*stored, text);

  // A new edition of the other record: the new tree reads it, and takes the unchanged one over.
  must("start_new_version", with_repo({{"docPath", doc("REC-001")}, {"bump", "minor"}, {"created", "2024-03-08"}}));
  save("REC-001", "# Findings\n\n- [x] **Recalibrate gauge 7**\n");
  must("release_document", with_repo({{"docPath", doc("REC-001")}, {"releasedOn", "2024-03-09"},
                                      {"signedAt", kSignedAt + 8 * 86400}}));
  const json after = ana.call("list_actions", with_repo());
  ASSERT_EQ(after["ok"].size(), 2u) << after.dump();
  EXPECT_EQ(after["ok"][0]["done"], true);
  EXPECT_EQ(after["ok"][1]["text"], "Label the old cabinet");
  expect_actions_check_out(2);
  fs::remove_all(repo / ".git" / "tarvo");
  const json read_again = ana.call("list_actions", with_repo());
  EXPECT_EQ(read_again["ok"][1]["text"], "Label the cabinet") << read_again.dump();
  EXPECT_EQ(read_again["ok"][0], after["ok"][0]);
}

// When main moves, the action list reads the files in which the new tree differs from the tree
// whose items were stored, and nothing else of it (no listing of the new tree is made): records
// changed, added in a folder, deleted, drafted again on main or hidden in a skipped folder answer
// as a full read of the records does, in the listing's order.
TEST_F(DerivedData, AMovedMainIsReadThroughTheFilesThatChanged) {
  const auto record = [](const std::string& id, const std::string& title, const std::string& status,
                         const std::string& action) {
    return "---\ndoc_id: " + id + "\ntitle: " + title + "\nversion: \"1.0\"\nstatus: " + status +
           "\n---\n# Findings\n\n" + action + "\n";
  };
  const auto commit = [&](const std::map<std::string, std::string>& files, const std::vector<std::string>& removed) {
    for (const auto& [name, text] : files) {
      fs::create_directories((repo / name).parent_path());
      write(repo / name, text);
    }
    for (const std::string& name : removed) test::git_in(repo, {"rm", "-q", "--", name});
    test::git_in(repo, {"add", "-A", "--", "."});
    test::git_in(repo, {"commit", "-q", "-m", "Records"});
  };
  commit({{"REC-101.md", record("REC-101", "Audit of stores", "released", "- [ ] **Check the scales**")},
          {"REC-102.md", record("REC-102", "Audit of goods in", "released", "- [ ] **Order gloves**")},
          {"REC-104.md", record("REC-104", "Audit of dispatch", "released", "- [ ] **Label the pallets**")}},
         {});
  const json before = ana.call("list_actions", with_repo());
  ASSERT_EQ(before["ok"].size(), 3u) << before.dump();
  const auto listings_count = [&] { return derived_files(listings).size(); };
  const std::size_t listings_before = listings_count();

  commit({{"REC-101.md", record("REC-101", "Audit of stores", "released", "- [x] **Check the scales**")},
          {"audits/REC-100.md", record("REC-100", "Audit of the lab", "released", "- [ ] **Renew the buffers**")},
          {"audits/REC-103.md", record("REC-103", "Audit of returns", "released", "- [ ] **Sort the shelf**")},
          {"REC-104.md", record("REC-104", "Audit of dispatch", "draft", "- [ ] **Label the pallets**")},
          {".notes/REC-105.md", record("REC-105", "Hidden", "released", "- [ ] **Never listed**")}},
         {"REC-102.md"});
  const json after = ana.call("list_actions", with_repo());
  ASSERT_EQ(after["ok"].size(), 3u) << after.dump();
  EXPECT_EQ(after["ok"][0]["text"], "Renew the buffers");
  EXPECT_EQ(after["ok"][1]["text"], "Check the scales");
  EXPECT_EQ(after["ok"][1]["done"], true);
  EXPECT_EQ(after["ok"][2]["text"], "Sort the shelf");
  EXPECT_EQ(listings_count(), listings_before) << "the new tree was listed";
  expect_actions_check_out(3);

  fs::remove_all(repo / ".git" / "tarvo");
  EXPECT_EQ(ana.call("list_actions", with_repo()), after) << "a full read of the records";
}

// Main moved again and again by a record or two: each new tree's items are stored as the changes
// from the tree stored whole before the moves, and every answer is a full read's, also when that
// base is missing or damaged (the changes are then passed over and the records read again).
TEST_F(DerivedData, MovesOfMainAreStoredAsChangesFromTheTreeStoredWhole) {
  const auto record = [](const std::string& id, const std::string& action) {
    return "---\ndoc_id: " + id + "\ntitle: Audit " + id + "\nversion: \"1.0\"\nstatus: released\n---\n# Findings\n\n" +
           action + "\n";
  };
  const auto commit = [&](const std::map<std::string, std::string>& files, const std::vector<std::string>& removed) {
    for (const auto& [name, text] : files) {
      fs::create_directories((repo / name).parent_path());
      write(repo / name, text);
    }
    for (const std::string& name : removed) test::git_in(repo, {"rm", "-q", "--", name});
    test::git_in(repo, {"add", "-A", "--", "."});
    test::git_in(repo, {"commit", "-q", "-m", "Records"});
  };
  const fs::path tarvo = repo / ".git" / "tarvo";
  // The answer of a full read, the stored data put back after it.
  const auto full_read = [&] {
    const fs::path aside = repo / ".git" / "tarvo-aside";
    fs::remove_all(aside);
    fs::rename(tarvo, aside);
    const json answer = ana.call("list_actions", with_repo());
    fs::remove_all(tarvo);
    fs::rename(aside, tarvo);
    return answer;
  };
  const auto kinds = [&] {
    std::map<std::string, int> count;  // by first line
    for (const fs::path& file : derived_files(actions)) {
      if (file.filename() != "last") ++count[read(file).substr(0, read(file).find('\n'))];
    }
    return count;
  };
  commit({{"REC-201.md", record("REC-201", "- [ ] **Weigh the samples**")},
          {"REC-202.md", record("REC-202", "- [ ] **Order filters**")},
          {"REC-203.md", record("REC-203", "- [ ] **Clean the hood**")}},
         {});
  ASSERT_EQ(ana.call("list_actions", with_repo())["ok"].size(), 3u);

  struct Move {
    const char* what;
    std::map<std::string, std::string> put;
    std::vector<std::string> removed;
  };
  const std::vector<Move> moves = {
      {"one record changed", {{"REC-202.md", record("REC-202", "- [x] **Order filters**")}}, {}},
      {"one added in a folder", {{"lab/REC-200.md", record("REC-200", "- [ ] **Renew the buffers**")}}, {}},
      {"the one changed before changed again", {{"REC-202.md", record("REC-202", "- [ ] **Order more filters**")}}, {}},
      {"one removed", {}, {"REC-201.md"}},
      {"the one added removed and another put back", {{"REC-201.md", record("REC-201", "- [ ] **Weigh again**")}},
       {"lab/REC-200.md"}},
  };
  int moved = 0;
  for (const Move& move : moves) {
    commit(move.put, move.removed);
    const json answer = ana.call("list_actions", with_repo());
    EXPECT_EQ(answer, full_read()) << move.what;
    ++moved;
    EXPECT_EQ(kinds(), (std::map<std::string, int>{{"tarvo action changes 1", moved}, {"tarvo actions 3", 1}}))
        << move.what << ": each new tree's changes, and the one base";
    EXPECT_EQ(ana.call("list_actions", with_repo()), answer) << move.what << ", read through the stored changes";
  }
  const json last = ana.call("list_actions", with_repo());
  ASSERT_EQ(last["ok"].size(), 3u) << last.dump();
  EXPECT_EQ(last["ok"][0]["text"], "Weigh again");
  EXPECT_EQ(last["ok"][1]["text"], "Order more filters");

  // The base damaged behind its checksum, then missing: the same answer.
  for (const bool missing : {false, true}) {
    for (const fs::path& file : derived_files(actions)) {
      const std::string text = read(file);
      if (!text.starts_with("tarvo actions 3")) continue;
      if (missing) fs::remove(file);
      else write(file, text.substr(0, text.find("record ")) + "record 40:" + std::string(40, '0') + "\n" +
                           text.substr(text.find("record ")));
    }
    EXPECT_EQ(ana.call("list_actions", with_repo()), last) << (missing ? "without the base" : "with a damaged base");
  }
}

TEST_F(DerivedData, DamagedOrMissingVersionFactsChangeNoAnswer) {
  fs::remove_all(repo / ".git" / "tarvo");
  const std::map<std::string, json> expected = answers();
  const json history = expected.at("version_history")["ok"];
  ASSERT_EQ(history.size(), 2u) << history.dump();
  EXPECT_EQ(history[0]["version"], "1.1");
  EXPECT_EQ(history[0]["approved_by"], "Ana");
  expect_version_facts_check_out();
  EXPECT_EQ(answers(), expected) << "read through the stored facts";
  check_damages(versions, "status 3:abc\nstatus 3:abc\n", [&] { expect_version_facts_check_out(); }, expected);
}

TEST_F(DerivedData, DamagedOrMissingDraftTextsChangeNoAnswer) {
  fs::remove_all(repo / ".git" / "tarvo");
  const std::map<std::string, json> expected = answers();
  const json found = expected.at("search_documents in drafts")["ok"];
  ASSERT_EQ(std::ranges::count_if(found, [](const json& hit) { return hit["draft"] == true; }), 2) << found.dump();
  expect_draft_texts_check_out({"PRO-001", "WI-001"});
  EXPECT_EQ(answers(), expected) << "read through the stored texts";
  check_damages(search, "doc 3:abc\n", [&] { expect_draft_texts_check_out({"PRO-001", "WI-001"}); }, expected);

  // A draft that moves is read at its new tip; one that goes leaves the file.
  fs::remove_all(repo / ".git" / "tarvo");
  EXPECT_EQ(answers(), expected);
  expect_draft_texts_check_out({"PRO-001", "WI-001"});
  must("switch_branch", {{"path", repo.string()}, {"branch", "wip/PRO-001"}});
  must("save_document", with_repo({{"docPath", doc("PRO-001")}, {"body", "# Purpose\n\nUse the torque wrench.\n"},
                                   {"addresses", json::array()}}));
  must("switch_branch", {{"path", repo.string()}, {"branch", "main"}});
  const json torque = ana.call("search_documents", with_repo({{"query", "torque"}}));
  ASSERT_EQ(torque["ok"].size(), 1u) << torque.dump();
  EXPECT_EQ(torque["ok"][0]["doc_id"], "PRO-001");
  EXPECT_EQ(torque["ok"][0]["draft"], true);
  expect_draft_texts_check_out({"PRO-001", "WI-001"});
  test::git_in(repo, {"branch", "-D", "wip/WI-001"});
  const json after = ana.call("search_documents", with_repo({{"query", "l"}}));
  EXPECT_EQ(std::ranges::count_if(after["ok"], [](const json& hit) { return hit["draft"] == true; }), 1) << after.dump();
  expect_draft_texts_check_out({"PRO-001"});
  fs::remove_all(repo / ".git" / "tarvo");
  EXPECT_EQ(ana.call("search_documents", with_repo({{"query", "l"}})), after) << "the texts read from the drafts";
}

// Opening a repository remembers its path in the settings file, which also names the device's
// key and is written durably; opening the remembered one again (every start, every fresh clone's
// first listing) leaves the file as it is, and another path is remembered at once.
TEST_F(DerivedData, OpeningTheRememberedRepositoryAgainLeavesTheSettingsFileAlone) {
  const fs::path settings = config_path(ana.context.config_folder).value();
  const auto inode = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(settings.c_str(), &info), 0) << settings;
    return info.st_ino;
  };
  must("open_repository", {{"path", repo.string()}});
  ASSERT_EQ(load_config(ana.context.config_folder).repo_path, repo.string());
  const auto first = inode();
  const std::string bytes = read(settings);
  fs::remove_all(repo / ".git" / "tarvo");
  must("open_repository", {{"path", repo.string()}});
  EXPECT_EQ(inode(), first) << "rewritten although nothing changed";
  EXPECT_EQ(read(settings), bytes);

  const fs::path other = dir / "second";
  must("create_repository", {{"path", other.string()}, {"companyName", "Acme"}, {"yourName", "Ana"}});
  must("open_repository", {{"path", other.string()}});
  EXPECT_EQ(load_config(ana.context.config_folder).repo_path, other.string());
  must("open_repository", {{"path", repo.string()}});
  EXPECT_EQ(load_config(ana.context.config_folder).repo_path, repo.string());
}

}  // namespace
}  // namespace tarvo::app
