#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "trust/chain/approval.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/signing/envelope.hpp"
#include "trust/signing/sshsig.hpp"
#include "support/release_fixture.hpp"
#include "support/signing_tools.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"
#include "base/sha.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::kDay;
using test::kMarch1Noon;
using test::make_person;
using test::Person;
using test::ReleaseRepo;

const std::string kBody = "# Quality policy\n\nWe mean it.\n";

// --- Signing and the validity rule --------------------------------------------------------

TEST(SignApproval, PayloadIsASchemaOneRecordAndPassesSshKeygenInTheApprovalNamespace) {
  test::TempDir dir;
  const Person bob = make_person("Bob", "approver");
  const std::string hash = sha256_hex(kBody);
  auto record = sign_approval({"POL-001", std::nullopt, hash, "Bob", "approver", kMarch1Noon}, bob.key);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->payload, "{\"schema\":1,\"doc_id\":\"POL-001\",\"version\":null,\"content_sha256\":\"" + hash +
                                 "\",\"approver_name\":\"Bob\",\"approver_role\":\"approver\",\"signed_at\":1709294400}");
  EXPECT_TRUE(test::ssh_keygen_check_novalidate(dir.path(), "tarvo.approval.v1", record->signature, record->payload));
  EXPECT_FALSE(test::ssh_keygen_check_novalidate(dir.path(), "tarvo.release.v1", record->signature, record->payload));
}

TEST(SignerValidity, JudgesTheUtcDateAgainstTheStoredDates) {
  struct Case {
    const char* what;
    std::optional<std::string> valid_from, valid_until, revoked_at;
    std::int64_t signed_at;
    SignerValidity expected;
  };
  const std::int64_t last_second = kMarch1Noon + 12 * 3600 - 1;  // 23:59:59 UTC
  const std::vector<Case> cases = {
      {"no dates", {}, {}, {}, kMarch1Noon, SignerValidity::valid},
      {"revoked on the signing day", {}, {}, "2024-03-01", kMarch1Noon, SignerValidity::signed_after_revocation},
      {"revoked at 23:59:59 that day", {}, {}, "2024-03-01", last_second, SignerValidity::signed_after_revocation},
      {"revoked the next day", {}, {}, "2024-03-02", last_second, SignerValidity::valid},
      {"revoked earlier", {}, {}, "2024-02-29", kMarch1Noon, SignerValidity::signed_after_revocation},
      {"first day of validity", "2024-03-01", {}, {}, kMarch1Noon, SignerValidity::valid},
      {"before validity", "2024-03-02", {}, {}, last_second, SignerValidity::signed_outside_validity},
      {"last day of validity", {}, "2024-03-01", {}, last_second, SignerValidity::valid},
      {"after validity", {}, "2024-02-29", {}, kMarch1Noon, SignerValidity::signed_outside_validity},
      {"revocation before the validity dates", "2025-01-01", {}, "2024-01-01", kMarch1Noon,
       SignerValidity::signed_after_revocation},
      {"-1 is 1969-12-31", {}, "1969-12-31", {}, -1, SignerValidity::valid},
      {"-1 is before 1970-01-01", "1970-01-01", {}, {}, -1, SignerValidity::signed_outside_validity},
      {"dates compared as text", "2024-3-1", {}, {}, kMarch1Noon, SignerValidity::signed_outside_validity},
  };
  for (const auto& c : cases) {
    Signer signer{"S", "approver", "k", {}, {}, c.valid_from, c.valid_until, c.revoked_at};
    EXPECT_EQ(check_signer_validity(signer, c.signed_at), c.expected) << c.what;
  }
}

// --- Checking one approval ----------------------------------------------------------------

class VerifyApprovalTest : public ::testing::Test {
 protected:
  Person bob = make_person("Bob", "approver", "Bob@Example.com");
  Person eve = make_person("Eve", "reviewer");
  std::string hash = sha256_hex(kBody);
  Roster roster{bob.entry, eve.entry};

  ApprovalRecord by(const Person& person, std::int64_t at = kMarch1Noon) {
    return ReleaseRepo::approve(person, "POL-001", kBody, at);
  }
  bool accepted(const ApprovalRecord& record, const Roster& r, std::string_view role = "approver",
                const Roster* role_roster = nullptr) {
    return verify_approval(record, "POL-001", hash, r, role_roster, role).has_value();
  }
};

