/*
 * Pins down how company settings are parsed from JSON text, written back, and located in a git
 * repository. The parsing and writing tests work on strings alone and tie the two directions
 * together: what company_settings_json writes, parse_company_settings must read back as an equal
 * value. The file tests build a fresh repository, put different settings on a branch and in the
 * working folder, and tell from the returned name which copy was used. load_company_settings
 * prefers the released copy on main, or on master when main does not exist, while
 * read_company_file and write_company_file deal with the working folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "trust/company/company_settings.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

using test::GitRepo;
using test::TempDir;
namespace fs = std::filesystem;

// The exact bytes expected for default settings: two-space indent, this key order, no newline at
// the end, and no "accounts" key because the default has no binding.
constexpr const char* kDefaultsFile =
    "{\n"
    "  \"schema\": 1,\n"
    "  \"name\": \"\",\n"
    "  \"street\": \"\",\n"
    "  \"postal_code\": \"\",\n"
    "  \"city\": \"\",\n"
    "  \"country\": \"\",\n"
    "  \"email\": \"\",\n"
    "  \"phone\": \"\",\n"
    "  \"vat_id\": \"\",\n"
    "  \"domains\": [],\n"
    "  \"review_policy\": {\n"
    "    \"default_cadence_months\": 12,\n"
    "    \"required_approver_role\": \"approver\",\n"
    "    \"required_approver_count\": 1,\n"
    "    \"management_review_cadence_months\": 12,\n"
    "    \"audit_cycle_months\": 12\n"
    "  },\n"
    "  \"exclusions\": [],\n"
    "  \"processes\": []\n"
    "}";


// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// After a failure the caller gets default settings and carries on, so later mismatches in the same
// test may only follow from this one.
CompanySettings parse_ok(const std::string& text) {
  auto settings = parse_company_settings(text);
  EXPECT_TRUE(settings.has_value()) << text << " : " << (settings ? "" : settings.error().detail);
  return settings.value_or(CompanySettings{});
}

TEST(CompanySettingsRead, DefaultsFromEmptyObjectAndExactDefaultFile) {
  const CompanySettings defaults = default_company_settings();
  EXPECT_EQ(defaults.schema, 1u);
  // Positional order: default cadence in months, approver role, approver count, then the
  // management review and audit periods.
  EXPECT_EQ(defaults.review_policy, (ReviewPolicy{12, "approver", 1, 12, 12}));
  EXPECT_FALSE(defaults.accounts.has_value());
  EXPECT_EQ(default_process_kind(), "core");

  // Whitespace around the object is accepted, and with no key given each field takes its default.
  EXPECT_EQ(parse_ok(" \t\r\n{}\n "), defaults);
  EXPECT_EQ(company_settings_json(defaults), kDefaultsFile);
  // Checks the constant itself against Python's layout, so the comparison above cannot agree on a
  // wrong format.
  EXPECT_EQ(test::python_json_pretty(kDefaultsFile), kDefaultsFile);
}

TEST(CompanySettingsRead, InvalidTexts) {
  // Each text has a single kind of fault: a byte order mark or trailing text, a wrong type or a
  // null where none is allowed, a missing required key, or a known key given twice. Numbers must
  // be plain unsigned 32-bit integers, so 12.0 and 1e1 fail for their form although their values
  // are whole, and 4294967296 is one past the limit. In the last text, 0xC3 opens a two-byte UTF-8
  // sequence that 0x28 cannot continue.
  const std::vector<std::string> cases = {
      "",
      "  \n",
      "\xEF\xBB\xBF{}",
      "{} x",
      "{}{}",
      "[]",
      "null",
      R"({"name": null})",
      R"({"name": 5})",
      R"({"schema": 12.0})",
      R"({"schema": 1e1})",
      R"({"schema": -1})",
      R"({"schema": 4294967296})",
      R"({"schema": "1"})",
      R"({"domains": null})",
      R"({"domains": {}})",
      R"({"domains": [{"verified_at": "2024-01-01"}]})",
      R"({"domains": [{"domain": null}]})",
      R"({"domains": [{"domain": "a.example", "token": 7}]})",
      R"({"review_policy": null})",
      R"({"review_policy": []})",
      R"({"review_policy": {"default_cadence_months": 12, "required_approver_role": "approver"}})",
      R"({"review_policy": {"default_cadence_months": 12, "required_approver_role": "approver",)"
      R"( "required_approver_count": 1, "audit_cycle_months": null}})",
      R"({"exclusions": [{"justification": "x"}]})",
      R"({"exclusions": [{"clause": "8.3", "justification": null}]})",
      R"({"processes": [null]})",
      R"({"processes": [42]})",
      R"({"processes": [["Sales"]]})",
      R"({"processes": [{"kind": "core"}]})",
      R"({"processes": [{"name": "Sales", "kind": 1}]})",
      R"({"processes": [{"name": "Sales", "kind": null}]})",
      R"({"accounts": {"company_id": "c1"}})",
      R"({"accounts": "c1"})",
      R"({"name": "a", "name": "b"})",
      R"({"review_policy": {"default_cadence_months": 12, "default_cadence_months": 12,)"
      R"( "required_approver_role": "approver", "required_approver_count": 1}})",
      R"({"domains": [{"domain": "a", "domain": "b"}]})",
      "{\"name\": \"\xC3\x28\"}",
  };
  for (const auto& text : cases) {
    auto settings = parse_company_settings(text);
    // Ends the whole test at the first accepted text, since error() below needs a failed result;
    // the cases after it are then not tried.
    ASSERT_FALSE(settings.has_value()) << "accepted: " << text;
    EXPECT_EQ(settings.error().code, CoreErrorCode::release_invalid) << text;
  }
}

TEST(CompanySettingsRead, AcceptedFormsAndTheirValues) {
  // "Name" differs from "name" in case alone, so it is an unknown key and does not count as a
  // repeat. The schema is the largest value accepted, and the review policy lists its keys in
  // another order than the writer does.
  auto s = parse_ok(R"({"schema": 4294967295, "Name": "skipped", "extra": {"deep": [1, {"x": null}]},
      "name": "ACME", "accounts": null,
      "domains": [{"domain": "acme.example", "verified_at": null, "token": "ab"},
                  {"domain": "acme.example", "verified_at": "2024-05-01", "unknown": 1}],
      "review_policy": {"required_approver_count": 0, "required_approver_role": "admin",
                        "default_cadence_months": 24},
      "exclusions": [{"clause": "8.3", "decided_by": null}],
      "processes": ["Sales", {"name": "Purchasing"}, {"name": "HR", "kind": "support"}]})");
  EXPECT_EQ(s.schema, 4294967295u);
  EXPECT_EQ(s.name, "ACME");
  EXPECT_FALSE(s.accounts.has_value());
  ASSERT_EQ(s.domains.size(), 2u);  // repeats are read as they stand
  // A null "verified_at" here and a missing "token" in the next entry both end as nullopt.
  EXPECT_EQ(s.domains[0], (Domain{"acme.example", std::nullopt, "ab"}));
  EXPECT_EQ(s.domains[1], (Domain{"acme.example", "2024-05-01", std::nullopt}));
  // The three required keys come from the text, with zero approvers accepted; the two optional
  // periods stay at 12.
  EXPECT_EQ(s.review_policy, (ReviewPolicy{24, "admin", 0, 12, 12}));
  ASSERT_EQ(s.exclusions.size(), 1u);
  // A missing justification becomes an empty string, whereas the optional fields become nullopt.
  // An explicit null is accepted for "decided_by" but is an error for "justification".
  EXPECT_EQ(s.exclusions[0], (Exclusion{"8.3", "", std::nullopt, std::nullopt}));
  // A bare string and an object without "kind" both get the default kind, "core".
  EXPECT_EQ(s.processes, (std::vector<ProcessEntry>{{"Sales", "core"}, {"Purchasing", "core"}, {"HR", "support"}}));

  EXPECT_EQ(parse_ok(R"({"schema": 0})").schema, 0u);
}

// The object under "extra" even repeats "name", a key known at the top level: nothing inside an
// unknown value is checked for repeats.
TEST(CompanySettingsRead, AnUnknownKeyMayRepeatAtEveryLevel) {
  // Skipped like any unknown key: only a known key given twice makes the file invalid.
  auto s = parse_ok(R"({"future": 1, "future": [2], "name": "ACME",
      "extra": {"x": 1, "x": 2, "name": "a", "name": "b"},
      "domains": [{"domain": "acme.example", "note": "a", "note": "b"}],
      "review_policy": {"default_cadence_months": 6, "required_approver_role": "approver",
                        "required_approver_count": 2, "hint": 1, "hint": 2},
      "exclusions": [{"clause": "8.3", "why": 1, "why": 2}],
      "processes": [{"name": "Sales", "tag": 1, "tag": 1}],
      "accounts": {"company_id": "c1", "api_base": "https://a.example", "v": 1, "v": 2}})");
  EXPECT_EQ(s.name, "ACME");
  EXPECT_EQ(s.domains, (std::vector<Domain>{{"acme.example", std::nullopt, std::nullopt}}));
  EXPECT_EQ(s.review_policy, (ReviewPolicy{6, "approver", 2, 12, 12}));
  EXPECT_EQ(s.processes, (std::vector<ProcessEntry>{{"Sales", "core"}}));
  ASSERT_TRUE(s.accounts.has_value());
  EXPECT_EQ(s.accounts->company_id, "c1");

  // The repeated keys carry equal values, so agreement does not excuse a repeat. The last text has
  // both required account keys, which leaves the repeated "company_id" as its only fault.
  for (const char* text : {R"({"future": 1, "schema": 1, "schema": 1})",
                           R"({"exclusions": [{"clause": "8.3", "clause": "8.3"}]})",
                           R"({"processes": [{"name": "Sales", "kind": "core", "kind": "core"}]})",
                           R"({"accounts": {"company_id": "c1", "company_id": "c1", "api_base": "x"}})"}) {
    EXPECT_FALSE(parse_company_settings(text).has_value()) << text;
  }
}

TEST(CompanySettingsWrite, LayoutEqualsPythonAndRoundTrips) {
  CompanySettings s;
  s.schema = 3;
  // Mixes characters that JSON must escape (quote, backslash, tab, control characters) with ones
  // that may stand as they are, such as slash, umlauts, Japanese and 0x7f.
  s.name = "Müller \"&\" Söhne\\GmbH\t/ ÅÆ 日本 \x01\x1f\x7f";
  s.street = "Line\nbreak\r\b\f";
  s.city = "Zürich";
  s.domains = {{"müller.example", "2024-05-01", std::nullopt}, {"b.example", std::nullopt, "0123abcd"}};
  s.review_policy = {6, "reviewer", 2, 24, 36};
  s.exclusions = {{"8.3", "We do not design.", "Ana", "2024-01-02"}, {"7.1.5.2", "", std::nullopt, std::nullopt}};
  s.processes = {{"Sales", "core"}, {"IT", "support"}};
  s.accounts = AccountsBinding{"comp_1", "https://accounts.example/api"};

  const std::string text = company_settings_json(s);
  // Python's formatter must leave the text unchanged, so any difference in spacing or escaping
  // shows up here.
  EXPECT_EQ(text, test::python_json_pretty(text));
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\\u0001\\u001f\x7f"), std::string::npos);
  // An absent optional inside a domain is written as null, unlike an absent accounts binding,
  // whose key is dropped.
  EXPECT_NE(text.find("\"verified_at\": null"), std::string::npos);
  EXPECT_NE(text.find("\n  \"accounts\": {\n    \"company_id\": \"comp_1\",\n    \"api_base\": "),
            std::string::npos);
  EXPECT_EQ(parse_ok(text), s);

  // A bare process name is written back as an object; an absent binding is left out.
  auto bare = parse_ok(R"({"processes": ["Sales"], "accounts": null})");
  const std::string bare_text = company_settings_json(bare);
  EXPECT_NE(bare_text.find("\"processes\": [\n    {\n      \"name\": \"Sales\",\n      \"kind\": \"core\"\n    }\n  ]"),
            std::string::npos)
      << bare_text;
  EXPECT_EQ(bare_text.find("accounts"), std::string::npos);
}

// --- Files -----------------------------------------------------------------------------

const std::string kCommitted = R"({"name": "Committed"})";
// Differs from kCommitted only in the name, so the name that comes back shows which copy was read.
const std::string kWorking = R"({"name": "Working"})";

// Records a failure and returns "<error>" for a failed result, so callers can compare without
// reading a missing value.
std::string name_of(const Result<CompanySettings>& settings) {
  EXPECT_TRUE(settings.has_value()) << (settings ? "" : settings.error().detail);
  return settings ? settings->name : "<error>";
}

TEST(CompanySettingsFile, NoFileNoBranchGivesDefaults) {
  GitRepo repo;
  EXPECT_EQ(read_company_file(test::open_session(repo.path())).value(), default_company_settings());
  EXPECT_EQ(load_company_settings(test::open_session(repo.path())).value(), default_company_settings());

  // An unborn main falls back to the working folder.
  test::write_file(repo.path() / ".tarvo-company.json", kWorking);
  test::write_file(repo.path() / "sub" / "POL-001.md", "x");
  // The session starts from a document in a subfolder, yet the settings come from the repository's
  // root.
  EXPECT_EQ(name_of(load_company_settings(test::open_session(repo.path() / "sub" / "POL-001.md"))), "Working");
}

TEST(CompanySettingsFile, ReleasedCopyWinsOverWorkingFolder) {
  GitRepo repo;
  repo.commit_file(".tarvo-company.json", kCommitted);
  test::write_file(repo.path() / ".tarvo-company.json", kWorking);
  EXPECT_EQ(name_of(load_company_settings(test::open_session(repo.path()))), "Committed");
  EXPECT_EQ(name_of(read_company_file(test::open_session(repo.path()))), "Working");

  // Even while a draft branch is checked out, the released copy is main's.
  repo.git({"checkout", "-q", "-b", "wip/POL-001"});
  // Now both the checked-out branch and the working folder say "Working", so "Committed" can only
  // come from main itself.
  repo.commit_file(".tarvo-company.json", kWorking);
  EXPECT_EQ(name_of(load_company_settings(test::open_session(repo.path()))), "Committed");
}

TEST(CompanySettingsFile, MainWithoutFileIgnoresMaster) {
  GitRepo repo;
  repo.commit_file("README.md", "x");
  repo.git({"checkout", "-q", "-b", "master"});
  repo.commit_file(".tarvo-company.json", kCommitted);
  repo.git({"checkout", "-q", "main"});
  // Checking out main took master's tracked copy out of the working folder, so this file is the
  // only one there. The result "Working" shows that an existing main without the file leads to the
  // working folder, not to master.
  test::write_file(repo.path() / ".tarvo-company.json", kWorking);
  EXPECT_EQ(name_of(load_company_settings(test::open_session(repo.path()))), "Working");
}

TEST(CompanySettingsFile, MasterServesWhenThereIsNoMain) {
  GitRepo repo;
  repo.commit_file(".tarvo-company.json", kCommitted);
  // The rename leaves no main at all, which is the condition for master to be consulted.
  repo.git({"branch", "-m", "main", "master"});
  test::write_file(repo.path() / ".tarvo-company.json", kWorking);
  EXPECT_EQ(name_of(load_company_settings(test::open_session(repo.path()))), "Committed");
}

TEST(CompanySettingsFile, InvalidCommittedFileIsNeverReplaced) {
  GitRepo repo;
  repo.commit_file(".tarvo-company.json", "{\"name\": null}");
  test::write_file(repo.path() / ".tarvo-company.json", kWorking);
  auto loaded = load_company_settings(test::open_session(repo.path()));
  // A broken released file is an error even though a valid working copy is at hand; falling back
  // would hide the damage behind unreleased settings.
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().code, CoreErrorCode::release_invalid);

  // An empty file counts as invalid, whereas a missing one gives the defaults.
  test::write_file(repo.path() / ".tarvo-company.json", "");
  EXPECT_EQ(read_company_file(test::open_session(repo.path())).error().code, CoreErrorCode::release_invalid);
}

TEST(CompanySettingsFile, FolderInPlaceOfTheFile) {
  GitRepo repo;
  // Committing a path below the settings name makes that name a directory, which fails as
  // unreadable and is not treated as a missing file.
  repo.commit_file(".tarvo-company.json/inner", "x");
  auto read = read_company_file(test::open_session(repo.path()));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, CoreErrorCode::read_failed);

  // Committed as a tree on main: the released read falls back to the working folder.
  fs::remove_all(repo.path() / ".tarvo-company.json");
  // Main still holds the directory, and that counts as having no released file, unlike a released
  // file with invalid content, which is an error.
  test::write_file(repo.path() / ".tarvo-company.json", kWorking);
  EXPECT_EQ(name_of(load_company_settings(test::open_session(repo.path()))), "Working");
}

TEST(CompanySettingsFile, OutsideAnyRepository) {
  TempDir dir;
  EXPECT_EQ(read_company_file(test::open_session(dir.path())).error().code, CoreErrorCode::not_in_git_repo);
  // The released read looks for a branch and reports git_failed, while the working-folder read and
  // write report not_in_git_repo. Callers that tell these cases apart depend on the different
  // codes.
  EXPECT_EQ(load_company_settings(test::open_session(dir.path())).error().code, CoreErrorCode::git_failed);
  EXPECT_EQ(write_company_file(test::open_session(dir.path()), default_company_settings()).error().code,
            CoreErrorCode::not_in_git_repo);
}

TEST(CompanySettingsFile, WriteReplacesTheWorkingFileOnly) {
  GitRepo repo;
  repo.commit_file(".tarvo-company.json", kCommitted);
  CompanySettings s;
  s.name = "Tab\there \"quoted\" \\ Ærø";
  s.processes = {{"Sales", "core"}};
  fs::create_directories(repo.path() / "sub");
  // Written from a subfolder, the file must still land at the repository's root, where it is read
  // back below.
  ASSERT_TRUE(write_company_file(test::open_session(repo.path() / "sub"), s).has_value());

  const std::string bytes = test::read_file(repo.path() / ".tarvo-company.json");
  // The bytes on disk are the serialized text exactly, with no newline added.
  EXPECT_EQ(bytes, company_settings_json(s));
  EXPECT_EQ(read_company_file(test::open_session(repo.path())).value(), s);
  EXPECT_EQ(name_of(load_company_settings(test::open_session(repo.path()))), "Committed");
  // Writing commits nothing to main: the released text is unchanged until someone commits the new
  // file.
  EXPECT_EQ(repo.git({"show", "main:.tarvo-company.json"}), kCommitted);
}

}  // namespace
}  // namespace tarvo::core
