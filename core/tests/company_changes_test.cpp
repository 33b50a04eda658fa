// Company settings changes, the released-branch guard, and the settings' command forms.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "trust/chain/company_changes.hpp"
#include "trust/company/company_settings.hpp"
#include "trust/chain/create_repository.hpp"
#include "trust/company/settings_commands_support.hpp"
#include "git/branch_checks.hpp"
#include "trust/roster/roster_views.hpp"
#include "base/credential_store.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/chain/trusted_people.hpp"
#include "support/company_repo.hpp"
#include "support/signing_tools.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"
#include "base/json.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::commit_subjects;
using test::git_in;
using test::TempDir;

// A repository made by this device as the admin "Ana".
class CompanyChanges : public ::testing::Test {
 protected:
  // The members below are initialised before this body runs, so the folder, path and keyring are
  // already bound when the repository is made. Ana's device is the signer for the saves in these
  // tests.
  CompanyChanges() {
    qms.create_with_core("Acme", "Ana");
  }

  // Tests compare this count before and after a call to see whether a commit was made. The
  // subjects run from oldest to newest, so their last entry is the latest commit.
  std::size_t commits() const { return commit_subjects(repo).size(); }
  std::string file() const { return test::read_file(repo / ".tarvo-company.json"); }
  CompanySettings settings() const { return read_company_file(test::open_session(repo)).value(); }
  // Passing no section gives the general commit subject. The save has to happen on the released
  // branch, so tests call it before they switch away. A failed ASSERT ends this helper and marks
  // the test as failed, but does not leave the calling test.
  void save(const CompanySettings& s) { ASSERT_TRUE(commit_company_settings(test::open_session(repo), s, std::nullopt, keyring)); }

  // This member must stay first: the next three take their values from it, and members are
  // initialised in the order they are declared.
  test::TestRepo qms{test::TestRepo::Unmade{}};
  const TempDir& dir = qms.folder();
  fs::path repo = qms.path();
  DeviceKeyring& keyring = qms.keyring();
};

TEST(CompanyCommitMessage, SectionWordsAreMatchedExactly) {
  // A word that differs in case or has a blank in front falls back to the general subject, as do
  // an empty word and none at all. So does accounts, although it is a part of the settings.
  const std::vector<std::pair<std::optional<std::string_view>, std::string>> cases = {
      {"policy", "Update review policy"},
      {"domains", "Update company email domains"},
      {"identity", "Update company master data"},
      {"processes", "Update QMS processes"},
      {"exclusions", "Update clause applicability"},
      {"Policy", "Update company settings"},
      {" policy", "Update company settings"},
      {"accounts", "Update company settings"},
      {"", "Update company settings"},
      {std::nullopt, "Update company settings"},
  };
  for (const auto& [section, message] : cases) EXPECT_EQ(company_commit_message(section), message);
}

TEST_F(CompanyChanges, SaveReplacesTheFileWholeAndCommitsOnlyChanges) {
  CompanySettings s = settings();
  // The quotes and the tab need escaping in JSON and the umlaut is more than one byte, so the byte
  // comparison further down covers the writer and the reload covers the reader.
  s.city = "Zürich \"Nord\"\t";
  s.domains = {Domain{"acme.example", std::nullopt, std::nullopt}};
  s.accounts = AccountsBinding{"c-1", "https://accounts.example"};
  // The section word chooses the subject and nothing else: city, domains and binding are saved
  // although the word says policy.
  ASSERT_TRUE(commit_company_settings(test::open_session(repo), s, "policy", keyring).has_value());
  EXPECT_EQ(commit_subjects(repo).back(), "Update review policy");
  EXPECT_EQ(test::commit_author(repo), "Ana <no-reply@tarvo.invalid>");
  EXPECT_EQ(git_in(repo, {"show", "--format=", "--name-only", "HEAD"}), ".tarvo-company.json\n");
  EXPECT_EQ(file(), company_settings_json(s));
  EXPECT_EQ(load_company_settings(test::open_session(repo)).value(), s);
  // The accepted signers are built from the repository's own roster, so this also shows that the
  // commit was signed with a key the roster knows.
  EXPECT_TRUE(test::git_verify_commit(repo, "HEAD", test::allowed_signers_from_roster(repo, dir.path())));

  // The same record again: the same bytes, no commit, success.
  const std::size_t before = commits();
  // A different section word does not force a commit; what counts is whether the file's bytes
  // change.
  ASSERT_TRUE(commit_company_settings(test::open_session(repo), s, "identity", keyring).has_value());
  EXPECT_EQ(commits(), before);

  // A record without binding and domains drops them.
  ASSERT_TRUE(commit_company_settings(test::open_session(repo), default_company_settings(), std::nullopt, keyring).has_value());
  EXPECT_EQ(commit_subjects(repo).back(), "Update company settings");
  EXPECT_EQ(settings(), default_company_settings());
}

