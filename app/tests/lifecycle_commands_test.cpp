// Drafts through the command interface: the repository overview, new documents, saving and
// abandoning, in process through the dispatcher and end to end through tarvo-invoke.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame/device_config.hpp"
#include "support/command_harness.hpp"
#include "support/test_repo.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::invoke;
using test::invoke_program;
using test::TempDir;

// Drives the draft commands and compares their answers with what git and the files on disk show
// afterwards. The fixture's tests call the dispatcher in process on one temporary repository; the
// last test sends the same kinds of request to the tarvo-invoke program. Order matters:
// create_repository comes first, as it makes the repository and names the signer, then
// new_document creates a branch such as wip/POL-001 and leaves it checked out, and save_document
// commits on it. The steps share the repository, the device configuration and the signer's public
// key, which is later used to check signatures.
std::string git_text(const fs::path& repo, const std::vector<std::string>& args) {
  return test::trimmed(test::git_in(repo, args));
}

// `git verify-commit` of every revision against the one allowed key.
void expect_signed_by(const fs::path& repo, const std::string& public_key, const std::vector<std::string>& revs) {
  // The check inside is an EXPECT, so the loop goes on after a bad signature and names the other
  // bad revisions as well.
  for (const std::string& rev : revs) {
    auto verified = test::verify_commit_by_key(repo, rev, public_key, "no-reply@tarvo.invalid");
    EXPECT_EQ(verified.exit_code, 0) << rev << ": " << verified.err;
  }
}

// GoogleTest builds a new fixture object for each test, so no repository or key carries over from
// one test to the next. The harness is a protected base, which keeps its members within reach of
// the test bodies, since those are derived classes.
class LifecycleCommands : public ::testing::Test, protected test::CommandHarness {
 protected:
  // Returns what stands under "ok". An error answer marks the test as failed but does not stop it:
  // the caller then gets a null value, which is also what a successful command without a result
  // gives.
  json ok(const std::string& command, const json& args) {
    json answer = call(command, args);
    EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
    return answer.value("ok", json());
  }
  // The counterpart of ok() for refusals: it returns the error text, or an empty string after
  // marking the test as failed.
  std::string error(const std::string& command, const json& args) {
    json answer = call(command, args);
    EXPECT_TRUE(answer.contains("error")) << command << ": " << answer.dump();
    return answer.value("error", "");
  }

  // A new QMS repository with this device as its admin "Ann Admin".
  void create_repository() {
    json signer = ok("create_repository", {{"path", repo_path().string()}, {"companyName", "Kelbrin Tools"},
                                           {"yourName", "Ann Admin"}});
    // Kept for expect_signed_by, which checks later commits against this key.
    public_key = signer.value("public_key", "");
  }
  // Returns the whole answer, unlike ok() and error(), so that a test can compare success and
  // refusal alike. The keys in `extra` replace defaults or add to them: {"docType", "REC"} takes
  // the place of "POL", while {"template", ...} is a new argument.
  json new_document(const std::string& title, const json& extra = json::object()) {
    json args = {{"path", repo_path().string()}, {"docType", "POL"}, {"title", title}, {"created", "2024-03-01"},
                 {"locale", "en"}};
    args.update(extra);
    return call("new_document", args);
  }
  // Process and facts are left out unless `extra` brings them, because leaving them out has a
  // meaning of its own: see the saving test.
  json save(const fs::path& doc, const std::string& body, const json& extra = json::object()) {
    json args = {{"repoPath", repo_path().string()}, {"docPath", doc.string()}, {"body", body},
                 {"addresses", json::array({"5.2"})}};
    args.update(extra);
    return call("save_document", args);
  }
  // Just a path: the folder does not exist until create_repository() has run.
  fs::path repo_path() const { return folder.path() / "qms"; }
  std::string git(const std::vector<std::string>& args) const { return git_text(repo_path(), args); }

  TempDir folder;
  std::string public_key;
};