TEST_F(VerifyApprovalTest, AcceptedApprovalCarriesRosterIdentityNameAndDate) {
  ApprovalRecord record = ReleaseRepo::approve(bob, "POL-001", kBody, kMarch1Noon + 12 * 3600 - 1);
  // The payload's claimed name plays no part: the roster's name is answered.
  roster[0].name = "Robert";
  auto verified = verify_approval(record, "POL-001", hash, roster, nullptr, "approver");
  ASSERT_TRUE(verified);
  EXPECT_EQ(*verified, (VerifiedApproval{"email:bob@example.com", "Robert", "2024-03-01"}));
}

TEST_F(VerifyApprovalTest, RefusesEveryDefect) {
  const ApprovalRecord good = by(bob);
  ASSERT_TRUE(accepted(good, roster));

  EXPECT_FALSE(verify_approval(good, "POL-002", hash, roster, nullptr, "approver")) << "other document";
  EXPECT_FALSE(verify_approval(good, "POL-001", sha256_hex("other body"), roster, nullptr, "approver")) << "body";

  ApprovalRecord upper = ReleaseRepo::approve(bob, "POL-001", kBody, kMarch1Noon);
  {
    ReleaseRecord payload = *parse_release_payload(upper.payload);
    std::string upper_hash = hash;
    for (auto& c : upper_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    payload.content_sha256 = upper_hash;
    upper.payload = *write_release_payload(payload);
    upper.signature = *sign_message(bob.key, kApprovalNamespace, upper.payload);
    EXPECT_FALSE(accepted(upper, roster)) << "upper-case hash";
  }

  ApprovalRecord tampered = good;
  tampered.payload.replace(tampered.payload.find("1709294400"), 10, "1709294401");
  EXPECT_FALSE(accepted(tampered, roster)) << "payload changed after signing";

  ApprovalRecord wrong_namespace = good;
  wrong_namespace.signature = *sign_message(bob.key, kReleaseNamespace, good.payload);
  EXPECT_FALSE(accepted(wrong_namespace, roster)) << "release namespace";

  ApprovalRecord unreadable = good;
  unreadable.signature = "not armour";
  EXPECT_FALSE(accepted(unreadable, roster)) << "signature armour";

  EXPECT_FALSE(accepted(good, Roster{eve.entry})) << "key not in roster";
  EXPECT_FALSE(accepted(by(eve), roster)) << "reviewer below approver";
  EXPECT_TRUE(accepted(by(eve), roster, "reviewer")) << "reviewer reaches reviewer";
  EXPECT_TRUE(accepted(by(eve), roster, "Approver")) << "an unknown required role ranks 0";
}

TEST_F(VerifyApprovalTest, OnlyTheFirstEntryHoldingTheKeyIsJudged) {
  Signer revoked = bob.entry;
  revoked.revoked_at = "2024-01-01";
  Signer also_bob = bob.entry;
  also_bob.public_key += " second-entry-comment";
  EXPECT_FALSE(accepted(by(bob), Roster{revoked, also_bob}));
  EXPECT_TRUE(accepted(by(bob), Roster{also_bob, revoked}));

  Signer from_tomorrow = bob.entry;
  from_tomorrow.valid_from = "2024-03-02";
  EXPECT_FALSE(accepted(by(bob), Roster{from_tomorrow}));
  EXPECT_TRUE(accepted(by(bob, kMarch1Noon + kDay), Roster{from_tomorrow}));
}

TEST_F(VerifyApprovalTest, TheRoleRosterDecidesWhenItKnowsTheKey) {
  Signer reader_then = bob.entry;
  reader_then.role = "reader";
  const Roster then{reader_then};
  EXPECT_FALSE(accepted(by(bob), roster, "approver", &then));
  const Roster unrelated{eve.entry};
  EXPECT_TRUE(accepted(by(bob), roster, "approver", &unrelated)) << "no entry then: the current role";
  Signer admin_then = eve.entry;
  admin_then.role = "admin";
  const Roster promoted{admin_then};
  EXPECT_TRUE(accepted(by(eve), roster, "approver", &promoted));
}

// --- The approval folder ------------------------------------------------------------------

TEST(ApprovalFiles, WrittenPrettyUnderTheKeyDigestAndReplacedByTheNextApproval) {
  ReleaseRepo repo;
  const Person bob = make_person("Bob", "approver");
  const ApprovalRecord first = ReleaseRepo::approve(bob, "POL-001", kBody, kMarch1Noon);
  auto path = write_approval_file(test::open_session(repo.path()), "POL-001", bob.key_digest(), first);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, repo.path() / ".tarvo/approvals/POL-001" / (bob.key_digest() + ".json"));
  const std::string text = test::read_file(*path);
  EXPECT_EQ(text, serialize_signed_envelope_pretty(first));
  EXPECT_TRUE(text.starts_with("{\n  \"payload\": \""));
  EXPECT_TRUE(text.ends_with("\"\n}"));

  const ApprovalRecord second = ReleaseRepo::approve(bob, "POL-001", kBody + "more\n", kMarch1Noon + 1);
  ASSERT_TRUE(write_approval_file(test::open_session(repo.path()), "POL-001", bob.key_digest(), second));
  EXPECT_EQ(read_approval_records(test::open_session(repo.path()), "POL-001").value(), std::vector<ApprovalRecord>{second});
}

