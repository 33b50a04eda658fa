// The company, signer and set-up commands through the same dispatcher and request driver as
// tarvo-invoke, judged by the git command.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "trust/company/company_settings.hpp"
#include "frame/device_config.hpp"
#include "trust/roster/roster.hpp"
#include "support/command_harness.hpp"
#include "support/company_repo.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::commit_subjects;
using test::git_in;
using test::TempDir;

// One installation: its own config folder, credential store and dispatcher.
struct Device : test::CommandHarness {
  // Reads the config file anew on each call, so it shows what the last command left on disk; empty
  // when no key is stored.
  std::optional<std::string> stored_key() const { return load_config(context.config_folder).device_public_key; }
};

// Builds the whole expected answer. Commands that return no data answer ok(nullptr), that is
// {"ok":null}.
json ok(const json& value) { return json{{"ok", value}}; }
json error(const std::string& code) { return json{{"error", code}}; }

// A repository created by the admin device "Ana".
class CompanyCommands : public ::testing::Test {
 protected:
  // Keeps the answer in created without checking it; the first test asserts it, and others compare
  // later views of the admin with it. The company name is padded on purpose.
  CompanyCommands() {
    created =
        admin.call("create_repository", {{"path", repo.string()}, {"companyName", " Acme "}, {"yourName", "Ana"}});
  }

  // Takes extra by value and adds the repository path, so the caller's object stays as it was.
  json repo_args(json extra = json::object()) {
    extra["repoPath"] = repo.string();
    return extra;
  }
  // Tests take this before and after a call to tell whether it committed. A new repository starts
  // at 3.
  std::size_t commits() const { return commit_subjects(repo).size(); }
  // The raw bytes, for checks that a refused command left the file untouched; company() gives the
  // parsed settings instead.
  std::string company_file() const { return test::read_file(repo / ".tarvo-company.json"); }
  core::CompanySettings company() const { return core::read_company_file(test::open_session(repo)).value(); }

  // dir must stay declared before repo, which is initialised from it.
  TempDir dir;
  fs::path repo = dir / "qms";
  Device admin;
  json created;
};

TEST_F(CompanyCommands, CreateRepositoryAnswersTheAdminAndRemembersTheKey) {
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const json& view = created["ok"];
  EXPECT_EQ(view["name"], "Ana");
  EXPECT_EQ(view["role"], "admin");
  EXPECT_EQ(view["assurance"], "self_asserted");
  EXPECT_TRUE(view["fingerprint"].get<std::string>().starts_with("SHA256:"));
  EXPECT_EQ(view["email"], nullptr);
  // The key in the device's config must be the one in the roster view, since that is how later
  // calls recognise the device.
  EXPECT_EQ(admin.stored_key(), view["public_key"].get<std::string>());
  // Creating a repository stores the key but does not record the repository's path in the config.
  EXPECT_EQ(load_config(admin.context.config_folder).repo_path, std::nullopt);

  // The subjects come oldest first, so back() is the newest commit in the tests below.
  EXPECT_EQ(commit_subjects(repo, "main"),
            (std::vector<std::string>{"Initialize QMS repository", "Set up signer Ana", "Set up company settings"}));
  // main~2 is the first of the three commits. It holds git's empty tree and has neither parent nor
  // signature; the two commits after it are signed and must verify against the roster.
  const std::string root = git_in(repo, {"cat-file", "commit", "main~2"});
  EXPECT_TRUE(root.starts_with("tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nauthor tarvo ")) << root;
  EXPECT_EQ(root.find("\nparent "), std::string::npos);
  EXPECT_EQ(root.find("gpgsig"), std::string::npos);
  const auto allowed = test::allowed_signers_from_roster(repo, dir.path());
  EXPECT_TRUE(test::git_verify_commit(repo, "main~1", allowed));
  EXPECT_TRUE(test::git_verify_commit(repo, "main", allowed));

  EXPECT_EQ(admin.call("my_identity", repo_args()), created);
  EXPECT_EQ(admin.call("list_signers", repo_args()), ok(json::array({view})));
  // The name was sent as " Acme " and is stored without the padding.
  EXPECT_EQ(admin.call("read_company", repo_args())["ok"]["name"], "Acme");
}

