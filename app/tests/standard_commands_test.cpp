// Readiness and the knowledge base through the real tarvo-invoke, on a repository made by
// create_repository.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/embedded.hpp"
#include "features/knowledge/knowledge.hpp"
#include "support/command_harness.hpp"
#include "support/command_repo.hpp"
#include "support/knowledge_pages.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test::request;

// Returns a reference into `rows`, so the array must outlive the result. A missing row is recorded
// as a non-fatal failure and answered with a null value; indexing that null by key, as most
// callers do at once, throws, so the test still ends as failed.
const json& row_of(const json& rows, const std::string& key, const std::string& value) {
  for (const json& row : rows) {
    // The default "" lets a row without the key be passed over instead of throwing, and the first
    // match wins.
    if (row.value(key, "") == value) return row;
  }
  // Static, because the reference returned must stay valid after the call.
  static const json none;
  ADD_FAILURE() << "no row " << value;
  return none;
}

// gtest builds a new fixture for each test, so no test sees another's folders. Nothing here
// creates `repo`; a test has to run create_repository before it commits documents. `config` is
// handed to each invoke call, so separate driver runs within one test share it.
class StandardCommands : public ::testing::Test {
 protected:
  // `addresses` goes into the front matter verbatim and so has to be a complete list such as
  // ["4.3", "5.2"]. `extra` must be whole lines ending in a newline, because the closing ---
  // follows it directly.
  void commit_document(const std::string& doc_id, const std::string& addresses, const std::string& extra = "") {
    test::write_file(repo / (doc_id + ".md"), "---\ndoc_id: " + doc_id + "\ntitle: " + doc_id +
                                                  "\nversion: 1.0\nstatus: released\naddresses: " + addresses +
                                                  "\n" + extra + "---\n# " + doc_id + "\n");
    git({"add", doc_id + ".md"});
    // Identity and signing are set on the command line, so the commit depends neither on the
    // machine's git configuration nor on a signing key.
    git({"-c", "user.name=Ann Admin", "-c", "user.email=ann@example.com", "-c", "commit.gpgsign=false", "commit",
         "-q", "-m", "Release " + doc_id});
  }
  // The ASSERT leaves only this helper: after a failed add, commit_document still goes on to its
  // commit and the test keeps running.
  void git(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"git", "-C", repo.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = test::run(argv);
    ASSERT_EQ(result.exit_code, 0) << result.err;
  }

  test::TempDir folder;
  test::TempDir config;
  // Declared after `folder`, whose path its initialiser reads. Being a subfolder, it leaves
  // `folder` itself outside any repository, which the last readiness request relies on.
  fs::path repo = folder.path() / "qms";
};