TEST_F(LifecycleCommands, NewDocumentAnswersTheDraftAndItsCommitNamesTheSigner) {
  create_repository();
  const fs::path doc = repo_path() / "POL-001.md";
  // The whole answer is compared, so a missing or an additional key fails. The first policy in a
  // new repository gets number 001.
  EXPECT_EQ(new_document("Quality policy"),
            json({{"ok", {{"doc_id", "POL-001"}, {"path", doc.string()}, {"branch", "wip/POL-001"}}}}));
  // The format prints subject and author with a bar between them. The request carries no author,
  // so "Ann Admin" must come from the creation of the repository.
  EXPECT_EQ(git({"log", "-1", "--format=%s|%an", "wip/POL-001"}), "Create POL-001 (Quality policy)|Ann Admin");
  expect_signed_by(repo_path(), public_key, {"wip/POL-001"});

  // A null for an optional argument is accepted, with the same success as leaving it out.
  json templated = new_document("Our policy", {{"template", "quality-policy"}, {"supersedes", nullptr}});
  ASSERT_TRUE(templated.contains("ok")) << templated.dump();
  EXPECT_EQ(templated["ok"]["doc_id"], "POL-002");
  const std::string text = test::read_file(repo_path() / "POL-002.md");
  // The request gave no addresses, so "5.2" was filled in from the template. The head's lines end
  // in a line feed alone, while the heading checked below ends in CR LF.
  EXPECT_NE(text.find("\naddresses: [\"5.2\"]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Kelbrin Tools"), std::string::npos);
  EXPECT_NE(text.find("\n# Our policy\r\n"), std::string::npos);

  EXPECT_EQ(new_document("X", {{"template", "no-such-template"}}), json({{"error", "template_not_found"}}));
  // The middle character is the digit zero, not the letter O.
  EXPECT_EQ(new_document("X", {{"docType", "P0L"}}), json({{"error", "invalid_path"}}));
  // The two refused requests must leave no branch behind, so just the two drafts are listed.
  EXPECT_EQ(git({"branch", "--list", "--format=%(refname:short)", "wip/*"}), "wip/POL-001\nwip/POL-002");
}

TEST_F(LifecycleCommands, SavingCommitsOnTheDraftAndKeepsOrReplacesTheHeadAsTold) {
  create_repository();
  ASSERT_TRUE(new_document("Audit", {{"docType", "REC"}}).contains("ok"));
  const fs::path doc = repo_path() / "REC-001.md";

  // The unknown key does not make the save fail.
  const json facts = {{"relates_to", {"REC-000"}}, {"audit_scope", "Sales"}, {"unknown", {1, 2}}};
  EXPECT_EQ(save(doc, "# Audit\n", {{"process", "Sales"}, {"facts", facts}}), json({{"ok", nullptr}}));
  std::string text = test::read_file(doc);
  EXPECT_NE(text.find("\nprocess: Sales\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\naudit_scope: Sales\n"), std::string::npos) << text;

  // Without process and facts: the process goes, the facts stay.
  EXPECT_EQ(save(doc, "# Audit\n\nMore.\n"), json({{"ok", nullptr}}));
  text = test::read_file(doc);
  EXPECT_EQ(text.find("\nprocess:"), std::string::npos) << text;
  EXPECT_NE(text.find("\naudit_scope: Sales\n"), std::string::npos) << text;
  // The body follows the closing line of the head directly and is stored as it was sent.
  EXPECT_TRUE(text.ends_with("---\n# Audit\n\nMore.\n"));

  // git log lists the newest commit first: two saves, then the creation. Each save made a commit
  // of its own.
  EXPECT_EQ(git({"log", "-3", "--format=%s|%an"}),
            "Update REC-001|Ann Admin\nUpdate REC-001|Ann Admin\nCreate REC-001 (Audit)|Ann Admin");
  expect_signed_by(repo_path(), public_key, {"HEAD", "HEAD~1", "HEAD~2"});
  // An empty status means that the saves left nothing uncommitted in the working folder.
  EXPECT_EQ(git({"status", "--porcelain"}), "");
}