TEST_F(CompanyChanges, OffTheReleasedBranchNothingIsWritten) {
  const std::string before = file();
  CompanySettings s = settings();
  s.name = "Changed";
  s.exclusions = {Exclusion{"8.3", "x", std::nullopt, std::nullopt}};
  s.domains = {Domain{"acme.example", std::nullopt, std::nullopt}};
  // The saved exclusion and domain give the calls below something to change. Without them,
  // removing 8.3 or storing a token would find no entry and succeed without reaching the branch
  // rule.
  save(s);
  const std::string saved = file();

  git_in(repo, {"checkout", "-q", "-b", "wip/POL-001"});
  EXPECT_EQ(commit_company_settings(test::open_session(repo), default_company_settings(), "policy", keyring).error().code,
            CoreErrorCode::not_on_released_branch);
  EXPECT_EQ(add_clause_exclusion(test::open_session(repo), "7.1", "j", "2025-01-01", keyring).error().code,
            CoreErrorCode::not_on_released_branch);
  EXPECT_EQ(remove_clause_exclusion(test::open_session(repo), "8.3", keyring).error().code, CoreErrorCode::not_on_released_branch);
  EXPECT_EQ(store_domain_token(test::open_session(repo), "acme.example", "t", keyring).error().code, CoreErrorCode::not_on_released_branch);
  EXPECT_EQ(mark_domain_verified(test::open_session(repo), "acme.example", "2025-01-01", keyring).error().code,
            CoreErrorCode::not_on_released_branch);
  EXPECT_EQ(file(), saved);
  // A clause without exclusion and an unlisted domain need no branch.
  EXPECT_TRUE(remove_clause_exclusion(test::open_session(repo), "9.9", keyring).has_value());
  EXPECT_TRUE(store_domain_token(test::open_session(repo), "other.example", "t", keyring).has_value());

  // A broken working file is reported before the branch rule.
  test::write_file(repo / ".tarvo-company.json", "{");
  // The order inside the call shows here: the file is read and parsed first, then the branch is
  // checked. On this wip branch the reverse order would answer not_on_released_branch.
  EXPECT_EQ(add_clause_exclusion(test::open_session(repo), "7.1", "j", "2025-01-01", keyring).error().code, CoreErrorCode::release_invalid);
  // Guards the test itself: if the save had changed nothing, finding the file equal to the saved
  // text would prove little.
  EXPECT_NE(before, saved);
}