TEST_F(StandardCommands, ReadinessAnswersTheStatesAndThePercentOfTheRepository) {
  auto created = test::invoke(
      config.path(),
      {request("create_repository", {{"path", repo.string()}, {"companyName", "Kelbrin Tools"}, {"yourName", "Ann Admin"}}),
       request("set_exclusion", {{"repoPath", repo.string()}, {"clause", "8.3"},
                                 {"justification", "We make parts to customer drawings."}, {"decidedOn", "2025-01-10"}})});
  ASSERT_EQ(created.size(), 2u);
  ASSERT_TRUE(created[0].contains("ok")) << created[0].dump();
  ASSERT_EQ(created[1], json({{"ok", nullptr}}));
  // The review date lies between the two days asked about below: on 2025-06-01 it has passed and
  // 4.3 is at_risk, on 2025-02-01 it is still ahead and 4.3 is covered.
  commit_document("POL-001", R"(["4.3", "5.2"])", "next_review: 2025-03-01\n");
  commit_document("REC-001", R"(["9.2"])");
  commit_document("REC-002", R"(["9.3"])");
  // Both REC-002 and REC-003 address 9.3; superseding decides which of them the row names.
  commit_document("REC-003", R"(["9.3"])", "supersedes: REC-002\n");

  // A second driver process, so the exclusion and the documents must be read back from disk. The
  // third request lacks its locale. The fourth names a folder that is no repository and also a
  // malformed day; the repository error is the one expected.
  auto answers = test::invoke(config.path(), {request("readiness", {{"repoPath", repo.string()}, {"today", "2025-06-01"}, {"locale", "de"}}),
                                              request("readiness", {{"repoPath", repo.string()}, {"today", "2025-02-01"}, {"locale", "en"}}),
                                              request("readiness", {{"repoPath", repo.string()}, {"today", "2025-02-01"}}),
                                              request("readiness", {{"repoPath", folder.path().string()}, {"today", "x"}, {"locale", "en"}})});
  ASSERT_EQ(answers.size(), 4u);
  const json& coverage = answers[0]["ok"];
  EXPECT_EQ(coverage["standard"], "iso9001-2015");
  EXPECT_EQ(coverage["title"], "ISO 9001:2015");
  // The clauses 4.3, 5.2, 9.2 and 9.3: one that is at_risk still counts as covered.
  EXPECT_EQ(coverage["covered"], 4);
  // The 19 rows less the excluded 8.3.
  EXPECT_EQ(coverage["applicable"], 18);
  // 4 of 18 is 22.2 percent, answered as a whole number.
  EXPECT_EQ(coverage["percent"], 22);
  ASSERT_EQ(coverage["requirements"].size(), 19u);
  // The summary is copied from the answer itself, so its wording is not pinned, while the other
  // keys and values must match exactly and an additional key fails.
  EXPECT_EQ(coverage["requirements"][0],
            json({{"clause", "4.3"}, {"title", "Anwendungsbereich des Qualitätsmanagementsystems"},
                  {"summary", coverage["requirements"][0]["summary"]}, {"kind", "document"}, {"conditional", false},
                  {"group", "4"}, {"state", "at_risk"}, {"doc_id", "POL-001"}, {"justification", nullptr}}));
  EXPECT_EQ(row_of(coverage["requirements"], "clause", "8.3"),
            json({{"clause", "8.3"}, {"title", "Entwicklung"},
                  {"summary", row_of(coverage["requirements"], "clause", "8.3")["summary"]}, {"kind", "record"},
                  {"conditional", true}, {"group", "8"}, {"state", "na"}, {"doc_id", nullptr},
                  {"justification", "We make parts to customer drawings."}}));
  EXPECT_EQ(row_of(coverage["requirements"], "clause", "9.3")["doc_id"], "REC-003");
  EXPECT_EQ(row_of(coverage["requirements"], "clause", "10.2")["state"], "missing");

  // Before the review date nothing is at risk; the English texts for "en".
  const json& earlier = answers[1]["ok"];
  EXPECT_EQ(row_of(earlier["requirements"], "clause", "4.3")["state"], "covered");
  EXPECT_EQ(row_of(earlier["requirements"], "clause", "4.3")["title"], "Scope of the quality management system");
  // An ok answer has no "error", so value() gives "" and the search fails as it should.
  EXPECT_NE(answers[2].value("error", "").find("locale"), std::string::npos) << answers[2].dump();
  EXPECT_EQ(answers[3], json({{"error", "not_in_git_repo"}}));
}

