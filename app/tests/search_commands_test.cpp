// search_documents and diff_document through the dispatcher and request driver.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/command_harness.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

using test::GitRepo;
using test::quoted;
using test::TempDir;

// Sends search and diff requests against a temporary git repository and compares each reply as
// exact text, so key order, nulls and escaping count as part of the answer. The helpers build the
// JSON arguments, and request returns the reply line. The tests commit documents on main or on wip
// branches, or change the working copy, before asking. The paged search is judged against the
// plain search, whose hits it must repeat.
class SearchCommands : public ::testing::Test, protected test::CommandHarness {
 protected:
  std::string search(const std::filesystem::path& repo_path, const std::string& query) {
    return request("search_documents", "{\"repoPath\":" + quoted(repo_path.string()) + ",\"query\":" + quoted(query) + "}");
  }
  // The repository argument is fixed to the fixture's own, so a document path from elsewhere
  // reaches the command as a path outside the repository.
  std::string diff(const std::filesystem::path& doc_path) {
    return request("diff_document", "{\"repoPath\":" + quoted(repo.path().string()) +
                                        ",\"docPath\":" + quoted(doc_path.string()) + "}");
  }

  GitRepo repo;
};

// Every query word must be found, in any case, but title and body may share them: POL-001 has
// "audit" in its title and "plan" in its body. The second document has no doc_id or title, so it
// answers ABC as its id and null as its title.
TEST_F(SearchCommands, SearchAnswersHitsWithEveryKey) {
  repo.commit_file("POL-001.md", "---\ndoc_id: POL-001\ntitle: Audit \"policy\"\nstatus: released\n---\nWe plan.\n");
  repo.git({"checkout", "-q", "-b", "wip/ABC"});
  repo.commit_file("ABC.md", "---\nprocess: Sales\n---\naudit plan\n");
  const std::string root = (repo.path()).string();
  EXPECT_EQ(search(repo.path(), "audit PLAN"),
            "{\"ok\":[{\"doc_id\":\"POL-001\",\"title\":\"Audit \\\"policy\\\"\",\"doc_type\":\"POL\",\"process\":null,"
            "\"path\":" + quoted(root + "/POL-001.md") + ",\"title_match\":true,\"snippets\":[\"We plan.\"],"
            "\"draft\":false},"
            "{\"doc_id\":\"ABC\",\"title\":null,\"doc_type\":null,\"process\":\"Sales\",\"path\":" +
                quoted(root + "/ABC.md") + ",\"title_match\":false,\"snippets\":[\"audit plan\"],\"draft\":true}]}");
}

// A blank query answers an empty list even for a folder that does not exist, while a real query in
// a folder without a repository fails. Leaving the query out is an argument error, not a blank
// query.
TEST_F(SearchCommands, BlankQueryNeedsNoRepository) {
  TempDir outside;
  EXPECT_EQ(search(outside / "nowhere", " \t"), "{\"ok\":[]}");
  EXPECT_EQ(search(outside.path(), "x"), "{\"error\":\"not_in_git_repo\"}");
  EXPECT_TRUE(request("search_documents", "{\"repoPath\":\"/\"}").starts_with("{\"error\":\"invalid args `query`"));
}