TEST(ApprovalFiles, DocumentIdMustHaveTheDocumentedFormBeforeItBecomesAPath) {
  ReleaseRepo repo;
  const Person bob = make_person("Bob", "approver");
  const ApprovalRecord record = ReleaseRepo::approve(bob, "POL-001", kBody, kMarch1Noon);
  for (const std::string id : {"../POL-001", "POL-001/../../x", "pol-001", "P-001", "POLICYDOC-1", "POL-", "POL-01a",
                               "", "POL-001 ", "/etc"}) {
    auto written = write_approval_file(test::open_session(repo.path()), id, bob.key_digest(), record);
    ASSERT_FALSE(written) << id;
    EXPECT_EQ(written.error().code, CoreErrorCode::invalid_path) << id;
    auto read = read_approval_records(test::open_session(repo.path()), id);
    ASSERT_FALSE(read) << id;
    EXPECT_EQ(read.error().code, CoreErrorCode::invalid_path) << id;
  }
  for (const std::string id : {"PO-1", "SPECIFIC-0042", "REC-1000"}) {
    EXPECT_TRUE(write_approval_file(test::open_session(repo.path()), id, bob.key_digest(), record)) << id;
  }
  fs::remove_all(repo.path() / ".tarvo");
  EXPECT_FALSE(write_approval_file(test::open_session(repo.path()), "POL-001", "../" + bob.key_digest().substr(3), record));
  EXPECT_FALSE(write_approval_file(test::open_session(repo.path()), "POL-001", std::string(64, 'A'), record));
  EXPECT_FALSE(fs::exists(repo.path() / ".tarvo"));
}

TEST(ApprovalFiles, NeverWrittenThroughALinkOutOfTheRepository) {
  ReleaseRepo repo;
  test::TempDir elsewhere;
  fs::create_symlink(elsewhere.path(), repo.path() / ".tarvo");
  const Person bob = make_person("Bob", "approver");
  auto written = write_approval_file(test::open_session(repo.path()), "POL-001", bob.key_digest(),
                                     ReleaseRepo::approve(bob, "POL-001", kBody, kMarch1Noon));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, CoreErrorCode::invalid_path);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  fs::remove(repo.path() / ".tarvo");
  fs::create_directories(repo.path() / "inner");
  fs::create_directory_symlink("inner", repo.path() / ".tarvo");
  EXPECT_TRUE(write_approval_file(test::open_session(repo.path()), "POL-001", bob.key_digest(),
                                  ReleaseRepo::approve(bob, "POL-001", kBody, kMarch1Noon)))
      << "a link that stays inside is fine";
}

TEST(ApprovalFiles, NeverReadThroughALinkOutOfTheRepository) {
  // Links come with the repository's contents; one to /dev/zero would never end being read.
  ReleaseRepo repo;
  test::TempDir elsewhere;
  const Person bob = make_person("Bob", "approver");
  const std::string record_text =
      serialize_signed_envelope_pretty(ReleaseRepo::approve(bob, "POL-001", kBody, kMarch1Noon));
  test::write_file(elsewhere / "a.json", record_text);
  const fs::path folder = repo.path() / ".tarvo/approvals/POL-001";
  fs::create_directories(folder);
  fs::create_symlink(elsewhere / "a.json", folder / "a.json");
  EXPECT_EQ(read_approval_records(test::open_session(repo.path()), "POL-001").value(), std::vector<ApprovalRecord>{})
      << "a linked file is no approval file";

  fs::remove_all(repo.path() / ".tarvo");
  fs::create_directories(elsewhere / "approvals/POL-001");
  test::write_file(elsewhere / "approvals/POL-001/a.json", record_text);
  fs::create_directory_symlink(elsewhere.path(), repo.path() / ".tarvo");
  auto linked = read_approval_records(test::open_session(repo.path()), "POL-001");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, CoreErrorCode::invalid_path);
}

