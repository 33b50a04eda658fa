/*
 * Checks the signer roster from its JSON text up to the views built on it: strict parsing and
 * stable writing, the rights of roles, which copy of the file is read, updates, and lookups by
 * key. Most tests work on a temporary git repository and open a new session for each call, so
 * every call starts from what is on disk at that moment. Updates change the file in the working
 * folder, while the views read the roster of the main branch, which is why the view tests commit
 * before they look. Many update tests compare the raw file before and after, since a call with no
 * effect must not even reformat it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "trust/company/company_settings.hpp"
#include "base/credential_store.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/roster/roster.hpp"
#include "trust/roster/roster_updates.hpp"
#include "trust/roster/roster_views.hpp"
#include "trust/signing/ssh_key.hpp"
#include "trust/chain/trusted_people.hpp"
#include "support/attestation_fixtures.hpp"
#include "support/signing_tools.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace {

using test::GitRepo;
using test::TempDir;
namespace fs = std::filesystem;


// The gtest ASSERT macros cannot be used in a function that returns a value, so a failed parse is
// recorded and the test goes on with an empty roster.
Roster parse_ok(const std::string& text) {
  auto roster = parse_roster(text);
  EXPECT_TRUE(roster.has_value()) << text << " : " << (roster ? "" : roster.error().detail);
  return roster.value_or(Roster{});
}

// --- The record and the file format ----------------------------------------------------

TEST(RosterFormat, AcceptedForms) {
  // An entry may be an object with its keys in any order, or a list by position: name, role, key,
  // email, attestation, valid_from, valid_until, revoked_at. A list may stop after the key.
  // Unknown keys are skipped, and key names are case-sensitive, so "Name" does not replace "name".
  // An attestation may take either form as well, whatever the form of the entry around it.
  auto roster = parse_ok(R"( [
    {"role": "admin", "public_key": "K1", "name": "Ana", "extra": [1, {"x": null}], "Name": "skipped",
     "email": null, "attestation": null, "valid_from": "2024-01-01"},
    ["Bo", "reader", "K2"],
    ["Cy", "approver", "K3", "cy@example.com", ["p", "s"], null, "2024-12-31", "2025-01-01"],
    {"name": "Di", "role": "author", "public_key": "K4", "attestation": {"signature": "s", "payload": "p", "x": 1}}
  ] )");
  ASSERT_EQ(roster.size(), 4u);
  EXPECT_EQ(roster[0], (Signer{"Ana", "admin", "K1", std::nullopt, std::nullopt, "2024-01-01", std::nullopt, std::nullopt}));
  EXPECT_EQ(roster[1], (Signer{"Bo", "reader", "K2", {}, {}, {}, {}, {}}));
  EXPECT_EQ(roster[2], (Signer{"Cy", "approver", "K3", "cy@example.com", IdentityAttestation{"p", "s"}, std::nullopt,
                               "2024-12-31", "2025-01-01"}));
  EXPECT_EQ(roster[3].attestation, (IdentityAttestation{"p", "s"}));
  EXPECT_TRUE(parse_ok(" \r\n\t[]\n").empty());
}

TEST(RosterFormat, RefusedForms) {
  // Most cases spoil one thing in otherwise good input. Besides wrong types and missing fields
  // these are a byte order mark, text after the array, a repeated key and a byte pair that is not
  // UTF-8. By position an entry needs at least three items and takes at most eight, so the list of
  // nine is refused although its extra items are all null.
  const std::vector<std::string> cases = {
      "",
      " \n ",
      "{}",
      "[] x",
      "[][]",
      "\xEF\xBB\xBF[]",
      "[null]",
      "[\"Ana\"]",
      R"([{"role": "admin", "public_key": "K"}])",
      R"([{"name": null, "role": "admin", "public_key": "K"}])",
      R"([{"name": "Ana", "role": 4, "public_key": "K"}])",
      R"([{"name": "Ana", "role": "admin", "role": "admin", "public_key": "K"}])",
      R"([{"name": "Ana", "role": "admin", "public_key": "K", "email": 5}])",
      R"([{"name": "Ana", "role": "admin", "public_key": "K", "valid_until": true}])",
      R"([{"name": "Ana", "role": "admin", "public_key": "K", "attestation": "p"}])",
      R"([{"name": "Ana", "role": "admin", "public_key": "K", "attestation": {"payload": "p"}}])",
      R"([{"name": "Ana", "role": "admin", "public_key": "K", "attestation": {"payload": "p", "signature": 1}}])",
      R"([{"name": "Ana", "role": "admin", "public_key": "K", "attestation": ["p"]}])",
      R"([["Ana", "admin"]])",
      R"([["Ana", "admin", null]])",
      R"([["Ana", "admin", "K", null, null, null, null, null, null]])",
      R"([["Ana", "admin", "K", 5]])",
      "[{\"name\": \"\xC3\x28\", \"role\": \"admin\", \"public_key\": \"K\"}]",
  };
  for (const auto& text : cases) {
    auto roster = parse_roster(text);
    ASSERT_FALSE(roster.has_value()) << "accepted: " << text;
    EXPECT_EQ(roster.error().code, CoreErrorCode::release_invalid) << text;
    // The second parser has to refuse the same texts, so that neither entry point is more lenient
    // than the other.
    EXPECT_FALSE(parse_signers_json(text).has_value()) << text;
  }
}

TEST(RosterFormat, WrittenFormEqualsPythonAndRoundTrips) {
  EXPECT_EQ(write_signers_json({}).value(), "[]");

  // The first signer has no optional field and the second has all of them. The second name mixes
  // quotes, a backslash, a tab and non-ASCII letters to exercise the escaping.
  Roster roster = {
      Signer{"Ana", "admin", "ssh-ed25519 AAAA", {}, {}, {}, {}, {}},
      Signer{"Zoë \"Z\" \\ O'Brien\t日本", "approver", "ssh-ed25519 BBBB comment here", "zoë@example.com",
             IdentityAttestation{R"({"schema":1,"email":"zoë@example.com"})", "c2ln"}, "2024-01-01", "2024-12-31",
             "2024-06-01"},
  };
  const std::string text = write_signers_json(roster).value();
  // Formatting the text again with the Python helper must give back the same bytes, so
  // indentation, separators and escaping cannot drift.
  EXPECT_EQ(text, test::python_json_pretty(text));
  EXPECT_EQ(text.substr(0, 2), "[\n");
  // The file ends with the bracket, without a final newline.
  EXPECT_EQ(text.back(), ']');
  EXPECT_NE(text.find("  {\n    \"name\": \"Ana\",\n    \"role\": \"admin\",\n    \"public_key\": \"ssh-ed25519 AAAA\"\n  },\n"),
            std::string::npos)
      << text;
  // The payload is a string that happens to hold JSON. It is written as an escaped string and not
  // as a nested object, which keeps its exact characters.
  EXPECT_NE(text.find("    \"attestation\": {\n      \"payload\": \"{\\\"schema\\\":1,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"\n    },\n    \"valid_from\""), std::string::npos) << text;
  EXPECT_EQ(parse_ok(text), roster);

  // Null optional keys read as unset and are left out when written again.
  auto reread = parse_ok(R"([{"name": "A", "role": "r", "public_key": "K", "email": null, "unknown": 1}])");
  EXPECT_EQ(write_signers_json(reread).value(), "[\n  {\n    \"name\": \"A\",\n    \"role\": \"r\",\n    \"public_key\": \"K\"\n  }\n]");
}

TEST(RosterRoles, RanksAndRights) {
  struct Case {
    std::string role;
    std::uint32_t rank;
    bool release;
    bool manage;
  };
  // Role names are compared exactly: a capital letter or a trailing blank makes the role unknown.
  // An unknown role ranks 0 like a reader and has no rights, so a misspelt role can lose rights
  // but not gain them. An approver may release but not manage.
  const std::vector<Case> cases = {
      {"admin", 4, true, true},      {"approver", 3, true, false}, {"reviewer", 2, false, false},
      {"author", 1, false, false},   {"reader", 0, false, false},  {"Admin", 0, false, false},
      {"ADMIN", 0, false, false},    {"admin ", 0, false, false},  {"", 0, false, false},
      {"owner", 0, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(role_rank(c.role), c.rank) << c.role;
    EXPECT_EQ(role_may_release(c.role), c.release) << c.role;
    EXPECT_EQ(role_may_manage(c.role), c.manage) << c.role;
  }
}

TEST(RosterRoles, RoleOfKeyTakesTheFirstEntryWhoseKeyParsesAndMatches) {
  const DeviceKey key = generate_device_key();
  const std::string text = public_key_text(key.public_key());
  // The first entry's key text is damaged and the second holds another key, so both are passed
  // over although they say admin. The third matches despite its comment and wins over the fourth,
  // which lists the same key with a lower role.
  const Roster roster = {
      Signer{"Broken", "admin", text + "x", {}, {}, {}, {}, {}},
      Signer{"Other", "admin", test::new_public_key_text(), {}, {}, {}, {}, {}},
      Signer{"Laptop", "approver", text + " laptop comment", {}, {}, {}, {}, {}},
      Signer{"Again", "reviewer", text, {}, {}, {}, {}, {}},
  };
  EXPECT_EQ(role_of_key(roster, key.public_key()), "approver");
  EXPECT_EQ(role_of_key(roster, generate_device_key().public_key()), std::nullopt);
}

// --- Reading the file ------------------------------------------------------------------

std::string roster_text(const std::string& name) {
  // The name goes in unescaped, so it must not hold quotes or backslashes. "K" is no real key,
  // which is enough here because parsing the file does not check the key text.
  return R"([{"name": ")" + name + R"(", "role": "admin", "public_key": "K"}])";
}

// Turns a result into one string, so that an error, an empty roster and a wrong copy of the file
// each show up as a different text in a failed comparison.
std::string first_name(const Result<Roster>& roster) {
  EXPECT_TRUE(roster.has_value()) << (roster ? "" : roster.error().detail);
  if (!roster) return "<error>";
  return roster->empty() ? "<empty>" : roster->front().name;
}

TEST(RosterFile, NoFileAnywhereIsTheEmptyRoster) {
  GitRepo repo;
  EXPECT_EQ(first_name(read_signers_file(test::open_session(repo.path()))), "<empty>");
  // The repository has no commit yet, so there is no main branch to read. That counts as an empty
  // roster and not as an error, and so does a main branch without the file below.
  EXPECT_EQ(first_name(main_branch_signers(test::open_session(repo.path()))), "<empty>");
  repo.commit_file("README.md", "x");
  EXPECT_EQ(first_name(main_branch_signers(test::open_session(repo.path()))), "<empty>");
  EXPECT_EQ(signers_file_path(repo.path()).value(), repo.path() / ".tarvo-signers.json");
}

TEST(RosterFile, ReleasedReadsMainOnly) {
  GitRepo repo;
  // Each copy of the file gets its own name, so the name that comes back tells which copy was
  // read.
  repo.commit_file(".tarvo-signers.json", roster_text("Main"));
  // A line of its own (a plain-git roster change on main's line would be refused).
  repo.git({"checkout", "-q", "--orphan", "master"});
  repo.commit_file(".tarvo-signers.json", roster_text("Master"));
  test::write_file(repo.path() / ".tarvo-signers.json", roster_text("Working"));
  EXPECT_EQ(first_name(main_branch_signers(test::open_session(repo.path()))), "Main");
  EXPECT_EQ(first_name(read_signers_file(test::open_session(repo.path()))), "Working");

  // The -f drops the uncommitted "Working" text, which would otherwise be in the way of the
  // checkout.
  repo.git({"checkout", "-q", "-f", "master"});
  // This needs -D: master was started as an orphan, so main's commit is not merged into it and -d
  // would refuse.
  repo.git({"branch", "-D", "main"});
  EXPECT_EQ(first_name(main_branch_signers(test::open_session(repo.path()))), "Master");
}

TEST(RosterFile, MainWithoutTheFileFallsBackToTheWorkingFolder) {
  GitRepo repo;
  repo.commit_file("README.md", "x");
  repo.git({"checkout", "-q", "-b", "wip/POL-001"});
  repo.commit_file(".tarvo-signers.json", roster_text("Draft"));
  // The main branch exists here but has never held the file, so the copy checked out from the
  // draft branch answers instead.
  EXPECT_EQ(first_name(main_branch_signers(test::open_session(repo.path()))), "Draft");
}

TEST(RosterFile, DamagedFiles) {
  GitRepo repo;
  repo.commit_file(".tarvo-signers.json", "[{\"name\": \"A\",");
  test::write_file(repo.path() / ".tarvo-signers.json", roster_text("Working"));
  // The fallback to the working folder is for a missing file only. A damaged one on main is an
  // error, even with a good copy at hand.
  EXPECT_EQ(main_branch_signers(test::open_session(repo.path())).error().code, CoreErrorCode::release_invalid);

  // An empty file is not an empty roster; that would be written as "[]".
  test::write_file(repo.path() / ".tarvo-signers.json", "");
  EXPECT_EQ(read_signers_file(test::open_session(repo.path())).error().code, CoreErrorCode::release_invalid);

  fs::remove(repo.path() / ".tarvo-signers.json");
  // A folder under the file's name exists but cannot be read as a file, so it must not pass for a
  // missing roster.
  fs::create_directories(repo.path() / ".tarvo-signers.json");
  EXPECT_EQ(read_signers_file(test::open_session(repo.path())).error().code, CoreErrorCode::read_failed);

  TempDir outside;
  EXPECT_EQ(read_signers_file(test::open_session(outside.path())).error().code, CoreErrorCode::not_in_git_repo);
  EXPECT_EQ(signers_file_path(outside.path()).error().code, CoreErrorCode::not_in_git_repo);
  EXPECT_EQ(main_branch_signers(test::open_session(outside.path())).error().code, CoreErrorCode::git_failed);
}

// --- Updates ---------------------------------------------------------------------------

// A roster file in a form our writer never produces, so that any rewrite shows.
void write_compact_roster(const fs::path& root, const Roster& roster) {
  // Leaves out attestation and valid_from, so a signer that has them loses them here. The file is
  // only written and not committed.
  OrderedJson out = OrderedJson::array();
  for (const Signer& s : roster) {
    OrderedJson entry = {{"name", s.name}, {"role", s.role}, {"public_key", s.public_key}};
    if (s.email) entry["email"] = *s.email;
    if (s.valid_until) entry["valid_until"] = *s.valid_until;
    if (s.revoked_at) entry["revoked_at"] = *s.revoked_at;
    out.push_back(entry);
  }
  test::write_file(root / ".tarvo-signers.json", json_compact(out));
}

std::string roster_file(const GitRepo& repo) { return test::read_file(repo.path() / ".tarvo-signers.json"); }

Roster working_roster(const GitRepo& repo) { return read_signers_file(test::open_session(repo.path())).value(); }

TEST(RosterUpdates, EnrolmentMakesTheFirstDeviceAdminAndLaterOnesReaders) {
  GitRepo repo;
  const DeviceKey first = generate_device_key();
  const DeviceKey second = generate_device_key();

  // The roster is still empty, so this device becomes admin. The second device further down finds
  // one entry and becomes reader.
  auto view = enroll_device_signer(test::open_session(repo.path()), "Ana", first.public_key());
  ASSERT_TRUE(view.has_value()) << view.error().detail;
  EXPECT_EQ(view->role, "admin");
  EXPECT_EQ(view->name, "Ana");
  EXPECT_EQ(view->public_key, public_key_text(first.public_key()));
  EXPECT_EQ(view->fingerprint, public_key_fingerprint(first.public_key()));
  EXPECT_EQ(view->assurance, IdentityAssurance::self_asserted);
  EXPECT_EQ(working_roster(repo).size(), 1u);

  EXPECT_EQ(enroll_device_signer(test::open_session(repo.path()), "Bo", second.public_key()).value().role, "reader");

  // A listed key answers its stored entry; the given name is ignored and nothing is written.
  const std::string before = roster_file(repo);
  auto again = enroll_device_signer(test::open_session(repo.path()), "Someone else", first.public_key());
  EXPECT_EQ(again.value().name, "Ana");
  EXPECT_EQ(again.value().role, "admin");
  EXPECT_EQ(roster_file(repo), before);
}

TEST(RosterUpdates, EnrolmentIntoAFullyRevokedRosterGivesReader) {
  GitRepo repo;
  // One revoked entry is enough for the roster not to be empty. The newcomer must not become admin
  // just because no active signer is left.
  write_compact_roster(repo.path(), {Signer{"Old", "admin", test::new_public_key_text(), "o@x.example", {}, {}, {},
                                            "2024-01-01"}});
  EXPECT_EQ(enroll_device_signer(test::open_session(repo.path()), "New", generate_device_key().public_key()).value().role, "reader");
}

TEST(RosterUpdates, AddSignerComparesTheKeyTextByteForByte) {
  GitRepo repo;
  const DeviceKey key = generate_device_key();
  const std::string text = public_key_text(key.public_key());
  // The stored text carries a comment, so it differs from the bare key text although the key is
  // the same. The first call therefore adds a second entry.
  write_compact_roster(repo.path(), {Signer{"Ana", "admin", text + " laptop", {}, {}, {}, {}, {}}});

  ASSERT_TRUE(add_signer(test::open_session(repo.path()), "Ana", "approver", key.public_key()).has_value());
  Roster roster = working_roster(repo);
  ASSERT_EQ(roster.size(), 2u);
  EXPECT_EQ(roster[1], (Signer{"Ana", "approver", text, {}, {}, {}, {}, {}}));

  const std::string before = roster_file(repo);
  // Now the bare text is listed, so the call succeeds without writing, and the different name and
  // role are ignored.
  ASSERT_TRUE(add_signer(test::open_session(repo.path()), "Other", "admin", key.public_key()).has_value());
  EXPECT_EQ(roster_file(repo), before);
}

TEST(RosterUpdates, RoleChangeHitsEveryEntryOfTheKey) {
  GitRepo repo;
  const DeviceKey key = generate_device_key();
  const std::string text = public_key_text(key.public_key());
  const std::string other = test::new_public_key_text();
  // The first and third entries hold the same key, with and without a comment. Unlike add_signer,
  // the role change compares the keys themselves, so it has to reach both.
  write_compact_roster(repo.path(), {Signer{"A", "reader", text, {}, {}, {}, {}, {}},
                                     Signer{"B", "reader", other, {}, {}, {}, {}, {}},
                                     Signer{"C", "author", text + " second", {}, {}, {}, {}, {}}});
  const std::string before = roster_file(repo);
  // A key that is not listed, a text that is no key and an empty text all succeed without touching
  // the file. Success therefore does not tell the caller that an entry was changed.
  for (const std::string& unknown : {test::new_public_key_text(), std::string("not a key"), std::string()}) {
    ASSERT_TRUE(update_signer_role(test::open_session(repo.path()), unknown, "admin").has_value());
    EXPECT_EQ(roster_file(repo), before);
  }

  // The role is stored without a check against the known names. "Chief" is accepted, and then
  // ranks 0 like any unknown role.
  ASSERT_TRUE(update_signer_role(test::open_session(repo.path()), text + " any comment", "Chief").has_value());
  Roster roster = working_roster(repo);
  EXPECT_EQ(roster[0].role, "Chief");
  EXPECT_EQ(roster[1].role, "reader");
  EXPECT_EQ(roster[2].role, "Chief");
  EXPECT_EQ(role_rank(roster[0].role), 0u);
}

TEST(RosterUpdates, RevocationAndOffboardingByEmail) {
  GitRepo repo;
  const std::string k1 = test::new_public_key_text(), k2 = test::new_public_key_text(),
                    k3 = test::new_public_key_text(), k4 = test::new_public_key_text();
  // The two Ana entries share an address in different case, and the second is already revoked. The
  // entry without an email and the one with another address must stay out of every call below.
  write_compact_roster(repo.path(), {
                                        Signer{"Ana", "admin", k1, "ana@example.com", {}, {}, {}, {}},
                                        Signer{"Ana 2", "reader", k2, "ANA@Example.COM", {}, {}, {}, "2024-03-01"},
                                        Signer{"No mail", "reader", k3, {}, {}, {}, {}, {}},
                                        Signer{"Bo", "reader", k4, "bo@example.com", {}, {}, {}, {}},
                                    });
  const std::string before = roster_file(repo);
  EXPECT_EQ(revoke_signer_keys(test::open_session(repo.path()), "nobody@example.com", "2024-05-01", true).value(), 0u);
  EXPECT_EQ(roster_file(repo), before);

  // Offboarding without cause sets only valid_until, whatever date stood there.
  EXPECT_EQ(revoke_signer_keys(test::open_session(repo.path()), "Ana@EXAMPLE.com", "2024-04-01", false).value(), 2u);
  EXPECT_EQ(revoke_signer_keys(test::open_session(repo.path()), "ana@example.com", "2024-04-01", false).value(), 0u);
  EXPECT_EQ(revoke_signer_keys(test::open_session(repo.path()), "ana@example.com", "2024-04-15", false).value(), 2u);
  Roster roster = working_roster(repo);
  EXPECT_EQ(roster[0].valid_until, "2024-04-15");
  EXPECT_EQ(roster[0].revoked_at, std::nullopt);
  EXPECT_EQ(roster[1].revoked_at, "2024-03-01");
  EXPECT_EQ(roster[2], (Signer{"No mail", "reader", k3, {}, {}, {}, {}, {}}));

  // For cause: an earlier revocation date is never moved later; a new earlier one replaces it.
  EXPECT_EQ(revoke_signer_keys(test::open_session(repo.path()), "ana@example.com", "2024-05-01", true).value(), 1u);
  roster = working_roster(repo);
  EXPECT_EQ(roster[0].revoked_at, "2024-05-01");
  EXPECT_EQ(roster[1].revoked_at, "2024-03-01");
  EXPECT_EQ(revoke_signer_keys(test::open_session(repo.path()), "ana@example.com", "2024-05-01", true).value(), 0u);
  EXPECT_EQ(revoke_signer_keys(test::open_session(repo.path()), "ana@example.com", "2024-02-01", true).value(), 2u);
  roster = working_roster(repo);
  EXPECT_EQ(roster[0].revoked_at, "2024-02-01");
  EXPECT_EQ(roster[1].revoked_at, "2024-02-01");
  EXPECT_EQ(roster[3].revoked_at, std::nullopt);
}

TEST(RosterUpdates, DeviceKeyRevokedLooksAtEveryEntryOfTheKey) {
  GitRepo repo;
  MemoryCredentialStore store;
  DeviceKeyring keyring(store);
  const std::string device = keyring.load_device_public_key().value();
  // A device that is not listed at all is not revoked.
  EXPECT_FALSE(device_key_revoked(test::open_session(repo.path()), keyring).value());

  // The other signer's revocation must not count against this device.
  write_compact_roster(repo.path(), {Signer{"Ana", "admin", device, "ana@example.com", {}, {}, {}, {}},
                                     Signer{"Bo", "admin", test::new_public_key_text(), {}, {}, {}, {}, "2024-01-01"}});
  // Without cause only valid_until is set, so the device has an end date but is still not revoked.
  ASSERT_EQ(revoke_signer_keys(test::open_session(repo.path()), "ana@example.com", "2024-06-01", false).value(), 1u);
  EXPECT_FALSE(device_key_revoked(test::open_session(repo.path()), keyring).value());

  Roster roster = working_roster(repo);
  // The same key again with a comment, this time revoked. The first entry is still unrevoked, so a
  // check that stopped at the first match would answer false.
  roster.push_back(Signer{"Ana again", "reader", device + " old laptop", {}, {}, {}, {}, "2024-07-01"});
  write_compact_roster(repo.path(), roster);
  EXPECT_TRUE(device_key_revoked(test::open_session(repo.path()), keyring).value());

  test::ProbeCredentialStore refusing;
  refusing.refuse_reads = true;
  DeviceKeyring broken(refusing);
  // If the key cannot be read, the answer is an error and not false, so the caller cannot mistake
  // it for a device in good standing.
  EXPECT_EQ(device_key_revoked(test::open_session(repo.path()), broken).error().code, CoreErrorCode::key_storage_failed);
}

TEST(RosterUpdates, ConcurrentEnrolmentsLoseNoEntry) {
  GitRepo repo;
  constexpr int kPerThread = 8;
  std::vector<DeviceKey> keys;
  // The keys are all made before the threads start, so the threads only read the vector.
  for (int i = 0; i < 2 * kPerThread; ++i) keys.push_back(generate_device_key());
  auto enrol = [&](int first) {
    for (int i = first; i < first + kPerThread; ++i) {
      EXPECT_TRUE(enroll_device_signer(test::open_session(repo.path()), "N" + std::to_string(i), keys[i].public_key()).has_value());
    }
  };
  // The threads enrol keys 0 to 7 and 8 to 15, each call with its own session. Reading the roster,
  // choosing the role and writing the file must act as one step. Otherwise one thread could
  // overwrite the other's entry, giving fewer than 16, or both could find the roster empty and
  // make two admins.
  std::thread a(enrol, 0), b(enrol, kPerThread);
  a.join();
  b.join();
  const Roster roster = working_roster(repo);
  ASSERT_EQ(roster.size(), keys.size());
  EXPECT_EQ(std::count_if(roster.begin(), roster.end(), [](const Signer& s) { return s.role == "admin"; }), 1);
}

TEST(RosterUpdates, UpdatesOutsideARepository) {
  TempDir dir;
  const DeviceKey key = generate_device_key();
  // Outside a repository the updates report an error instead of starting a roster file in that
  // folder.
  EXPECT_EQ(add_signer(test::open_session(dir.path()), "A", "admin", key.public_key()).error().code, CoreErrorCode::not_in_git_repo);
  EXPECT_EQ(enroll_device_signer(test::open_session(dir.path()), "A", key.public_key()).error().code, CoreErrorCode::not_in_git_repo);
  EXPECT_EQ(revoke_signer_keys(test::open_session(dir.path()), "a@b", "2024-01-01", true).error().code, CoreErrorCode::not_in_git_repo);
}

// --- Views -----------------------------------------------------------------------------

TEST(RosterViews, FingerprintsEqualSshKeygen) {
  TempDir dir;
  // The key comment contains a blank, so the key text has more than three words and must still
  // parse.
  auto files = test::ssh_keygen_ed25519(dir.path(), "id", "ana@laptop two");
  const std::string text = std::string(trim_unicode_whitespace(test::read_file(files.public_key)));
  auto r = test::run({"ssh-keygen", "-l", "-E", "sha256", "-f", files.public_key.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // ssh-keygen prints the key size first, so the fingerprint starts after the first blank. A
  // SHA-256 digest has 32 bytes, which makes 43 Base64 characters without padding; with the 7 of
  // the prefix that gives 50.
  const std::string expected = r.out.substr(r.out.find(' ') + 1, 50);  // "SHA256:" and 43 characters

  const Signer signer{"Ana", "approver", text, "ana@example.com", {}, "2024-01-01", {}, {}};
  const SignerView view = make_signer_view(signer, default_company_settings());
  EXPECT_EQ(view.fingerprint, expected);
  // An email alone does not raise the assurance. In the next test the settings list the domain,
  // and the same address counts as domain_verified.
  EXPECT_EQ(view, (SignerView{"Ana", "approver", expected, text, "ana@example.com", IdentityAssurance::self_asserted,
                              "2024-01-01", std::nullopt, std::nullopt, std::nullopt}));

  // An entry whose key does not parse still gets a view, with an empty fingerprint and the key
  // text as stored, so it stays visible in a list.
  const SignerView broken = make_signer_view(Signer{"X", "admin", "ssh-ed25519 AAAA", {}, {}, {}, {}, {}}, {});
  EXPECT_EQ(broken.fingerprint, "");
  EXPECT_EQ(broken.public_key, "ssh-ed25519 AAAA");
}

TEST(RosterViews, LookupsReadTheReleasedRosterAndSettings) {
  GitRepo repo;
  const DeviceKey key = generate_device_key();
  const std::string text = public_key_text(key.public_key());
  CompanySettings settings;
  settings.domains = {Domain{"example.com", "2024-01-01", std::nullopt}};
  test::write_file(repo.path() / ".tarvo-company.json", company_settings_json(settings));
  // The order matters: the broken entry comes first to show that a lookup passes over it, and Ana
  // stands before Ana 2 because the first match wins. Her address is in mixed case, so the domain
  // has to be compared without regard to case.
  write_compact_roster(repo.path(), {Signer{"Broken", "admin", "garbage", {}, {}, {}, {}, {}},
                                     Signer{"Ana", "approver", text + " c", "ana@EXAMPLE.com", {}, {}, {}, {}},
                                     Signer{"Ana 2", "admin", text, {}, {}, {}, {}, {}}});
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "roster"});
  // The working folder's changes are not in force until committed.
  write_compact_roster(repo.path(), {Signer{"Uncommitted", "admin", text, {}, {}, {}, {}, {}}});

  auto views = list_signer_views(test::open_session(repo.path()));
  ASSERT_TRUE(views.has_value()) << views.error().detail;
  // Three entries mean the committed roster was read; the working folder's copy has just one.
  ASSERT_EQ(views->size(), 3u);
  EXPECT_EQ((*views)[0].name, "Broken");
  EXPECT_EQ((*views)[0].fingerprint, "");
  EXPECT_EQ((*views)[1].assurance, IdentityAssurance::domain_verified);

  auto view = signer_view_for_key(test::open_session(repo.path()), text + " other comment");
  ASSERT_TRUE(view.has_value());
  // The outer result tells whether the roster could be read, the inner one whether the key is
  // listed.
  ASSERT_TRUE(view->has_value());
  EXPECT_EQ((*view)->name, "Ana");
  // The view holds the key text as stored in the roster, not the text that was asked for.
  EXPECT_EQ((*view)->public_key, text + " c");
  // A text that is no key is simply not listed, and is not reported as an error.
  EXPECT_EQ(signer_view_for_key(test::open_session(repo.path()), "not a key").value(), std::nullopt);
  EXPECT_EQ(signer_view_for_key(test::open_session(repo.path()), test::new_public_key_text()).value(), std::nullopt);

  MemoryCredentialStore store;
  DeviceKeyring keyring(store);
  EXPECT_FALSE(device_signer_view(test::open_session(repo.path()), keyring).has_value());  // this device is not listed
  const std::string device = keyring.load_device_public_key().value();
  // A plain-git commit adding this device is refused by the chain: it names nobody.
  write_compact_roster(repo.path(), {Signer{"Device", "reader", device, {}, {}, {}, {}, {}}});
  repo.git({"commit", "-q", "-am", "device"});
  EXPECT_FALSE(device_signer_view(test::open_session(repo.path()), keyring).has_value());

  // Where the history starts with it, the entry counts.
  GitRepo listed;
  // The entry is the same as in the refused commit above. Here it is part of the repository's
  // first commit, so there is no earlier roster to judge it by.
  write_compact_roster(listed.path(), {Signer{"Device", "reader", device, {}, {}, {}, {}, {}}});
  test::write_file(listed.path() / ".tarvo-company.json", company_settings_json(settings));
  listed.git({"add", "."});
  listed.git({"commit", "-q", "-m", "roster"});
  auto mine = device_signer_view(test::open_session(listed.path()), keyring);
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(mine->name, "Device");
  // The view also hands out the device's own key, which must be the one that the roster lists.
  EXPECT_EQ(public_key_text(mine->key.public_key()), device);

  // Settings that do not read are an error, and give no device view.
  GitRepo damaged;
  write_compact_roster(damaged.path(), {Signer{"Device", "reader", device, {}, {}, {}, {}, {}}});
  // The object itself is complete; the text after it is what makes the settings unreadable.
  test::write_file(damaged.path() / ".tarvo-company.json", "{} x");
  damaged.git({"add", "."});
  damaged.git({"commit", "-q", "-m", "roster"});
  // The roster in this repository is fine, yet the list fails as a whole, because the assurance of
  // each signer depends on the settings.
  EXPECT_EQ(list_signer_views(test::open_session(damaged.path())).error().code, CoreErrorCode::release_invalid);
  EXPECT_FALSE(device_signer_view(test::open_session(damaged.path()), keyring).has_value());
}

}  // namespace
}  // namespace tarvo::core