TEST_F(StandardCommands, TheKnowledgeOverviewListsEveryClauseAndLinksThePagesThatExist) {
  auto answers = test::invoke(config.path(), {request("knowledge_overview", {{"locale", "de"}}),
                                              request("knowledge_overview", {{"locale", "xx"}})});
  ASSERT_EQ(answers.size(), 2u);
  const json& german = answers[0]["ok"];
  const json& fallback = answers[1]["ok"];
  ASSERT_EQ(german.size(), 75u);
  ASSERT_EQ(fallback.size(), 75u);
  // Clauses without a page keep their row, with both node fields null.
  EXPECT_EQ(german[0], json({{"clause", "4"}, {"title", "Kontext der Organisation"}, {"node_id", nullptr}, {"node_title", nullptr}}));
  EXPECT_EQ(fallback[0]["title"], "Context of the organization");
  EXPECT_EQ(fallback[74]["clause"], "10.3");

  // The rows the embedded German pages (the source list) link, whatever part of them exists yet.
  std::set<std::string> expected_linked;
  const core::KnowledgeTables tables = core::embedded_knowledge_tables();
  for (std::string_view text : tables.of("de")) {
    for (const std::string& clause : core::parse_knowledge_node(text).clauses) expected_linked.insert(clause);
  }
  // Sets, so a clause named by several pages counts once and page order does not matter.
  std::set<std::string> linked;
  for (const json& row : german) {
    if (!row["node_id"].is_null()) linked.insert(row["clause"].get<std::string>());
  }
  EXPECT_EQ(linked, expected_linked);
  for (const char* top : {"4", "5", "6", "7", "8", "9", "10"}) EXPECT_TRUE(row_of(german, "clause", top)["node_id"].is_null());
  // The exact figures hold only once every page of the table is embedded in German.
  if (tables.of("de").size() == test::knowledge_page_table().size()) {
    // The 75 rows less the seven top-level clauses checked above.
    EXPECT_EQ(linked.size(), 68u);
    EXPECT_EQ(row_of(german, "clause", "5.1")["node_id"], "leadership-and-commitment");
    EXPECT_FALSE(row_of(german, "clause", "5.1")["node_title"].is_null());
    // With 68 rows linked, 5.1.1 has a node_id too, so a link does not imply a title.
    EXPECT_TRUE(row_of(german, "clause", "5.1.1")["node_title"].is_null());
  }
}

TEST_F(StandardCommands, AKnowledgePageAnswersItsSectionsInOrderWithTheirHtml) {
  const core::KnowledgeTables tables = core::embedded_knowledge_tables();
  // These two keep the answers 0 and 1; the locale variants, if there are any, start at 2.
  std::vector<json> requests = {request("knowledge_page", {{"id", "no-such-page"}, {"locale", "en"}}),
                                request("knowledge_page", {{"id", "qms-scope"}})};
  const bool have_english = !tables.of("en").empty();
  std::string id;
  if (have_english) {
    id = core::parse_knowledge_node(tables.of("en").front()).id;
    // "en" comes first because its answer is the reference for the others. "EN" and "de-CH" show
    // that neither case nor region is adapted to a bundle, and the path-like value is just one
    // more unknown locale.
    for (const char* locale : {"en", "EN", "de-CH", "", "../../etc"}) requests.push_back(request("knowledge_page", {{"id", id}, {"locale", locale}}));
  }
  auto answers = test::invoke(config.path(), requests);
  ASSERT_EQ(answers.size(), requests.size());
  // An unknown page is a null result, not an error, whereas a missing locale is an error.
  EXPECT_EQ(answers[0], json({{"ok", nullptr}}));
  EXPECT_NE(answers[1].value("error", "").find("locale"), std::string::npos) << answers[1].dump();
  if (!have_english) return;  // the pages are written separately; the engine's own tests use generated ones

  const json& page = answers[2]["ok"];
  EXPECT_EQ(page["id"], id);
  const core::KnowledgeNode node = core::parse_knowledge_node(tables.of("en").front());
  EXPECT_EQ(page["title"], node.title);
  EXPECT_EQ(page["clauses"], json(node.clauses));
  ASSERT_EQ(page["sections"].size(), node.sections.size());
  for (std::size_t i = 0; i < node.sections.size(); ++i) {
    const json& section = page["sections"][i];
    EXPECT_EQ(section["key"], node.sections[i].key);
    EXPECT_EQ(section["profile"].is_null(), !node.sections[i].profile);
    EXPECT_FALSE(section["html"].get<std::string>().empty());
    EXPECT_EQ(section["html"].get<std::string>().find("<script"), std::string::npos);
  }
  // Every locale outside the five bundles answers the English page.
  for (std::size_t i = 3; i < answers.size(); ++i) EXPECT_EQ(answers[i], answers[2]) << i;
}

}  // namespace
}  // namespace tarvo::app