TEST(ApprovalFiles, ReaderSkipsWhatIsNoApprovalAndSortsByPayload) {
  ReleaseRepo repo;
  const fs::path folder = repo.path() / ".tarvo/approvals/POL-001";
  EXPECT_EQ(read_approval_records(test::open_session(repo.path()), "POL-001").value(), std::vector<ApprovalRecord>{}) << "no folder";

  fs::create_directories(folder);
  test::write_file(folder / "b.json", "{\"signature\":\"s\",\"payload\":\"b\",\"extra\":[1]}");
  test::write_file(folder / "a.json", "{\n  \"payload\": \"a\",\n  \"signature\": \"s\"\n}\n");
  test::write_file(folder / "ab.json", "[\"ab\",\"s\"]");
  test::write_file(folder / "c.JSON", "{\"payload\":\"c\",\"signature\":\"s\"}");
  test::write_file(folder / "d.json.bak", "{\"payload\":\"d\",\"signature\":\"s\"}");
  test::write_file(folder / "e.json", "{\"payload\":\"e\",\"payload\":\"e\",\"signature\":\"s\"}");
  test::write_file(folder / "f.json", "{\"payload\":\"f\"}");
  test::write_file(folder / "g.json", "{\"payload\":\"g\",\"signature\":\"s\"} trailing");
  test::write_file(folder / "h.json", "not json");
  fs::create_directories(folder / "folder.json");

  auto records = read_approval_records(test::open_session(repo.path()), "POL-001");
  ASSERT_TRUE(records);
  std::vector<std::string> payloads;
  for (const auto& r : *records) payloads.push_back(r.payload);
  EXPECT_EQ(payloads, (std::vector<std::string>{"a", "ab", "b"}));
}

TEST(ApprovalFiles, UnlistableFolderAndPathsOutsideARepository) {
  ReleaseRepo repo;
  fs::create_directories(repo.path() / ".tarvo/approvals");
  test::write_file(repo.path() / ".tarvo/approvals/POL-001", "a file where the folder should be");
  auto unlistable = read_approval_records(test::open_session(repo.path()), "POL-001");
  ASSERT_FALSE(unlistable);
  EXPECT_EQ(unlistable.error().code, CoreErrorCode::read_failed);

  test::TempDir outside;
  auto none = read_approval_records(test::open_session(outside.path()), "POL-001");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, CoreErrorCode::not_in_git_repo);
}

// --- The approval status of a draft -------------------------------------------------------

class DraftStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.commit_roster({ann.entry, bob.entry, bob_laptop.entry, cid.entry, dan.entry, ann_phone.entry});
    repo.commit_policy("approver", 3);
    repo.git({"checkout", "-q", "-b", "wip/POL-001"});
    write_doc(kBody);
  }

  void write_doc(const std::string& body, const std::string& version = "1.1") {
    test::write_file(repo.doc_path("POL-001"), test::document_text("POL-001", version, body));
  }
  void approve(const Person& person, std::int64_t at, const std::string& body = kBody,
               const std::string& doc_id = "POL-001") {
    repo.store_approval(person, "POL-001", ReleaseRepo::approve(person, doc_id, body, at));
  }
  // The policy in force is the one committed on main.
  void set_policy(const std::string& role, std::uint32_t count) {
    repo.git({"checkout", "-q", "main"});
    repo.commit_policy(role, count);
    repo.git({"checkout", "-q", "wip/POL-001"});
  }
  ApprovalStatus status(std::optional<std::string> device = std::nullopt) {
    if (!device) device = ann.public_text();
    auto answer = draft_approval_status(test::open_session(repo.path()), repo.doc_path("POL-001"), device);
    EXPECT_TRUE(answer) << answer.error().detail;
    return answer.value_or(ApprovalStatus{});
  }
  const ApprovalEntry* entry_of(const ApprovalStatus& s, std::int64_t signed_at) {
    for (const auto& e : s.approvals)
      if (e.signed_at == signed_at) return &e;
    return nullptr;
  }

  ReleaseRepo repo;
  Person ann = make_person("Ann", "admin", "ann@example.com");  // this device
  Person ann_phone = test::second_device(ann);
  Person bob = make_person("Bob", "approver", "bob@example.com");
  Person bob_laptop = make_person("Bob (laptop)", "approver", "BOB@example.com");
  Person cid = make_person("Cid", "approver");
  Person dan = make_person("Dan", "reader");
};

