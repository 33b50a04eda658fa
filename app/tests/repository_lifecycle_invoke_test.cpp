// Every repository, document and lifecycle command answers its real work: one successful call
// of each through tarvo-invoke, in the order a user's day would bring them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame/dispatcher.hpp"
#include "support/command_harness.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;

// Drives a throwaway repository through two batches of commands and checks that the command names
// called equal those the catalogue lists for this group. The first batch creates the repository
// and takes one document from draft through approval, release, new version and abandonment to
// retirement. The test then builds a second document's draft branch with plain git commands, and
// the second batch opens and adopts it. Each batch is one test::invoke call with the same config
// folder, and later steps use what earlier ones left in the repository, so their order matters.
constexpr std::int64_t kSignedAt = 1709294400;  // 2024-03-01 12:00 UTC

// Runs git in the given repository with a fixed identity and signing off, so commits do not depend
// on the machine's git settings. A failing command is recorded as a test failure, but the output
// is still returned.
std::string git_out(const fs::path& repo, const std::vector<std::string>& args, const std::string& input = {}) {
  std::vector<std::string> argv{"git", "-C", repo.string(), "-c", "user.name=Teammate", "-c",
                                "user.email=team@example.com", "-c", "commit.gpgsign=false"};
  // The caller's arguments go last because git takes -C and -c only before the subcommand.
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = test::run(argv, {}, input);
  EXPECT_EQ(result.exit_code, 0) << "git " << args.front() << ": " << result.err;
  std::string out = result.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // Trailing newlines are gone by now, so a printed hash can be passed straight on as an argument
  // of the next call.
  return out;
}

// The names from open_repository to adopt_remote_draft: the repository, document and
// lifecycle commands of the catalogue.
std::set<std::string> repository_and_lifecycle_commands() {
  std::set<std::string> names;
  bool inside = false;
  for (const CommandSpec& spec : command_catalogue()) {
    // The flag is set before the insertion and the loop ends after it, so both boundary names are
    // in the set. The range follows the catalogue's order: a command moved into it must also get a
    // step in the test.
    if (spec.name == "open_repository") inside = true;
    if (inside) names.emplace(spec.name);
    if (spec.name == "adopt_remote_draft") break;
  }
  // Abandoning a draft may take it off the company remote, so it runs among the asynchronous
  // commands; it is still a lifecycle step of this group.
  names.emplace("abandon_draft");
  return names;
}

// One request and what to make of its answer. A null expectation means no comparison, so a step
// cannot demand that an answer be null.
struct Step {
  std::string command;
  json args;
  json expected = nullptr;  // the whole answer when given, else only that it succeeded
};