TEST_F(CompanyChanges, SetExclusionLeavesOneNewestEntryPerClause) {
  CompanySettings s = settings();
  // Two entries carry exactly 8.3 and one carries it with a trailing blank. Setting 8.3 must drop
  // the first two, keep the spaced one and append the new entry at the end: 4 - 2 + 1 = 3.
  s.exclusions = {Exclusion{"8.3", "old", "X", "2024-01-01"}, Exclusion{"7.1.5", "tools", std::nullopt, std::nullopt},
                  Exclusion{"8.3", "older", std::nullopt, std::nullopt}, Exclusion{"8.3 ", "spaced", {}, {}}};
  save(s);
  const std::size_t before = commits();
  // The decider is not passed in: Ana comes from the signing device's roster entry, and the date
  // is stored as the caller gave it.
  ASSERT_TRUE(add_clause_exclusion(test::open_session(repo), "8.3", "no design work", "2025-02-03", keyring).has_value());
  EXPECT_EQ(commits(), before + 1);
  EXPECT_EQ(commit_subjects(repo).back(), "Update clause applicability");
  EXPECT_EQ(settings().exclusions,
            (std::vector<Exclusion>{Exclusion{"7.1.5", "tools", {}, {}}, Exclusion{"8.3 ", "spaced", {}, {}},
                                    Exclusion{"8.3", "no design work", "Ana", "2025-02-03"}}));

  // Empty texts are stored as given.
  ASSERT_TRUE(add_clause_exclusion(test::open_session(repo), "", "", "", keyring).has_value());
  EXPECT_EQ(settings().exclusions.back(), (Exclusion{"", "", "Ana", ""}));

  // Clearing is exact and takes every entry of the clause in one commit.
  const std::size_t cleared_before = commits();
  // 7.1 is a prefix of the stored 7.1.5 but not equal to it, so nothing is removed and no commit
  // is made.
  ASSERT_TRUE(remove_clause_exclusion(test::open_session(repo), "7.1", keyring).has_value());
  EXPECT_EQ(commits(), cleared_before);
  // The blank is part of the clause, so this removes the spaced entry and leaves the newer 8.3
  // alone: four entries become three.
  ASSERT_TRUE(remove_clause_exclusion(test::open_session(repo), "8.3 ", keyring).has_value());
  EXPECT_EQ(commits(), cleared_before + 1);
  EXPECT_EQ(settings().exclusions.size(), 3u);
}

TEST(CompanyChangesWithoutRoster, TheProductNameDecidesAndAuthors) {
  test::GitRepo repo;
  repo.commit_file("README.md", "x");
  MemoryCredentialStore store;
  DeviceKeyring keyring(store);
  // The repository has no settings file yet, so the change starts from an empty list and creates
  // the file. With no roster to name a person, decided_by stays empty while the commit and
  // comments are authored under the product name.
  ASSERT_TRUE(add_clause_exclusion(test::open_session(repo.path()), "8.3", "none", "2025-01-01", keyring).has_value());
  EXPECT_EQ(read_company_file(test::open_session(repo.path())).value().exclusions,
            (std::vector<Exclusion>{Exclusion{"8.3", "none", std::nullopt, "2025-01-01"}}));
  EXPECT_EQ(test::commit_author(repo.path()), "tarvo <no-reply@tarvo.invalid>");
  EXPECT_EQ(comment_author_name(test::open_session(repo.path()), keyring).value(), "tarvo");

  test::ProbeCredentialStore refusing;
  // A key store that cannot be read is different from one without a key. The first must be
  // reported, since falling back to the product name would record a known person's change under
  // the wrong author.
  refusing.refuse_reads = true;
  DeviceKeyring broken(refusing);
  EXPECT_EQ(comment_author_name(test::open_session(repo.path()), broken).error().code, CoreErrorCode::key_storage_failed);
  EXPECT_EQ(commit_company_settings(test::open_session(repo.path()), default_company_settings(), std::nullopt, broken).error().code,
            CoreErrorCode::key_storage_failed);
  // The failed commit left the file as it was: the one exclusion from above is still there,
  // although the refused record had none.
  EXPECT_EQ(read_company_file(test::open_session(repo.path())).value().exclusions.size(), 1u);
}