// Three targets are refused with the same code: a folder with just a hidden file, a path that is
// itself a file, and an existing repository. A refusal must leave neither a .git folder nor a
// config file behind.
TEST_F(CompanyCommands, CreateRepositoryRefusesAFolderThatHoldsAnything) {
  Device fresh;
  const fs::path full = dir / "full";
  fs::create_directory(full);
  test::write_file(full / ".hidden", "x");
  EXPECT_EQ(fresh.call("create_repository", {{"path", full.string()}, {"companyName", "A"}, {"yourName", "B"}}),
            error("folder_not_empty"));
  EXPECT_EQ(
      fresh.call("create_repository", {{"path", (full / ".hidden").string()}, {"companyName", "A"}, {"yourName", "B"}}),
      error("folder_not_empty"));
  EXPECT_EQ(fresh.call("create_repository", {{"path", repo.string()}, {"companyName", "A"}, {"yourName", "B"}}),
            error("folder_not_empty"));
  EXPECT_FALSE(fs::exists(full / ".git"));
  EXPECT_EQ(test::read_file(full / ".hidden"), "x");
  EXPECT_FALSE(fs::exists(fresh.config_dir / "config.json"));
  EXPECT_EQ(commits(), 3u);
}

TEST_F(CompanyCommands, SaveCompanyCommitsBySectionAndReplacesTheRecord) {
  json settings = admin.call("read_company", repo_args())["ok"];
  // The section only chooses the commit message. Null, an empty string and the unmatched spelling
  // "Policy" all fall back to the general message, so the match is case-sensitive.
  struct Case {
    std::optional<json> section;  // none: the key is left out
    std::string message;
  } cases[] = {
      {std::nullopt, "Update company settings"}, {json(nullptr), "Update company settings"},
      {json(""), "Update company settings"},     {json("Policy"), "Update company settings"},
      {json("policy"), "Update review policy"},  {json("processes"), "Update QMS processes"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The phone number differs on each round because saving an unchanged record makes no commit,
    // and the message check would then read an older one.
    settings["phone"] = "+41 " + std::to_string(++n);
    json args = repo_args({{"settings", settings}});
    if (c.section) args["section"] = *c.section;
    EXPECT_EQ(admin.call("save_company", args), ok(nullptr)) << args.dump();
    EXPECT_EQ(commit_subjects(repo).back(), c.message) << args.dump();
  }

  // The same record again makes no commit; an empty record drops binding and lists.
  const std::size_t before = commits();
  EXPECT_EQ(admin.call("save_company", repo_args({{"settings", settings}})), ok(nullptr));
  EXPECT_EQ(commits(), before);
  settings["accounts"] = {{"company_id", "c"}, {"api_base", "https://a"}};
  settings["domains"] = json::array({{{"domain", "acme.example"}}});
  // An entry may be a bare name or an object; "Sales" comes back as an object with kind core.
  settings["processes"] = json::array({"Sales", {{"name", "HR"}, {"kind", "support"}}});
  ASSERT_EQ(admin.call("save_company", repo_args({{"settings", settings}})), ok(nullptr));
  const json answered = admin.call("read_company", repo_args())["ok"];
  EXPECT_EQ(answered["accounts"], settings["accounts"]);
  // Fields left out of a domain are answered as null rather than omitted.
  EXPECT_EQ(answered["domains"],
            json::array({{{"domain", "acme.example"}, {"verified_at", nullptr}, {"token", nullptr}}}));
  EXPECT_EQ(answered["processes"],
            json::array({{{"name", "Sales"}, {"kind", "core"}}, {{"name", "HR"}, {"kind", "support"}}}));
  // Saving replaces the whole record instead of merging: an empty object brings back the defaults,
  // and the accounts key disappears from the answer.
  ASSERT_EQ(admin.call("save_company", repo_args({{"settings", json::object()}})), ok(nullptr));
  EXPECT_EQ(company(), core::default_company_settings());
  EXPECT_FALSE(admin.call("read_company", repo_args())["ok"].contains("accounts"));

  // A settings value that does not fit is an argument error; nothing is written.
  const std::string file = company_file();
  // The number 42 is neither a name nor an entry. The full message is compared, so its wording is
  // fixed by this test.
  json refused = admin.call("save_company", repo_args({{"settings", {{"processes", json::array({42})}}}}));
  EXPECT_EQ(refused["error"],
            "invalid args `settings` for command `save_company`: data did not match any variant of untagged enum "
            "NameOrEntry");
  // A schema written as 1.0 is refused although its value is whole, and so is null in place of the
  // settings.
  EXPECT_TRUE(admin.call("save_company", repo_args({{"settings", {{"schema", 1.0}}}})).contains("error"));
  EXPECT_TRUE(admin.call("save_company", repo_args({{"settings", nullptr}})).contains("error"));
  EXPECT_EQ(company_file(), file);
}

TEST_F(CompanyCommands, SaveCompanyTakesTheLastValueOfARepeatedKey) {
  // The front end's argument text as it comes, before any JSON library has collapsed it.
  const std::string args = R"({"repoPath":)" + json(repo.string()).dump() +
                           R"(,"settings":{"name":"First","name":"Second","review_policy":{)"
                           R"("default_cadence_months":6,"required_approver_role":"approver",)"
                           R"("required_approver_count":1,"default_cadence_months":24}}})";
  // Calls the dispatcher directly, since a json value holds a key once and could not carry the
  // repeats. The reply has arrived by the time invoke returns, and there must be exactly one.
  std::vector<Reply> replies;
  admin.dispatcher->invoke("save_company", args, [&](Reply reply) { replies.push_back(std::move(reply)); });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ok) << replies[0].body;
  // The last value wins at the top level and inside review_policy alike: "Second" over "First", 24
  // over 6.
  EXPECT_EQ(company().name, "Second");
  EXPECT_EQ(company().review_policy.default_cadence_months, 24u);
}