TEST_F(LifecycleCommands, ADocumentAboveTheSizeLimitIsRefusedAtOnceAndNothingIsStored) {
  create_repository();
  ASSERT_TRUE(new_document("Equipment list").contains("ok"));
  const fs::path doc = repo_path() / "POL-001.md";
  // Cuts the file after its head. find() gives the offset of the closing "\n---\n" and 5 is that
  // text's length, so the closing line stays in. The opening line has no line feed before it and
  // cannot match.
  const std::string head = test::read_file(doc).substr(0, test::read_file(doc).find("\n---\n") + 5);
  const std::uintmax_t limit = 1024 * 1024;

  // A body of exactly the limit is stored and read back; one byte more is refused and the
  // draft keeps its last saved text.
  const std::string largest(limit, 'x');
  EXPECT_EQ(save(doc, largest), json({{"ok", nullptr}}));
  // The draft's commit after the accepted save. The refused one must leave the branch at this same
  // commit.
  const std::string saved = git({"rev-parse", "wip/POL-001"});
  EXPECT_EQ(save(doc, largest + "x"), json({{"error", "document_too_large"}}));
  EXPECT_EQ(git({"rev-parse", "wip/POL-001"}), saved);
  EXPECT_EQ(git({"status", "--porcelain"}), "");

  // A file written past the program (by hand, or by a teammate with git) is measured before it
  // is read: the reader and the editor refuse it at once, whatever its size.
  struct Case {
    std::uintmax_t size;
    bool refused;
  };
  // Here the size is that of the whole file, head included: 1048576 bytes are accepted, 1048577
  // are refused, and a hundred times the limit is refused as well.
  for (const Case& c : {Case{limit, false}, Case{limit + 1, true}, Case{100 * limit, true}}) {
    test::write_file(doc, head);
    // Growing a file this way fills it with zero bytes, so the head stays readable and even the
    // largest case needs no big buffer in the test.
    fs::resize_file(doc, c.size);
    const auto started = std::chrono::steady_clock::now();
    for (const char* command : {"open_document", "read_body"}) {
      const json answer = call(command, {{"path", doc.string()}});
      if (c.refused) {
        EXPECT_EQ(answer, json({{"error", "document_too_large"}})) << command << " " << c.size;
      } else {
        // An accepted answer may carry about a megabyte of text, so a failure message shows just
        // its first 200 characters.
        EXPECT_TRUE(answer.contains("ok")) << command << " " << c.size << ": " << answer.dump().substr(0, 200);
      }
    }
    if (c.refused) {
      // The one second covers both commands together. It would be hard to keep to if the largest
      // file were read in full before being refused.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << c.size;
    }
  }
}