TEST_F(CompanyChanges, DomainTokensAndVerification) {
  CompanySettings s = settings();
  // The second entry differs from the first in case and the third repeats it exactly. The checks
  // below show that a token goes to the first exact match, while the case variant and the later
  // duplicate keep their values.
  s.domains = {Domain{"acme.example", std::nullopt, std::nullopt}, Domain{"ACME.example", std::nullopt, std::nullopt},
               Domain{"acme.example", std::nullopt, "second"}};
  save(s);

  ASSERT_TRUE(store_domain_token(test::open_session(repo), "acme.example", "t1", keyring).has_value());
  EXPECT_EQ(commit_subjects(repo).back(), "Update company email domains");
  EXPECT_EQ(settings().domains[0], (Domain{"acme.example", std::nullopt, "t1"}));
  EXPECT_EQ(settings().domains[1], s.domains[1]);
  EXPECT_EQ(settings().domains[2], s.domains[2]);

  ASSERT_TRUE(mark_domain_verified(test::open_session(repo), "acme.example", "2025-03-01", keyring).has_value());
  // Verifying sets the date and clears the token, as the token has then served its purpose.
  EXPECT_EQ(settings().domains[0], (Domain{"acme.example", "2025-03-01", std::nullopt}));
  // A new token leaves the earlier date in place, so a domain stays verified while it is being
  // checked again. The next verification replaces the date and clears the token once more.
  ASSERT_TRUE(store_domain_token(test::open_session(repo), "acme.example", "t2", keyring).has_value());
  EXPECT_EQ(settings().domains[0], (Domain{"acme.example", "2025-03-01", "t2"}));
  ASSERT_TRUE(mark_domain_verified(test::open_session(repo), "acme.example", "2025-04-01", keyring).has_value());
  EXPECT_EQ(settings().domains[0], (Domain{"acme.example", "2025-04-01", std::nullopt}));

  const std::size_t before = commits();
  // Neither spelling equals a listed domain, one by case and one by a trailing blank. Both calls
  // succeed without a commit, so success does not mean that an entry was changed.
  ASSERT_TRUE(store_domain_token(test::open_session(repo), "Acme.example", "t3", keyring).has_value());
  ASSERT_TRUE(mark_domain_verified(test::open_session(repo), "acme.example ", "2025-05-01", keyring).has_value());
  EXPECT_EQ(commits(), before);
}

TEST(DomainToken, RandomHexAndNeverAFixedOne) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const std::string token = new_domain_token().value();
    // Sixteen random bytes written as two hex digits each give 32 characters.
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 8u);

  // A fixed byte source makes the text predictable: 17 is 0x11, so byte 1 gives 11, byte 10 gives
  // aa and byte 15 gives 255, which is ff. It also pins two digits per byte, as byte 0 must appear
  // as 00.
  auto counting = [](std::span<unsigned char> out) -> Result<void> {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(i * 17);
    return {};
  };
  EXPECT_EQ(new_domain_token(counting).value(), "00112233445566778899aabbccddeeff");
  // The source writes one byte and then fails. The error must be passed on, and the partly filled
  // buffer must not become a token.
  auto failing = [](std::span<unsigned char> out) -> Result<void> {
    out[0] = 1;
    return fail(CoreErrorCode::read_failed, "no entropy");
  };
  EXPECT_EQ(new_domain_token(failing).error().code, CoreErrorCode::read_failed);
  EXPECT_EQ(domain_verification_text("abc"), "tarvo-domain-verification=abc");
}

TEST(DomainToken, TxtRecordMatching) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string expected = "tarvo-domain-verification=" + token;
  // Quotes and blanks around the record are stripped in several layers, including the no-break
  // space and the em space. What remains must match exactly: a capital letter, an added dot, a
  // letter in front, a blank after the equals sign or a missing first digit each makes it fail.
  const std::vector<std::pair<std::string, bool>> cases = {
      {expected, true},
      {"\"" + expected + "\"", true},
      {"\"\"" + expected + "\"\"", true},
      {"  \" " + expected + " \"\t", true},
      {"\u00a0" + expected + "\u2003", true},
      {"Tarvo-domain-verification=" + token, false},
      {expected + ".", false},
      {"x" + expected, false},
      {"tarvo-domain-verification= " + token, false},
      {"tarvo-domain-verification=" + token.substr(1), false},
  };
  for (const auto& [text, match] : cases) {
    EXPECT_EQ(txt_records_match_token(std::vector<std::string>{text}, token), match) << text;
  }
  EXPECT_FALSE(txt_records_match_token(std::vector<std::string>{}, token));
  // One matching record among several is enough, since a domain usually publishes other TXT
  // records as well.
  EXPECT_TRUE(txt_records_match_token(std::vector<std::string>{"v=spf1 -all", "\"" + expected + "\""}, token));
}