TEST_F(CompanyCommands, ReadCompanyWithoutAFileAnswersTheDefaults) {
  // A plain git repository with no company file in it; reading gives the default settings instead
  // of an error.
  test::GitRepo bare_qms;
  EXPECT_EQ(admin.call("read_company", {{"repoPath", bare_qms.path().string()}}),
            json::parse("{\"ok\":" + core::company_settings_json(core::default_company_settings()) + "}"));
}

TEST_F(CompanyCommands, ExclusionsAndDomainVerification) {
  EXPECT_EQ(admin.call("set_exclusion",
                       repo_args({{"clause", "8.3"}, {"justification", "old"}, {"decidedOn", "2025-01-01"}})),
            ok(nullptr));
  EXPECT_EQ(admin.call("set_exclusion",
                       repo_args({{"clause", "8.3"}, {"justification", "new"}, {"decidedOn", "2025-02-01"}})),
            ok(nullptr));
  // Setting clause 8.3 twice leaves one entry with the newer reason and date. The name "Ana" comes
  // from the device, not from the arguments.
  EXPECT_EQ(company().exclusions, (std::vector<core::Exclusion>{{"8.3", "new", "Ana", "2025-02-01"}}));
  EXPECT_EQ(commit_subjects(repo).back(), "Update clause applicability");
  std::size_t before = commits();
  // Clearing a clause that has no exclusion succeeds and makes no commit.
  EXPECT_EQ(admin.call("clear_exclusion", repo_args({{"clause", "7.1"}})), ok(nullptr));
  EXPECT_EQ(commits(), before);
  EXPECT_EQ(admin.call("clear_exclusion", repo_args({{"clause", "8.3"}})), ok(nullptr));
  EXPECT_TRUE(company().exclusions.empty());

  core::CompanySettings s = company();
  // The domain starts without a token, so the one found later must come from the command.
  s.domains = {core::Domain{"acme.example", std::nullopt, std::nullopt}};
  ASSERT_TRUE(core::write_company_file(test::open_session(repo), s));
  git_in(repo, {"commit", "-q", "-am", "domains"});
  const json first = admin.call("start_domain_verification", repo_args({{"domain", "acme.example"}}));
  const json second = admin.call("start_domain_verification", repo_args({{"domain", "acme.example"}}));
  const std::string prefix = "tarvo-domain-verification=";
  ASSERT_TRUE(first["ok"].is_string()) << first.dump();
  const std::string text = second["ok"].get<std::string>();
  EXPECT_TRUE(text.starts_with(prefix));
  // The answer is the prefix followed by 32 characters. Only those characters are stored, and a
  // second call replaces the first token.
  EXPECT_EQ(text.size(), prefix.size() + 32);
  EXPECT_NE(first, second);
  EXPECT_EQ(company().domains[0].token, text.substr(prefix.size()));
  EXPECT_EQ(commit_subjects(repo).back(), "Update company email domains");

  before = commits();
  // Domains are matched with their case, so this spelling counts as unlisted: the caller still
  // gets a text, but nothing is stored and the token of acme.example stays.
  const json unlisted = admin.call("start_domain_verification", repo_args({{"domain", "ACME.example"}}));
  EXPECT_TRUE(unlisted["ok"].get<std::string>().starts_with(prefix));
  EXPECT_EQ(commits(), before);
  EXPECT_EQ(company().domains[0].token, text.substr(prefix.size()));
}