TEST_F(DraftStatusTest, TwoOtherPeopleSatisfyACountOfThree) {
  approve(bob, kMarch1Noon);
  approve(cid, kMarch1Noon + 1);
  const ApprovalStatus s = status();
  EXPECT_EQ(s.required, 3u);
  EXPECT_TRUE(s.satisfied);
  ASSERT_EQ(s.approvals.size(), 2u);
  EXPECT_EQ(s.approvals[0], (ApprovalEntry{"Cid", std::nullopt, kMarch1Noon + 1, true, true, false}));
  EXPECT_EQ(s.approvals[1], (ApprovalEntry{"Bob", "bob@example.com", kMarch1Noon, true, true, false}));
}

TEST_F(DraftStatusTest, TwoDevicesOfOnePersonCountOnce) {
  approve(bob, kMarch1Noon);
  approve(bob_laptop, kMarch1Noon + 1);
  const ApprovalStatus s = status();
  EXPECT_FALSE(s.satisfied);
  ASSERT_EQ(s.approvals.size(), 2u);
  EXPECT_TRUE(s.approvals[0].authorized && s.approvals[1].authorized);
  EXPECT_EQ(s.approvals[0].email, "BOB@example.com") << "the e-mail as stored";
}

TEST_F(DraftStatusTest, ThisDevicesUserIsListedButNeverCounted) {
  approve(ann, kMarch1Noon);
  approve(ann_phone, kMarch1Noon + 1);
  approve(bob, kMarch1Noon + 2);
  const ApprovalStatus s = status();
  EXPECT_FALSE(s.satisfied) << "only Bob counts";
  ASSERT_EQ(s.approvals.size(), 3u);
  EXPECT_TRUE(entry_of(s, kMarch1Noon)->mine);
  EXPECT_TRUE(entry_of(s, kMarch1Noon)->authorized);
  EXPECT_FALSE(entry_of(s, kMarch1Noon + 1)->mine) << "another device of the same person";

  // Seen from Bob's device, Ann's two devices count once and Bob's own approval not at all.
  const ApprovalStatus from_bob = status(bob.public_text());
  EXPECT_FALSE(from_bob.satisfied);
  EXPECT_TRUE(entry_of(from_bob, kMarch1Noon + 2)->mine);

  approve(cid, kMarch1Noon + 3);
  EXPECT_TRUE(status().satisfied);
}

TEST_F(DraftStatusTest, BodyEditMakesApprovalsStaleHeadOnlyEditDoesNot) {
  approve(bob, kMarch1Noon);
  approve(cid, kMarch1Noon + 1);
  write_doc(kBody, "2.0");  // a new version in the head, same body
  ApprovalStatus s = status();
  EXPECT_TRUE(s.satisfied);
  EXPECT_TRUE(s.approvals[0].fresh && s.approvals[1].fresh);

  write_doc(kBody + "One more sentence.\n");
  s = status();
  EXPECT_FALSE(s.satisfied);
  ASSERT_EQ(s.approvals.size(), 2u);
  for (const auto& e : s.approvals) {
    EXPECT_FALSE(e.fresh);
    EXPECT_TRUE(e.authorized) << "authorised says nothing about freshness";
  }
}