TEST(EnsureOnMainBranch, OnlyMainOrMaster) {
  TempDir outside;
  EXPECT_EQ(ensure_on_main_branch(test::open_session(outside.path())).error().code, CoreErrorCode::not_in_git_repo);

  test::GitRepo repo;
  // A repository without commits is found but has no released state yet, so the code differs from
  // the one for a folder outside any repository.
  EXPECT_EQ(ensure_on_main_branch(test::open_session(repo.path())).error().code, CoreErrorCode::not_on_released_branch);  // unborn
  repo.commit_file("a.md", "a");
  EXPECT_TRUE(ensure_on_main_branch(test::open_session(repo.path())).has_value());
  // The starting path may be a file inside the repository, not just a folder.
  EXPECT_TRUE(ensure_on_main_branch(test::open_session(repo.path() / "a.md")).has_value());
  repo.git({"branch", "-m", "master"});
  EXPECT_TRUE(ensure_on_main_branch(test::open_session(repo.path())).has_value());
  // The first name merely begins with main and the second differs in case, so the comparison has
  // to be on the whole name and exact.
  for (const char* branch : {"mainline", "Main", "wip/POL-001"}) {
    repo.git({"checkout", "-q", "-b", branch});
    EXPECT_EQ(ensure_on_main_branch(test::open_session(repo.path())).error().code, CoreErrorCode::not_on_released_branch) << branch;
  }
  // The commit is the very tip of master, yet HEAD names no branch. The check is about the branch,
  // as a commit made here would not move master.
  repo.git({"checkout", "-q", "--detach", "master"});
  EXPECT_EQ(ensure_on_main_branch(test::open_session(repo.path())).error().code, CoreErrorCode::not_on_released_branch);
}

// --- The command forms ------------------------------------------------------------------

Result<CompanySettings> from_arg(const std::string& json) {
  // The text is parsed before the call, so each case must be well-formed JSON. What the tests then
  // see refused is refused for its shape, not for its syntax.
  return deserialize_company_settings_arg(Json::parse(json));
}

TEST(CompanySettingsArgument, CompactAnswerWithoutBinding) {
  CompanySettings s = default_company_settings();
  // Pins the key order and the absence of spaces. Without a binding the accounts key is left out
  // altogether, unlike the optional values inside an entry, which are written as null.
  EXPECT_EQ(serialize_company_settings(s).value(),
            "{\"schema\":1,\"name\":\"\",\"street\":\"\",\"postal_code\":\"\",\"city\":\"\",\"country\":\"\","
            "\"email\":\"\",\"phone\":\"\",\"vat_id\":\"\",\"domains\":[],\"review_policy\":{"
            "\"default_cadence_months\":12,\"required_approver_role\":\"approver\",\"required_approver_count\":1,"
            "\"management_review_cadence_months\":12,\"audit_cycle_months\":12},\"exclusions\":[],\"processes\":[]}");
  s.name = "A \"B\"\\\n\x01é";
  s.domains = {Domain{"d", std::nullopt, "t"}};
  s.exclusions = {Exclusion{"8.3", "", std::nullopt, "2025-01-01"}};
  s.processes = {ProcessEntry{"Sales", "core"}};
  s.accounts = AccountsBinding{"c", "https://a"};
  const std::string text = serialize_company_settings(s).value();
  EXPECT_NE(text.find("\"name\":\"A \\\"B\\\"\\\\\\n\\u0001é\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"domains\":[{\"domain\":\"d\",\"verified_at\":null,\"token\":\"t\"}]"), std::string::npos);
  EXPECT_NE(text.find("{\"clause\":\"8.3\",\"justification\":\"\",\"decided_by\":null,\"decided_at\":\"2025-01-01\"}"),
            std::string::npos);
  EXPECT_TRUE(
      text.ends_with(",\"processes\":[{\"name\":\"Sales\",\"kind\":\"core\"}],\"accounts\":{\"company_id\":\"c\","
                     "\"api_base\":\"https://a\"}}"))
      << text;
  // Reading the text back must give an equal record, so nulls, escapes and the binding all survive
  // the round trip.
  EXPECT_EQ(from_arg(text).value(), s);
}