TEST_F(CompanyCommands, SignersIdentityAndRoles) {
  Device bo;
  // A device that has not joined gets null here, not an error.
  EXPECT_EQ(bo.call("my_identity", repo_args()), ok(nullptr));
  const json joined = bo.call("setup_identity", repo_args({{"name", "Bo"}}));
  ASSERT_TRUE(joined.contains("ok")) << joined.dump();
  EXPECT_EQ(joined["ok"]["role"], "reader");
  EXPECT_EQ(bo.stored_key(), joined["ok"]["public_key"].get<std::string>());
  EXPECT_EQ(commit_subjects(repo).back(), "Set up signer Bo");

  // Set up again under another name: the stored row, no commit, the key stored again.
  std::size_t before = commits();
  // Empties the config only. The device is still recognised as Bo, so the new name "Robert" is
  // ignored and the missing key is written back.
  ASSERT_TRUE(save_config(bo.context.config_folder, AppConfig{}));
  EXPECT_EQ(bo.call("setup_identity", repo_args({{"name", "Robert"}})), joined);
  EXPECT_EQ(commits(), before);
  EXPECT_EQ(bo.stored_key(), joined["ok"]["public_key"].get<std::string>());

  const std::string bo_key = joined["ok"]["public_key"];
  // Roles are not limited to a fixed list: this one is taken as written and appears in the commit
  // subject.
  EXPECT_EQ(admin.call("set_signer_role", repo_args({{"publicKey", bo_key}, {"role", "Quality lead"}})), ok(nullptr));
  EXPECT_EQ(commit_subjects(repo).back(), "Set a signer's role to Quality lead");
  EXPECT_EQ(bo.call("my_identity", repo_args())["ok"]["role"], "Quality lead");
  before = commits();
  // A key that matches no signer is refused with its own code and makes no commit.
  EXPECT_EQ(admin.call("set_signer_role", repo_args({{"publicKey", "not a key"}, {"role", "admin"}})),
            error("role_no_signer"));
  EXPECT_EQ(commits(), before);

  const json signers = admin.call("list_signers", repo_args());
  ASSERT_EQ(signers["ok"].size(), 2u);
  // The admin comes first, then Bo, in the order they joined.
  EXPECT_EQ(signers["ok"][0], created["ok"]);
  EXPECT_EQ(signers["ok"][1]["name"], "Bo");

  // Roster and settings commits on a draft branch are refused and change nothing.
  git_in(repo, {"checkout", "-q", "-b", "wip/POL-001"});
  const std::string roster = test::read_file(repo / ".tarvo-signers.json");
  EXPECT_EQ(admin.call("set_signer_role", repo_args({{"publicKey", bo_key}, {"role", "approver"}})),
            error("not_on_released_branch"));
  EXPECT_EQ(admin.call("save_company", repo_args({{"settings", json::object()}})), error("not_on_released_branch"));
  EXPECT_EQ(test::read_file(repo / ".tarvo-signers.json"), roster);
}

TEST_F(CompanyCommands, AdministrationIsRefusedWithoutTheAdminRole) {
  Device bo;
  ASSERT_TRUE(bo.call("setup_identity", repo_args({{"name", "Bo"}})).contains("ok"));
  const std::string bo_key = *bo.stored_key();
  // The last entry has Bo asking for the admin role for his own key, which must fail like the
  // others.
  const std::vector<std::pair<std::string, json>> commands = {
      {"save_company", repo_args({{"settings", json::object()}})},
      {"set_exclusion", repo_args({{"clause", "8.3"}, {"justification", "j"}, {"decidedOn", "2025-01-01"}})},
      {"clear_exclusion", repo_args({{"clause", "8.3"}})},
      {"start_domain_verification", repo_args({{"domain", "acme.example"}})},
      {"set_signer_role", repo_args({{"publicKey", bo_key}, {"role", "admin"}})},
  };
  Device stranger;
  const std::string company = company_file();
  const std::size_t before = commits();
  // "Admin" with a capital letter grants nothing, so the role is compared exactly.
  for (const std::string role : {"reader", "approver", "Admin"}) {
    ASSERT_EQ(admin.call("set_signer_role", repo_args({{"publicKey", bo_key}, {"role", role}})), ok(nullptr));
    // Counted after the admin's role change, which is itself a commit, so the check after the
    // inner loop covers only the refused commands.
    const std::size_t with_role = commits();
    for (const auto& [command, args] : commands) {
      EXPECT_EQ(bo.call(command, args), error("cannot_manage")) << command << " as " << role;
      // The stranger never set up an identity and is turned away for that before any role is
      // considered.
      EXPECT_EQ(stranger.call(command, args), error("no_identity")) << command;
    }
    EXPECT_EQ(commits(), with_role);
  }
  EXPECT_EQ(company_file(), company);
  // The role changes did add commits, which shows that the steady counts inside the loop were not
  // due to a repository where nothing was being written.
  EXPECT_GT(commits(), before);

  // A missing argument is refused before the identity step.
  EXPECT_EQ(
      stranger.call("save_company", {{"settings", json::object()}}),
      error("invalid args `repoPath` for command `save_company`: command save_company missing required key repoPath"));
}

}  // namespace
}  // namespace tarvo::app