TEST_F(DraftStatusTest, UnauthorisedApprovalsAreListedWithWhatIsKnown) {
  const Person stranger = make_person("Stranger", "admin");
  approve(stranger, kMarch1Noon);                          // key not in the roster
  approve(dan, kMarch1Noon + 1);                           // role below the policy's
  approve(cid, kMarch1Noon + 2, kBody, "POL-002");         // another document id
  const ApprovalStatus s = status();
  ASSERT_EQ(s.approvals.size(), 3u);
  EXPECT_EQ(*entry_of(s, kMarch1Noon), (ApprovalEntry{"Stranger", std::nullopt, kMarch1Noon, true, false, false}));
  EXPECT_FALSE(entry_of(s, kMarch1Noon + 1)->authorized);
  EXPECT_EQ(entry_of(s, kMarch1Noon + 2)->name, "Cid");
  EXPECT_FALSE(entry_of(s, kMarch1Noon + 2)->authorized);
  EXPECT_FALSE(s.satisfied);
}

TEST_F(DraftStatusTest, NewestFirstWithTiesInPayloadOrderAndUnreadablePayloadsLeftOut) {
  approve(bob, kMarch1Noon);
  approve(cid, kMarch1Noon);
  approve(dan, kMarch1Noon + 5);
  repo.store_approval(ann_phone, "POL-001", ApprovalRecord{"{\"schema\":1}", "sig"});
  const ApprovalStatus s = status();
  ASSERT_EQ(s.approvals.size(), 3u);
  EXPECT_EQ(s.approvals[0].name, "Dan");
  // Equal times keep the ascending order of their payload texts ("Bob" < "Cid" in the payload).
  EXPECT_EQ(s.approvals[1].name, "Bob");
  EXPECT_EQ(s.approvals[2].name, "Cid");
}

TEST_F(DraftStatusTest, RequiredCountEdgesAndDocumentsWithoutId) {
  set_policy("approver", 0);
  ApprovalStatus s = status();
  EXPECT_EQ(s.required, 1u);
  EXPECT_TRUE(s.satisfied);
  EXPECT_TRUE(status("not a key").satisfied) << "a device key that does not parse is no error";

  set_policy("approver", 2);
  test::write_file(repo.doc_path("POL-001"), "---\ntitle: No id\n---\nBody\n");
  approve(bob, kMarch1Noon);
  s = status();
  EXPECT_EQ(s, (ApprovalStatus{2, false, {}}));
  set_policy("approver", 1);
  EXPECT_EQ(status(), (ApprovalStatus{1, true, {}}));
}

TEST_F(DraftStatusTest, ErrorsOfTheReadsComeThrough) {
  test::write_file(repo.doc_path("POL-001"), "---\ntitle: [unclosed\n---\nBody\n");
  auto broken = draft_approval_status(test::open_session(repo.path()), repo.doc_path("POL-001"), std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, CoreErrorCode::frontmatter_invalid);

  auto missing = draft_approval_status(test::open_session(repo.path()), repo.path() / "NOPE-1.md", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, CoreErrorCode::read_failed);
}

// --- The approvals a release embeds -------------------------------------------------------

TEST_F(DraftStatusTest, GatherTakesOneApprovalPerPersonOtherThanTheReleaser) {
  approve(ann_phone, kMarch1Noon);      // the releaser's other device
  approve(bob, kMarch1Noon + 1);
  approve(bob_laptop, kMarch1Noon + 2); // Bob again
  approve(cid, kMarch1Noon + 3, "an earlier body\n");
  approve(dan, kMarch1Noon + 4);        // reader

  auto gathered = gather_release_approvals(test::open_session(repo.path()), "POL-001", sha256_hex(kBody), ann.key.public_key(), "approver");
  ASSERT_TRUE(gathered);
  ASSERT_EQ(gathered->records.size(), 1u);
  ASSERT_EQ(gathered->verified.size(), 1u);
  // Of Bob's two approvals the first in payload-text order is taken.
  const bool bob_first = ReleaseRepo::approve(bob, "POL-001", kBody, kMarch1Noon + 1).payload <
                         ReleaseRepo::approve(bob_laptop, "POL-001", kBody, kMarch1Noon + 2).payload;
  EXPECT_EQ(gathered->verified[0].name, bob_first ? "Bob" : "Bob (laptop)");
  EXPECT_EQ(gathered->verified[0].identity, "email:bob@example.com");

  auto only_own = gather_release_approvals(test::open_session(repo.path()), "POL-001", sha256_hex(kBody), bob.key.public_key(), "approver");
  ASSERT_TRUE(only_own);
  ASSERT_EQ(only_own->verified.size(), 1u);
  EXPECT_EQ(only_own->verified[0].name, "Ann");
}

}  // namespace
}  // namespace tarvo::core