// The page's command answers a prefix of each part of search_documents' answer, byte for byte
// the same hits, and how many each part holds.
TEST_F(SearchCommands, SearchPageIsAPrefixOfEachPartOfTheWholeAnswer) {
  // Each body starts with a different number of x's, so the hits differ in text as well as in id
  // and a wrong or misplaced one shows up.
  for (int i = 1; i <= 4; ++i) {
    const std::string id = "POL-00" + std::to_string(i);
    repo.commit_file(id + ".md", "---\ndoc_id: " + id + "\ntitle: Plan " + std::to_string(i) +
                                     "\nstatus: released\n---\n" + std::string(static_cast<std::size_t>(i), 'x') +
                                     " audit plan\nplan\n");
  }
  for (const char* draft : {"WI-001", "WI-002"}) {
    // Each draft branches from main, not from the draft before it, so WI-002's branch does not
    // also carry WI-001.md.
    repo.git({"checkout", "-q", "-b", std::string("wip/") + draft, "main"});
    repo.commit_file(std::string(draft) + ".md", "---\ntitle: Draft\n---\nthe plan\n");
  }
  repo.git({"checkout", "-q", "main"});
  const auto page = [&](const std::string& query, const std::string& limit) {
    return request("search_documents_page", "{\"repoPath\":" + quoted(repo.path().string()) +
                                                ",\"query\":" + quoted(query) + ",\"limit\":" + limit + "}");
  };
  using Json = nlohmann::ordered_json;
  // ordered_json keeps the keys as parsed, so dump can be compared byte for byte; the default json
  // type would sort them.
  const Json whole = Json::parse(search(repo.path(), "PLAN"))["ok"];
  // Four released hits come first and two drafts after them, which is why the drafts are read from
  // index 4 below.
  ASSERT_EQ(whole.size(), 6u);
  struct Case {
    std::string limit;
    std::size_t released, drafts;  // how many of each part the page holds
  };
  // The limit applies to each part separately: 3 gives three of the four released hits and both
  // drafts. A negative limit acts like 0, and 50 returns everything.
  for (const Case& c : {Case{"0", 0, 0}, Case{"-3", 0, 0}, Case{"1", 1, 1}, Case{"3", 3, 2}, Case{"50", 4, 2}}) {
    SCOPED_TRACE("limit " + c.limit);
    // The counts stay 4 and 2 whatever the limit, as they tell how many hits exist, not how many
    // the page holds.
    Json expected = {{"released", Json::array()}, {"released_count", 4}, {"drafts", Json::array()},
                     {"draft_count", 2}};
    for (std::size_t i = 0; i < c.released; ++i) expected["released"].push_back(whole[i]);
    for (std::size_t i = 0; i < c.drafts; ++i) expected["drafts"].push_back(whole[4 + i]);
    EXPECT_EQ(page("PLAN", c.limit), "{\"ok\":" + expected.dump() + "}");
  }
  EXPECT_EQ(page(" ", "50"), "{\"ok\":{\"released\":[],\"released_count\":0,\"drafts\":[],\"draft_count\":0}}");
  TempDir outside;
  EXPECT_EQ(request("search_documents_page",
                    "{\"repoPath\":" + quoted(outside.path().string()) + ",\"query\":\"x\",\"limit\":5}"),
            "{\"error\":\"not_in_git_repo\"}");
}

// The committed text is compared with the file in the working folder. Front matter stays out of
// the body lines: its clause change and retirement reason have their own keys, and the one {{x}}
// in the new body makes guidance 1.
TEST_F(SearchCommands, DiffAnswersTheWholeRecord) {
  repo.commit_file("POL-001.md", "---\ndoc_id: POL-001\naddresses: [\"4.1\"]\n---\nold\nsame\n");
  test::write_file(repo.path() / "POL-001.md",
                   "---\ndoc_id: POL-001\naddresses: [\"5.2\"]\nretired_reason: Obsolete\n---\nnew {{x}}\nsame\n");
  EXPECT_EQ(diff(repo.path() / "POL-001.md"),
            "{\"ok\":{\"body\":[{\"kind\":\"del\",\"text\":\"old\"},{\"kind\":\"add\",\"text\":\"new {{x}}\"},"
            "{\"kind\":\"context\",\"text\":\"same\"}],\"clauses_added\":[\"5.2\"],\"clauses_removed\":[\"4.1\"],"
            "\"guidance\":1,\"retires\":\"Obsolete\"}}");
  // With the old body restored, the list is empty rather than holding context lines, though the
  // dropped clause is still reported.
  test::write_file(repo.path() / "POL-001.md", "---\ndoc_id: POL-001\n---\nold\nsame\n");
  EXPECT_EQ(diff(repo.path() / "POL-001.md"),
            "{\"ok\":{\"body\":[],\"clauses_added\":[],\"clauses_removed\":[\"4.1\"],\"guidance\":0,\"retires\":null}}");
}

TEST_F(SearchCommands, DiffFailuresAreBareCodes) {
  TempDir outside;
  // The file really exists, so the refusal is about where it lies and not about a failed read.
  test::write_file(outside / "POL-001.md", "x\n");
  EXPECT_EQ(diff(outside / "POL-001.md"), "{\"error\":\"invalid_path\"}");
  EXPECT_EQ(diff(repo.path() / "POL-404.md"), "{\"error\":\"read_failed\"}");
}

}  // namespace
}  // namespace tarvo::app