TEST(CompanySettingsArgument, AcceptedForms) {
  EXPECT_EQ(from_arg("{}").value(), default_company_settings());
  // A null binding counts as none. Keys are matched by exact case, so Name is just another unknown
  // key and is ignored like extra, and the name stays empty.
  EXPECT_EQ(from_arg(R"({"accounts": null, "Name": "x", "extra": [1]})").value(), default_company_settings());

  // Missing parts are filled in: a process given as plain text gets the kind core, an exclusion
  // gets an empty justification, and the two absent month values become 12. Given values are kept
  // as they are, including the count 0, the blanks around Ops and the second Sales.
  auto s = from_arg(R"({"domains": [{"domain": "a"}, {"domain": "b", "verified_at": null, "token": null}],
                        "exclusions": [{"clause": "8.3"}],
                        "processes": ["Sales", {"name": "HR", "kind": "support"}, {"name": " Ops "}, "Sales"],
                        "review_policy": {"default_cadence_months": 24, "required_approver_role": "admin",
                                          "required_approver_count": 0},
                        "schema": 4294967295})")
               .value();
  EXPECT_EQ(s.domains, (std::vector<Domain>{{"a", {}, {}}, {"b", {}, {}}}));
  EXPECT_EQ(s.exclusions, (std::vector<Exclusion>{{"8.3", "", {}, {}}}));
  EXPECT_EQ(s.processes,
            (std::vector<ProcessEntry>{{"Sales", "core"}, {"HR", "support"}, {" Ops ", "core"}, {"Sales", "core"}}));
  EXPECT_EQ(s.review_policy, (ReviewPolicy{24, "admin", 0, 12, 12}));
  // This is 2^32 - 1, the largest value that fits in 32 bits; the refused forms below include the
  // number one above it.
  EXPECT_EQ(s.schema, 4294967295u);
}

TEST(CompanySettingsArgument, RefusedForms) {
  const std::string name_or_entry = "data did not match any variant of untagged enum NameOrEntry";
  // An empty second text means that the wording is left open. Several cases have an accepted
  // neighbour: a missing phone is filled in but null is refused, and the approver count must be
  // given while some month values may be absent. Whole numbers written as 1.0 or 1e1 are refused
  // because of their form, not their value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", ""},
      {"[]", ""},
      {"\"x\"", ""},
      {R"({"schema": 1.0})", ""},
      {R"({"schema": -1})", ""},
      {R"({"schema": "1"})", ""},
      {R"({"schema": 4294967296})", ""},
      {R"({"phone": null})", ""},
      {R"({"domains": null})", ""},
      {R"({"domains": [{"verified_at": "2025-01-01"}]})", ""},
      {R"({"review_policy": null})", ""},
      {R"({"review_policy": {"default_cadence_months": 12, "required_approver_role": "approver"}})", ""},
      {R"({"review_policy": {"default_cadence_months": 1e1, "required_approver_role": "a",
           "required_approver_count": 1}})",
       ""},
      {R"({"exclusions": [{"clause": "8.3", "justification": null}]})", ""},
      {R"({"accounts": {"company_id": "c"}})", ""},
      {R"({"processes": [42]})", name_or_entry},
      {R"({"processes": [null]})", name_or_entry},
      {R"({"processes": [{"kind": "core"}]})", name_or_entry},
      {R"({"processes": [{"name": "HR", "kind": null}]})", name_or_entry},
      {R"({"processes": "Sales"})", ""},
  };
  for (const auto& [json, message] : cases) {
    auto result = from_arg(json);
    ASSERT_FALSE(result.has_value()) << json;
    EXPECT_EQ(result.error().code, CoreErrorCode::release_invalid);
    if (!message.empty()) {
      EXPECT_EQ(result.error().detail, message) << json;
    }
    // Even where the wording is open, the error must say something, so a caller can show the
    // detail as it is.
    EXPECT_FALSE(result.error().detail.empty()) << json;
  }
}

}  // namespace
}  // namespace tarvo::core