TEST_F(LifecycleCommands, FactsInTheirArrayFormAreTakenByPosition) {
  create_repository();
  // A shorter array is accepted: the first place is relates_to, the second audit_scope, and the
  // places left out stay unset.
  ASSERT_TRUE(new_document("Audit", {{"docType", "REC"}, {"facts", json::parse(R"([["REC-000"], "Sales"])")}})
                  .contains("ok"));
  const fs::path doc = repo_path() / "REC-001.md";
  std::string text = test::read_file(doc);
  EXPECT_NE(text.find("\naudit_scope: Sales\n"), std::string::npos) << text;
  EXPECT_NE(text.find("REC-000"), std::string::npos) << text;

  // Five places: an empty relates_to, no audit_scope, no audit_date, then auditor "Ida" and due
  // "2024-05-01". The null in the second place is what removes the earlier "Sales".
  EXPECT_EQ(save(doc, "# Audit\n", {{"facts", json::parse(R"([[], null, null, "Ida", "2024-05-01"])")}}),
            json({{"ok", nullptr}}));
  text = test::read_file(doc);
  EXPECT_NE(text.find("\nauditor: Ida\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ndue: 2024-05-01\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("audit_scope: Sales"), std::string::npos) << "given facts replace all seven: " << text;

  // Eight entries are one more than the seven facts, so the argument is refused instead of the
  // last entry being dropped.
  const std::string failure = error("save_document", {{"repoPath", repo_path().string()}, {"docPath", doc.string()},
                                                      {"body", "x"}, {"addresses", json::array()},
                                                      {"facts", json::parse(R"([[], null, null, null, null, null, null, null])")}});
  EXPECT_TRUE(failure.starts_with("invalid args `facts` for command `save_document`: ")) << failure;
}

TEST_F(LifecycleCommands, AFactsArgumentOfTheWrongShapeFailsBeforeAnyWork) {
  create_repository();
  ASSERT_TRUE(new_document("Audit", {{"docType", "REC"}}).contains("ok"));
  const fs::path doc = repo_path() / "REC-001.md";
  const std::string before = test::read_file(doc);
  // Three wrong shapes: null where a list belongs, a number where text belongs, and a plain string
  // in place of the whole object.
  for (const json& facts : {json::parse(R"({"relates_to":null})"), json::parse(R"({"due":5})"), json("x")}) {
    const std::string failure = error("save_document", {{"repoPath", repo_path().string()}, {"docPath", doc.string()},
                                                        {"body", "x"}, {"addresses", json::array()}, {"facts", facts}});
    EXPECT_TRUE(failure.starts_with("invalid args `facts` for command `save_document`: ")) << failure;
  }
  EXPECT_EQ(test::read_file(doc), before);
  // Creating the repository and the document leaves four commits. A save that got through would
  // make it five.
  EXPECT_EQ(git({"rev-list", "--count", "HEAD"}), "4");
}

TEST_F(LifecycleCommands, WithoutIdentityNothingIsCreatedOrSavedButAbandoningWorks) {
  create_repository();
  ASSERT_TRUE(new_document("Policy").contains("ok"));
  const std::string head = git({"rev-parse", "HEAD"});

  // Another device: its key is not in the roster.
  ASSERT_TRUE(save_config(context.config_folder, AppConfig{.device_public_key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB"
                                                                               "7Q1l0ZzNn2o0kQq4p3ZbK0mE8zYg7n6Xw0jv2c1aQp"}));
  EXPECT_EQ(new_document("Second"), json({{"error", "no_identity"}}));
  EXPECT_EQ(save(repo_path() / "POL-001.md", "x"), json({{"error", "no_identity"}}));
  // The second way of having no identity: a configuration without any device key. It gives the
  // same error.
  ASSERT_TRUE(save_config(context.config_folder, AppConfig{}));
  EXPECT_EQ(new_document("Second"), json({{"error", "no_identity"}}));
  // The refused requests must have added no commit, and the branch list below shows that they
  // added no draft either.
  EXPECT_EQ(git({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git({"branch", "--list", "--format=%(refname:short)", "wip/*"}), "wip/POL-001");

  // POL-002 was refused above and has no branch, so there is nothing to abandon.
  EXPECT_EQ(call("abandon_draft", {{"repoPath", repo_path().string()}, {"docId", "POL-002"}}),
            json({{"error", "git_failed"}}));
  // Succeeds with no device key configured: dropping a draft removes a branch and needs no signed
  // commit.
  EXPECT_EQ(call("abandon_draft", {{"repoPath", repo_path().string()}, {"docId", "POL-001"}}),
            json({{"ok", nullptr}}));
  EXPECT_EQ(git({"branch", "--list", "wip/*"}), "");
  // The abandoned draft was checked out, and git does not delete the branch one stands on, so the
  // command has to switch to main.
  EXPECT_EQ(git({"symbolic-ref", "--short", "HEAD"}), "main");
}

TEST_F(LifecycleCommands, SavingOutsideADraftIsNotADraft) {
  create_repository();
  // Written by hand while main is checked out, so the file exists but no draft branch belongs to
  // it.
  test::write_file(repo_path() / "POL-001.md", "---\ndoc_id: POL-001\n---\nx\n");
  EXPECT_EQ(save(repo_path() / "POL-001.md", "y\n"), json({{"error", "not_a_draft"}}));
  // The refusal must come before the file is touched: it still holds "x", not "y".
  EXPECT_EQ(test::read_file(repo_path() / "POL-001.md"), "---\ndoc_id: POL-001\n---\nx\n");
}

TEST_F(LifecycleCommands, OpenRepositoryAnswersDocumentsDraftsAndBranchAndRemembersThePath) {
  create_repository();
  ASSERT_TRUE(new_document("Audit plan", {{"docType", "REC"},
                                          {"facts", {{"relates_to", {"REC-000"}}, {"auditor", "Ida"}}}})
                  .contains("ok"));
  fs::create_directories(repo_path() / "sub");
  const std::string subfolder = (repo_path() / "sub").string();

  // A folder inside the repository is enough; the repository around it is found from there.
  json status = ok("open_repository", {{"path", subfolder}});
  // Both sides are json objects, which sort their keys, so this compares the content and not the
  // order of the keys in the answer.
  EXPECT_EQ(status.dump(),
            json::parse(R"({"documents":[],"drafts":[{"doc_id":"REC-001","title":"Audit plan","branch":"wip/REC-001",
              "addresses":[],"relates_to":["REC-000"],"audit_scope":null,"audit_date":null,"auditor":"Ida","due":null,
              "remote":false,"author":"Ann Admin"}],"current_branch":"wip/REC-001"})").dump());
  // The path is remembered as it was given, not as the root of the repository that was found.
  EXPECT_EQ(load_config(context.config_folder).repo_path, subfolder);

  // The key order of the answer is fixed: compare the text itself.
  const std::string raw = drive_request(*dispatcher, json{{"cmd", "open_repository"},
                                                          {"args", {{"path", repo_path().string()}}}}.dump());
  EXPECT_NE(raw.find("{\"ok\":{\"documents\":[],\"drafts\":[{\"doc_id\":\"REC-001\",\"title\":\"Audit plan\","
                     "\"branch\":\"wip/REC-001\",\"addresses\":[],\"relates_to\":[\"REC-000\"],\"audit_scope\":null,"),
            std::string::npos)
      << raw;

  // With a detached HEAD no branch is checked out, and the answer then gives null as the current
  // branch.
  git({"checkout", "-q", "--detach"});
  EXPECT_EQ(ok("open_repository", {{"path", repo_path().string()}})["current_branch"], nullptr);

  TempDir elsewhere;
  EXPECT_EQ(error("open_repository", {{"path", elsewhere.path().string()}}), "not_in_git_repo");
  // The failed call must not replace the remembered path. It is still the one from the last call
  // that succeeded, just above.
  EXPECT_EQ(load_config(context.config_folder).repo_path, repo_path().string());
}

TEST_F(LifecycleCommands, NextDocIdCountsTheWorkingFolderAndLocalDrafts) {
  create_repository();
  // Asking for a number reserves nothing: the next id moves on to POL-002 only once POL-001 has
  // been created.
  EXPECT_EQ(ok("next_doc_id", {{"path", repo_path().string()}, {"docType", "POL"}}), "POL-001");
  ASSERT_TRUE(new_document("Policy").contains("ok"));
  EXPECT_EQ(ok("next_doc_id", {{"path", repo_path().string()}, {"docType", "POL"}}), "POL-002");
  // Numbers are counted separately for each type, so the existing policy does not affect SPEC.
  EXPECT_EQ(ok("next_doc_id", {{"path", repo_path().string()}, {"docType", "SPEC"}}), "SPEC-001");
  // The type becomes part of a file name, so text that would lead out of the folder is refused.
  EXPECT_EQ(error("next_doc_id", {{"path", repo_path().string()}, {"docType", "../x"}}), "invalid_path");
  // One rule with new_document: no id is offered that creating the document would refuse.
  for (const char* type : {"pol", "Pol"}) {
    EXPECT_EQ(error("next_doc_id", {{"path", repo_path().string()}, {"docType", type}}), "invalid_path") << type;
    EXPECT_EQ(new_document("X", {{"docType", type}}), json({{"error", "invalid_path"}})) << type;
  }
  TempDir elsewhere;
  EXPECT_EQ(error("next_doc_id", {{"path", elsewhere.path().string()}, {"docType", "POL"}}), "not_in_git_repo");
}

// --- end to end through the headless driver ------------------------------------------------


TEST(LifecycleThroughTarvoInvoke, CreateSaveListAndAbandonDrafts) {
  // Stops here with a clear message if the program was not built, since the answers read below
  // would not exist.
  ASSERT_TRUE(fs::exists(invoke_program())) << "tarvo-invoke is not built: " << invoke_program();
  TempDir config_dir;
  TempDir folder;
  const fs::path repo = folder.path() / "qms";
  const std::string path = repo.string();
  const json create_policy = {{"cmd", "new_document"},
                              {"args", {{"path", path}, {"docType", "POL"}, {"title", "Quality policy"},
                                        {"created", "2024-03-01"}, {"locale", "en"}}}};
  // A copy of the first request with a new title and an added template; the other arguments stay
  // the same.
  json from_template = create_policy;
  from_template["args"]["title"] = "Quality objectives";
  from_template["args"]["template"] = "quality-objectives";
  // The path is fixed to POL-002 because the document made from the template is the second policy
  // and gets that number.
  const auto save = [&](const std::string& body) {
    return json{{"cmd", "save_document"},
                {"args", {{"repoPath", path}, {"docPath", (repo / "POL-002.md").string()}, {"body", body},
                          {"addresses", {"6.2"}}, {"process", "Management"}}}};
  };

  // The answers are read by position: first[0] belongs to the creation of the repository and
  // first[5] to the overview. Moving a request moves the indexes used below.
  const std::vector<json> first = invoke(
      config_dir.path(),
      {{{"cmd", "create_repository"}, {"args", {{"path", path}, {"companyName", "Kelbrin"}, {"yourName", "Ann Admin"}}}},
       create_policy, from_template, save("# Objectives\n\nOne.\n"), save("# Objectives\n\nTwo.\n"),
       {{"cmd", "open_repository"}, {"args", {{"path", path}}}}});
  ASSERT_TRUE(first[0].contains("ok")) << first[0].dump();
  const std::string public_key = first[0]["ok"].value("public_key", "");
  EXPECT_EQ(first[1], json({{"ok", {{"doc_id", "POL-001"}, {"path", (repo / "POL-001.md").string()},
                                    {"branch", "wip/POL-001"}}}}));
  EXPECT_EQ(first[2], json({{"ok", {{"doc_id", "POL-002"}, {"path", (repo / "POL-002.md").string()},
                                    {"branch", "wip/POL-002"}}}}));
  EXPECT_EQ(first[3], json({{"ok", nullptr}}));
  EXPECT_EQ(first[4], json({{"ok", nullptr}}));
  const json& status = first[5]["ok"];
  // The document created last stays checked out, and the two saves went to it.
  EXPECT_EQ(status["current_branch"], "wip/POL-002");
  // An ASSERT, because the lines below index both drafts and must not run on a shorter list.
  ASSERT_EQ(status["drafts"].size(), 2u) << first[5].dump();
  EXPECT_EQ(status["drafts"][0]["branch"], "wip/POL-001");
  EXPECT_EQ(status["drafts"][1]["title"], "Quality objectives");
  EXPECT_EQ(status["drafts"][1]["addresses"], json({"6.2"}));
  EXPECT_EQ(status["drafts"][1]["author"], "Ann Admin");

  EXPECT_EQ(git_text(repo, {"log", "-1", "--format=%s|%an", "wip/POL-001"}), "Create POL-001 (Quality policy)|Ann Admin");
  EXPECT_EQ(git_text(repo, {"log", "-3", "--format=%s|%an", "wip/POL-002"}),
            "Update POL-002|Ann Admin\nUpdate POL-002|Ann Admin\nCreate POL-002 (Quality objectives)|Ann Admin");
  // These are all four commits made on the drafts: the creation of POL-001, and the creation (~2)
  // and two saves (~1 and the tip) of POL-002.
  expect_signed_by(repo, public_key, {"wip/POL-001", "wip/POL-002", "wip/POL-002~1", "wip/POL-002~2"});

  // A second run on the same configuration folder. The draft checked out last is abandoned first,
  // then the other one.
  const std::vector<json> second = invoke(
      config_dir.path(), {{{"cmd", "abandon_draft"}, {"args", {{"repoPath", path}, {"docId", "POL-002"}}}},
                          {{"cmd", "abandon_draft"}, {"args", {{"repoPath", path}, {"docId", "POL-001"}}}},
                          {{"cmd", "open_repository"}, {"args", {{"path", path}}}}});
  EXPECT_EQ(second[0], json({{"ok", nullptr}}));
  EXPECT_EQ(second[1], json({{"ok", nullptr}}));
  EXPECT_EQ(second[2]["ok"]["drafts"], json::array());
  // With no drafts left the repository stands on main, and the git checks below confirm that no
  // branch and no changed file remains.
  EXPECT_EQ(second[2]["ok"]["current_branch"], "main");
  EXPECT_EQ(git_text(repo, {"branch", "--list", "wip/*"}), "");
  EXPECT_EQ(git_text(repo, {"status", "--porcelain"}), "");
}

}  // namespace
}  // namespace tarvo::app