TEST(RepositoryAndLifecycleCommands, EachAnswersItsWorkThroughTarvoInvoke) {
  TempDir config_dir;
  TempDir folder;
  const fs::path repo = folder.path() / "qms";
  const std::string path = repo.string();
  const std::string doc = (repo / "POL-001.md").string();
  const json on_doc = {{"repoPath", path}, {"docPath", doc}};
  // Copies the two paths each time and merges the extra keys into the copy, so on_doc itself stays
  // unchanged between steps.
  const auto with = [&](json extra) {
    json args = on_doc;
    args.update(extra);
    return args;
  };
  // The fenced block feeds diagram_sources, which should answer its two inner lines without the
  // fences or the last newline, while read_body must give back this whole text unchanged.
  const std::string body = "# Quality policy\n\nCustomers come first.\n\n```mermaid\ngraph TD\nA-->B\n```\n";

  // Each step needs the state before it: next_doc_id answers POL-001 only while no such document
  // exists, and abandon_draft clears the 1.1 draft before retire_document opens wip/POL-001 again.
  const std::vector<Step> first = {
      {"create_repository", {{"path", path}, {"companyName", "Kelbrin"}, {"yourName", "Ann Admin"}}},
      {"core_version", json::object(), "0.5.0"},
      {"list_templates", {{"locale", "en"}}},
      {"render_markdown", {{"markdown", "*x*"}}, "<p><em>x</em></p>\n"},
      {"next_doc_id", {{"path", path}, {"docType", "POL"}}, "POL-001"},
      {"new_document", {{"path", path}, {"docType", "POL"}, {"title", "Quality policy"}, {"created", "2024-02-01"},
                        {"locale", "en"}}},
      {"save_document", with({{"body", body}, {"addresses", {"5.2"}}})},
      {"read_body", {{"path", doc}}, body},
      {"diagram_sources", {{"docPath", doc}}, json::array({"graph TD\nA-->B"})},
      {"open_document", {{"path", doc}}},
      {"diff_document", on_doc},
      {"approve_document", with({{"signedAt", kSignedAt}})},
      {"approval_status", on_doc},
      {"release_document", with({{"releasedOn", "2024-03-01"}, {"signedAt", kSignedAt}}),
       {{"doc_id", "POL-001"}, {"version", "1.0"}, {"path", doc}}},
      {"verify_document", {{"path", doc}}},
      {"search_documents", {{"repoPath", path}, {"query", "customers"}}},
      {"search_documents_page", {{"repoPath", path}, {"query", "customers"}, {"limit", 50}}},
      {"start_new_version", with({{"bump", "minor"}, {"created", "2024-04-01"}})},
      // No release overtook the new version: answered as it is.
      {"rebase_draft", on_doc, {{"doc_id", "POL-001"}, {"version", "1.1"}, {"path", doc}, {"merged", true}}},
      {"version_history", {{"repoPath", path}, {"docId", "POL-001"}}},
      {"open_released_version", {{"repoPath", path}, {"docId", "POL-001"}, {"version", "1.0"}}},
      {"abandon_draft", {{"repoPath", path}, {"docId", "POL-001"}}},
      {"retire_document", with({{"reason", "Replaced by the handbook"}, {"created", "2024-05-01"}})},
      {"open_repository", {{"path", path}}},
  };
  // Kept apart from the first batch because POL-002 exists only once the git commands further down
  // have run. It starts by going to main, as retire_document answered with the branch wip/POL-001.
  const std::vector<Step> second = {
      {"switch_branch", {{"path", path}, {"branch", "main"}}, nullptr},
      {"open_remote_draft", {{"repoPath", path}, {"docId", "POL-002"}}},
      {"adopt_remote_draft", {{"repoPath", path}, {"docId", "POL-002"}}, "wip/POL-002"},
  };

  std::set<std::string> called;
  const auto run_steps = [&](const std::vector<Step>& steps) -> std::vector<json> {
    std::vector<json> requests;
    for (const Step& step : steps) requests.push_back({{"cmd", step.command}, {"args", step.args}});
    const std::vector<json> answers = test::invoke(config_dir.path(), requests);
    // Expectations that let the run go on are used here because gtest's ASSERT macros need a
    // function returning void. The loop bound therefore takes the smaller size, in case the counts
    // differ.
    EXPECT_EQ(answers.size(), steps.size());
    for (std::size_t i = 0; i < std::min(answers.size(), steps.size()); ++i) {
      const Step& step = steps[i];
      called.insert(step.command);
      EXPECT_TRUE(answers[i].contains("ok")) << step.command << ": " << answers[i].dump();
      if (!step.expected.is_null()) {
        EXPECT_EQ(answers[i].value("ok", json()), step.expected) << step.command;
      }
    }
    return answers;
  };

  const std::vector<json> answers = run_steps(first);
  // Must hold before answer_of is used, since that finds a step's position in first and reads the
  // answer at the same index.
  ASSERT_EQ(answers.size(), first.size());
  const auto answer_of = [&](const std::string& command) {
    auto it = std::ranges::find(first, command, &Step::command);
    return answers[static_cast<std::size_t>(it - first.begin())].value("ok", json());
  };
  EXPECT_EQ(answer_of("verify_document")["status"], "verified");
  EXPECT_EQ(answer_of("search_documents").size(), 1u);
  // The search ran before start_new_version, when the released version was the only hit, so the
  // released part of the page equals the whole answer.
  EXPECT_EQ(answer_of("search_documents_page")["released"], answer_of("search_documents"));
  EXPECT_EQ(answer_of("search_documents_page")["released_count"], 1);
  EXPECT_EQ(answer_of("version_history")[0]["version"], "1.0");
  EXPECT_EQ(answer_of("open_released_version")["repo"]["branch"], "release/POL-001/1.0");
  EXPECT_EQ(answer_of("start_new_version")["branch"], "wip/POL-001");
  EXPECT_EQ(answer_of("retire_document")["branch"], "wip/POL-001");
  EXPECT_EQ(answer_of("open_repository")["documents"][0]["doc_id"], "POL-001");

  // A teammate's draft arrives as a remote-tracking branch, as a fetch leaves it.
  const std::string blob = git_out(repo, {"hash-object", "-w", "--stdin"},
                                   "---\ndoc_id: POL-002\ntitle: Objectives\nversion: \"0.1\"\nstatus: draft\n---\nx\n");
  // mktree reads lines in the form ls-tree prints. The new entry is added to main's own, so the
  // draft keeps main's files, and the leading newline replaces the one git_out stripped.
  const std::string tree = git_out(repo, {"mktree"}, git_out(repo, {"ls-tree", "main"}) + "\n100644 blob " + blob +
                                                         "\tPOL-002.md\n");
  const std::string commit = git_out(repo, {"commit-tree", tree, "-p", "main", "-m", "Create POL-002"});
  // Writing the ref directly needs no configured remote, and neither the working folder nor a
  // local branch changes.
  git_out(repo, {"update-ref", "refs/remotes/origin/wip/POL-002", commit});

  run_steps(second);
  // HEAD is the teammate's own commit, so adopting the draft added no commit on top.
  EXPECT_EQ(git_out(repo, {"rev-parse", "HEAD"}), commit);

  called.erase("create_repository");  // the set-up, from another group of commands
  // Equality works both ways: a command in the group without a step fails here, and so does a step
  // from outside the group.
  EXPECT_EQ(called, repository_and_lifecycle_commands());
}

}  // namespace
}  // namespace tarvo::app
