/*
 * Runs verify_release against real git repositories built per test and compares the whole
 * VerificationReport, or the error code, with what the scenario should give. The fixture commits a
 * roster, a policy and a document; a test then signs a release record, tags HEAD with it, changes
 * the roster, policy, tags or working file, and verifies again. Where a commit stands relative to
 * the tag carries the meaning: what was committed before the tag is the state at the release, what
 * follows is the current state. The last tests check the policy rule and the status names without
 * a repository.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "trust/company/company_settings.hpp"
#include "trust/signing/sshsig.hpp"
#include "trust/chain/verify_release.hpp"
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

// Documents and approvals both use this text, because an approval counts only for the body it was
// made on. A test that alters the body must pass the new one to approval() as well.
const std::string kBody = "# Quality policy\n\nWe mean it.\n";
const std::string kTag = "release/POL-001/1.0";

// Takes the entry by value, so the person's own entry keeps its role and can be put into a later
// roster unchanged.
Signer with_role(Signer signer, const std::string& role) {
  signer.role = role;
  return signer;
}

// A released POL-001 on main: Ann (admin) releases, the policy asks for two signers, Bob approved.
// Eve, an admin who stays in every roster, signs the commits of main, so that its signed chain
// holds: the roster stands in the repository's first commit, a document lands in a release
// commit.
class VerifyReleaseTest : public ::testing::Test {
 protected:
  // The order matters: the roster is committed before commits start to be signed, then policy and
  // document follow as separate commits signed by Eve. The policy has to be in place before the
  // document's commit, since a release is judged by the policy that stood before its own commit.
  void SetUp() override {
    commit_roster({ann.entry, bob.entry, cid.entry, dan.entry});
    repo.builder().sign_commits(eve.key, "Eve");
    repo.commit_policy("approver", 2);
    commit_document("1.0", test::document_text("POL-001", "1.0", kBody));
  }

  // The roster with Eve after the given entries.
  void commit_roster(std::vector<Signer> roster) {
    // Eve is added here so that no test can drop her by accident: she signs the later commits, and
    // a roster without her would no longer back them.
    roster.push_back(eve.entry);
    repo.commit_roster(roster);
  }
  // POL-001 in the release commit of that version.
  void commit_document(const std::string& version, const std::string& text) {
    repo.builder().commit_file("POL-001.md", text, "Release POL-001 v" + version);
  }

  // The default time is noon on 29 February 2024, one day before the default release time, so an
  // approval normally precedes the release that embeds it.
  ApprovalRecord approval(const Person& person, const std::string& body = kBody, std::int64_t at = kMarch1Noon - kDay) {
    return ReleaseRepo::approve(person, "POL-001", body, at);
  }
  // Tags HEAD with a release of the working folder's file.
  std::string release(std::vector<ApprovalRecord> approvals, const Person* by = nullptr,
                      std::int64_t signed_at = kMarch1Noon, const std::string& version = "1.0") {
    // A null signer means Ann. The record is signed over the file as it is now, so the document
    // must be written before this call. The tag lands on the current HEAD, which decides the
    // roster and policy the release is judged by. Tests that release the same version twice delete
    // the first tag beforehand.
    const std::string message = repo.sign_release(by ? *by : ann, "POL-001", version, signed_at, approvals,
                                                  std::string(40, 'd'));
    repo.tag("release/POL-001/" + version, message);
    return message;
  }
  // A commit that changes nothing, as a release commit leaves the company file: the policy a
  // release is judged by is the one before its own commit.
  void release_commit() { repo.commit_all("Release POL-001"); }
  // Opens a new session on each call, so changes made to the repository between two calls are
  // seen. A failure is recorded without stopping the test, and an empty report is returned, which
  // equals the no_release report.
  VerificationReport verify() {
    auto report = verify_release(test::open_session(repo.doc_path("POL-001")), repo.doc_path("POL-001"));
    EXPECT_TRUE(report) << report.error().detail;
    return report.value_or(VerificationReport{});
  }
  // An unexpected report fails the expectation and yields a read_failed placeholder, so the caller
  // still has an error to look at.
  Error verify_error() {
    auto report = verify_release(test::open_session(repo.doc_path("POL-001")), repo.doc_path("POL-001"));
    EXPECT_FALSE(report);
    return report ? Error{CoreErrorCode::read_failed, "no error"} : report.error();
  }
  // The report of a verdict that carries only the record's facts.
  static VerificationReport record_only(VerificationStatus status) {
    // Name and role stay empty because these verdicts do not vouch for a signer, while version and
    // signing time are still taken from the record.
    return VerificationReport{status, {}, {}, "1.0", kMarch1Noon, {}, {}};
  }
  // The report names the signer as the roster entry does: its name and its e-mail.
  VerificationReport with_signer(VerificationStatus status, const std::string& name, const std::string& role,
                                 std::vector<std::string> approvers = {}) const {
    // Self-asserted is the expected assurance because the fixture's settings are not given a
    // domain of their own; the test that adds one checks that field separately.
    VerificationReport report{status, name, role, "1.0", kMarch1Noon, IdentityAssurance::self_asserted,
                              std::move(approvers)};
    // The e-mail is looked up by name, so the names of the fixture's people must stay distinct. A
    // name that matches nobody leaves signer_email at its default.
    for (const Person* person : {&ann, &bob, &cid, &dan, &eve}) {
      if (person->entry.name == name) report.signer_email = person->entry.email;
    }
    return report;
  }

  ReleaseRepo repo;
  // The address matters: its domain is the one the identity assurance test adds to the settings.
  Person ann = make_person("Ann", "admin", "ann@example.com");
  // The laptop entry in ApprovalsThatDoNotCount repeats this address in another letter case, to
  // show that both belong to one person.
  Person bob = make_person("Bob", "approver", "bob@example.com");
  Person cid = make_person("Cid", "approver");
  Person dan = make_person("Dan", "reader");
  Person eve = make_person("Eve", "admin");
};

// The releaser counts as a signer: Ann and Bob together make the two the policy asks for, although
// the record embeds a single approval. The approver list names Bob alone.
TEST_F(VerifyReleaseTest, VerifiedReleaseReportsItsSignerAndApprovers) {
  release({approval(bob)});
  EXPECT_EQ(verify(), with_signer(VerificationStatus::verified, "Ann", "admin", {"Bob"}));
}

// A roster commit the chain refuses counts for nothing and harms nothing else: the genuine
// release still verifies, the stranger it names an admin is trusted by nobody, a release commit
// the chain refused names itself, and later signed commits keep counting.
TEST_F(VerifyReleaseTest, ARosterCommitTheChainRefusesIsContained) {
  release({approval(bob)});
  ASSERT_EQ(verify().status, VerificationStatus::verified);
  const Person sid = make_person("Sid", "admin");
  test::write_file(repo.path() / std::string(kSignersFileName),
                   write_signers_json({ann.entry, bob.entry, cid.entry, dan.entry, eve.entry, sid.entry}).value());
  // Committed with plain git instead of the builder that signs for Eve, so this roster change
  // arrives without her signature.
  repo.git({"-c", "user.name=Sid", "-c", "user.email=sid@example.com", "commit", "-q", "-am", "roster"});
  EXPECT_EQ(verify(), with_signer(VerificationStatus::verified, "Ann", "admin", {"Bob"})) << "the genuine release";

  repo.git({"tag", "-d", kTag});
  // HEAD is still the refused commit, so the tag points at it and the report's detail has to name
  // that commit as the reason.
  release({approval(bob)}, &sid);
  const VerificationReport strangers = verify();
  EXPECT_EQ(strangers.status, VerificationStatus::untrusted_signer) << "the stranger's release";
  ASSERT_TRUE(strangers.detail);
  EXPECT_TRUE(strangers.detail->starts_with("the release commit does not count: ")) << *strangers.detail;

  // Signed commits after the refused one count: Ann's policy change and her release under it.
  repo.commit_policy("approver", 2);
  // HEAD has moved on to the signed policy commit, so the same release by Ann is now tagged on a
  // commit that counts.
  repo.git({"tag", "-d", kTag});
  release({approval(bob)});
  EXPECT_EQ(verify(), with_signer(VerificationStatus::verified, "Ann", "admin", {"Bob"}));
}

TEST_F(VerifyReleaseTest, TagMessageAsGitStoresItPassesSshKeygen) {
  release({approval(bob), approval(cid)});
  // The message is read back from git rather than taken from release(), so whatever git does to a
  // tag message when storing it is covered by the check.
  const std::string message = repo.tag_message(kTag);
  auto parts = split_release_message(message);
  ASSERT_TRUE(parts);
  test::TempDir scratch;
  // This mode of ssh-keygen checks the signature against the data and namespace without asking
  // whether the key is a trusted one. It shows that the format is readable by an independent
  // implementation.
  EXPECT_TRUE(test::ssh_keygen_check_novalidate(scratch.path(), "tarvo.release.v1", std::string(parts->signature),
                                                std::string(parts->payload)));
  auto record = parse_release_payload(parts->payload);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->approvals.size(), 2u);
  // Each embedded approval carries its own payload and signature, so it can be checked apart from
  // the release, under the approval namespace.
  for (const auto& embedded : record->approvals) {
    EXPECT_TRUE(test::ssh_keygen_check_novalidate(scratch.path(), "tarvo.approval.v1", embedded.signature,
                                                  embedded.payload));
  }
}

TEST_F(VerifyReleaseTest, IdentityAssuranceUsesTheCurrentSettings) {
  release({approval(bob)});
  // The company file is replaced as a whole, so the count of two is written again along with the
  // domain.
  CompanySettings settings = default_company_settings();
  settings.review_policy.required_approver_count = 2;
  settings.domains.push_back(Domain{"EXAMPLE.com", "2024-01-01", std::nullopt});
  repo.commit_file(std::string(kCompanyFileName), company_settings_json(settings), "domains");
  EXPECT_EQ(verify().identity_assurance, IdentityAssurance::domain_verified);
}

TEST_F(VerifyReleaseTest, NoRelease) {
  EXPECT_EQ(verify(), VerificationReport{}) << "no tag";

  // A lightweight tag is only a name for a commit and has no tag object, so it holds no message
  // that could be a record.
  repo.lightweight_tag(kTag);
  EXPECT_EQ(verify(), VerificationReport{}) << "a lightweight tag is no release";
  repo.git({"tag", "-d", kTag});

  // The payload ends at the first line feed and the signature follows it. Without a line feed the
  // message does not have the shape of a release, which gives no_release and not an error.
  repo.tag(kTag, *write_release_payload(ReleaseRecord{}));
  EXPECT_EQ(verify(), VerificationReport{}) << "message without a line feed";

  // The tag folder is found through the document's id, so a file without one has no release to
  // look for.
  test::write_file(repo.doc_path("POL-001"), "---\ntitle: no id\n---\n" + kBody);
  EXPECT_EQ(verify(), VerificationReport{}) << "no doc_id";
  EXPECT_EQ(verify().approver_names, std::vector<std::string>{});
}

// A message with a line feed is taken as an attempted release. When no genuine release stands
// beside it, its damage is reported as an error; StrayTagsBesideTheReleaseArePassedOver shows the
// other case.
TEST_F(VerifyReleaseTest, UnreadableInputsAreErrors) {
  repo.tag(kTag, "{not json\n-----BEGIN SSH SIGNATURE-----\n");
  EXPECT_EQ(verify_error().code, CoreErrorCode::release_invalid);
  repo.git({"tag", "-d", kTag});

  const std::string message = repo.sign_release(ann, "POL-001", "1.0", kMarch1Noon);
  // Keeps the valid payload and its line feed and replaces just the signature, so parsing succeeds
  // and the failure comes from the signature part.
  repo.tag(kTag, message.substr(0, message.find('\n') + 1) + "no signature here\n");
  EXPECT_EQ(verify_error().code, CoreErrorCode::signing_failed);

  // The damaged tag is still there, yet the expected error is about the front matter: the file has
  // to be understood before its tags matter.
  test::write_file(repo.doc_path("POL-001"), "---\ntitle: [unclosed\n---\n");
  EXPECT_EQ(verify_error().code, CoreErrorCode::frontmatter_invalid);
  fs::remove(repo.doc_path("POL-001"));
  EXPECT_EQ(verify_error().code, CoreErrorCode::read_failed);

  test::TempDir outside;
  test::write_file(outside / "POL-001.md", test::document_text("POL-001", "1.0", kBody));
  auto report = verify_release(test::open_session(outside / "POL-001.md"), outside / "POL-001.md");
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().code, CoreErrorCode::not_in_git_repo);
}

TEST_F(VerifyReleaseTest, BadSignature) {
  const std::string message = release({approval(bob)});
  repo.git({"tag", "-d", kTag});
  std::string tampered = message;
  // Changes the first quoted name, which lies in the payload, and leaves the signature as it was.
  // The replacement has the same length, so nothing but the signed content differs.
  tampered.replace(tampered.find("\"Ann\""), 5, "\"Amy\"");
  repo.tag(kTag, tampered);
  EXPECT_EQ(verify(), record_only(VerificationStatus::bad_signature)) << "payload changed after signing";
  repo.git({"tag", "-d", kTag});

  const std::string payload = message.substr(0, message.find('\n'));
  // The key and payload are genuine and the namespace alone is wrong. Binding signatures to a
  // namespace keeps an approval signature from passing as a release.
  repo.tag(kTag, payload + "\n" + *sign_message(ann.key, kApprovalNamespace, payload));
  EXPECT_EQ(verify(), record_only(VerificationStatus::bad_signature)) << "signed in the approval namespace";
}

TEST_F(VerifyReleaseTest, UntrustedSignerWhenMainNoLongerHoldsTheKey) {
  release({approval(bob)});
  commit_roster({bob.entry, cid.entry});  // the roster at the tag still holds Ann
  EXPECT_EQ(verify(), record_only(VerificationStatus::untrusted_signer));
}

TEST_F(VerifyReleaseTest, RevocationAndValidityOfTheReleaser) {
  release({approval(bob)});
  Signer revoked = ann.entry;
  // The revocation day itself is already covered: a signature from noon on 1 March is refused with
  // this date and accepted with 2 March.
  revoked.revoked_at = "2024-03-01";
  commit_roster({revoked, bob.entry});
  // No approvers are listed although Bob's approval is in the record, since the releaser's own key
  // already failed.
  VerificationReport expected = with_signer(VerificationStatus::signed_after_revocation, "Ann", "admin");
  EXPECT_EQ(verify(), expected) << "revoked on the signing day";

  revoked.revoked_at = "2024-03-02";
  commit_roster({revoked, bob.entry});
  EXPECT_EQ(verify().status, VerificationStatus::verified) << "revoked after the signing day";

  Signer ended = ann.entry;
  ended.valid_until = "2024-02-29";
  // The release at noon on 1 March falls on the day after the validity ends. The role changes in
  // the same commit to show that this verdict reports the current role, reader, and not admin.
  commit_roster({with_role(ended, "reader"), bob.entry});
  expected = with_signer(VerificationStatus::signed_outside_validity, "Ann", "reader");
  EXPECT_EQ(verify(), expected) << "validity ended; the role is the current one";
}

TEST_F(VerifyReleaseTest, ABackdatedReleaseByARevokedKeyDoesNotCount) {
  // A release made before the revocation keeps verifying: its own roster did not revoke Ann.
  release({approval(bob)});
  Signer ann_revoked = ann.entry;
  ann_revoked.revoked_at = "2024-03-02";
  commit_roster({ann_revoked, bob.entry, cid.entry, dan.entry});
  EXPECT_EQ(verify(), with_signer(VerificationStatus::verified, "Ann", "admin", {"Bob"}));

  // After the revocation Ann still holds her key and dates a new release back before it.
  repo.git({"tag", "-d", kTag});
  // Moves HEAD past the roster that revokes Ann. Without this commit the new tag would sit on the
  // roster commit itself rather than on a release made after it.
  release_commit();
  // Thirty days before 1 March 2024 is 31 January, well before the revocation on 2 March. Going by
  // the claimed date alone would accept the release; the roster at the tag already revokes the
  // key, and that decides.
  const std::int64_t backdated = kMarch1Noon - 30 * kDay;
  release({approval(bob)}, &ann, backdated);
  VerificationReport expected = with_signer(VerificationStatus::signed_after_revocation, "Ann", "admin");
  expected.signed_at = backdated;
  EXPECT_EQ(verify(), expected);
}

TEST_F(VerifyReleaseTest, ABackdatedApprovalByARevokedKeyDoesNotCount) {
  // Bob's approval made before his revocation keeps counting for that release.
  release({approval(bob)});
  Signer bob_revoked = bob.entry;
  // This date lies after both the approval of 29 February and the release of 1 March, so the dates
  // alone would never exclude Bob. In the second half he is excluded because the roster at the
  // release already carries his revocation.
  bob_revoked.revoked_at = "2024-03-15";
  commit_roster({ann.entry, bob_revoked, cid.entry, dan.entry});
  EXPECT_EQ(verify(), with_signer(VerificationStatus::verified, "Ann", "admin", {"Bob"}));

  // A release made after it counts none of his approvals, however early he dates them.
  repo.git({"tag", "-d", kTag});
  release_commit();
  release({approval(bob, kBody, kMarch1Noon - 30 * kDay)});
  // Without Bob, Ann is one signer out of the two required, and the approver list is empty.
  EXPECT_EQ(verify(), with_signer(VerificationStatus::missing_approvals, "Ann", "admin"));
}

TEST_F(VerifyReleaseTest, AReleaseCommitThatLowersThePolicyIsJudgedByTheOldOne) {
  // The policy asks for two signers; the release commit itself brings a policy of one.
  repo.commit_policy("approver", 1);
  // HEAD is the policy commit itself, so it serves as the release commit. The commit before it
  // still asks for two, and Ann alone is one.
  release({});
  EXPECT_EQ(verify(), with_signer(VerificationStatus::missing_approvals, "Ann", "admin"));

  // The same lowering in a commit of its own, released after it, is the policy in force.
  repo.git({"tag", "-d", kTag});
  release_commit();
  // The empty release commit now stands between the policy change and the tag, so the policy of
  // one applies and Ann alone is enough.
  release({});
  EXPECT_EQ(verify().status, VerificationStatus::verified);
}

TEST_F(VerifyReleaseTest, ARecordIsBoundToTheDocumentAndVersionOfItsTag) {
  const std::string first = release({approval(bob)});
  const std::string first_text = test::read_file(repo.doc_path("POL-001"));
  const std::string body2 = kBody + "Second edition.\n";
  commit_document("1.1", test::document_text("POL-001", "1.1", body2));
  release({approval(bob, body2)}, nullptr, kMarch1Noon, "1.1");
  EXPECT_EQ(verify().status, VerificationStatus::verified);

  // 1.0's genuine record replayed under a higher tag, with 1.0's text restored.
  test::write_file(repo.doc_path("POL-001"), first_text);
  // 9.0 outranks 1.1, so this tag is the one judged. Its signature is intact and the text matches
  // the record, but the record says 1.0, and that mismatch with the tag name is reported as
  // bad_signature.
  repo.tag("release/POL-001/9.0", first);
  EXPECT_EQ(verify(), record_only(VerificationStatus::bad_signature));
  repo.git({"tag", "-d", "release/POL-001/9.0"});
  EXPECT_EQ(verify().status, VerificationStatus::content_changed) << "1.1 is the latest again";

  // A record signed for another document, or for no version, under this document's tag.
  test::write_file(repo.doc_path("POL-001"), test::document_text("POL-001", "1.1", body2));
  // The first round names another document with the right version, the second leaves out both
  // document and version.
  for (const std::optional<std::string>& doc_id : {std::optional<std::string>("POL-002"), std::optional<std::string>()}) {
    // Removes the genuine 1.1 in the first round and the record of the previous round in the
    // second, since the tag name is used again.
    repo.git({"tag", "-d", "release/POL-001/1.1"});
    ReleaseRecord record;
    record.schema = kReleaseRecordSchema;
    record.doc_id = doc_id;
    record.version = doc_id ? std::optional<std::string>("1.1") : std::nullopt;
    // The hash is that of the current file and Ann signs in the release namespace, so the tie to
    // document and version is the one thing left that can fail.
    record.content_sha256 = sha256_hex(test::read_file(repo.doc_path("POL-001")));
    record.approver_name = "Ann";
    record.approver_role = "admin";
    record.signed_at = kMarch1Noon;
    const std::string payload = *write_release_payload(record);
    repo.tag("release/POL-001/1.1", payload + "\n" + *sign_message(ann.key, kReleaseNamespace, payload));
    VerificationReport expected{VerificationStatus::bad_signature, {}, {}, record.version, kMarch1Noon, {}, {}};
    EXPECT_EQ(verify(), expected) << doc_id.value_or("no doc id");
  }
}

TEST_F(VerifyReleaseTest, RoleIsJudgedAsItWasAtTheRelease) {
  commit_roster({with_role(ann.entry, "approver"), bob.entry, dan.entry});
  release({approval(bob)});
  commit_roster({with_role(ann.entry, "reader"), bob.entry});
  // The roster at the tag made Ann an approver and the current one makes her a reader. The role at
  // the release decides, and it is also the role the report shows.
  EXPECT_EQ(verify(), with_signer(VerificationStatus::verified, "Ann", "approver", {"Bob"}));

  repo.git({"tag", "-d", kTag});
  release({approval(bob)});  // the roster now makes Ann a reader
  commit_roster({with_role(ann.entry, "approver"), bob.entry});
  // The reverse case: she was a reader at the release, so her present role of approver does not
  // help. The report names the current role here.
  EXPECT_EQ(verify(), with_signer(VerificationStatus::unauthorized_role, "Ann", "approver"));
}

TEST(VerifyReleaseRoster, WithoutARosterAtTheTagTheCurrentRoleDecides) {
  ReleaseRepo repo;
  const Person ann = make_person("Ann", "approver");
  const Person zed = make_person("Zed", "admin");  // keeps the roster
  // Document and tag come before the roster commit, so the tagged commit holds neither a roster
  // nor a company file.
  repo.commit_document("POL-001", test::document_text("POL-001", "1.0", kBody));
  repo.tag(kTag, repo.sign_release(ann, "POL-001", "1.0", kMarch1Noon));
  repo.builder().sign_commits(zed.key, "Zed");
  repo.commit_roster({ann.entry, zed.entry});
  auto report = verify_release(test::open_session(repo.doc_path("POL-001")), repo.doc_path("POL-001"));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, VerificationStatus::verified) << "no company file at the tag: no approvals needed";
  EXPECT_EQ(report->role, "approver");

  // The tag is untouched and the current role alone changes, which turns the verdict: an approver
  // may release, an author may not.
  repo.commit_roster({with_role(ann.entry, "author"), zed.entry});
  EXPECT_EQ(verify_release(test::open_session(repo.doc_path("POL-001")), repo.doc_path("POL-001"))->status, VerificationStatus::unauthorized_role);
}

TEST_F(VerifyReleaseTest, FilesOfATagOffTheReleaseBranchAreNotBelieved) {
  // Dan, a reader, tags a commit of his own branch whose roster makes him admin and whose
  // policy asks for no approvals.
  repo.git({"checkout", "-q", "-b", "side"});
  commit_roster({ann.entry, bob.entry, cid.entry, with_role(dan.entry, "admin")});
  repo.commit_policy("approver", 1);
  release_commit();
  release({}, &dan);
  repo.git({"checkout", "-q", "main"});
  // The tag's commit is not on main, so its roster is ignored and Dan has the role main gives him,
  // reader.
  EXPECT_EQ(verify(), with_signer(VerificationStatus::unauthorized_role, "Dan", "reader"));

  // An approver's release from that branch is held to the current policy, which wants two.
  repo.git({"tag", "-d", kTag});
  repo.git({"checkout", "-q", "side"});
  release({}, &cid);
  repo.git({"checkout", "-q", "main"});
  // Cid's role is sufficient on main, so the verdict moves on to the count: one signer against the
  // two main requires, whatever the side branch's policy of one says.
  EXPECT_EQ(verify(), with_signer(VerificationStatus::missing_approvals, "Cid", "approver"));

  // Once that commit is merged into main, its files speak for the release.
  repo.git({"merge", "-q", "--no-edit", "side"});
  EXPECT_EQ(verify().status, VerificationStatus::verified);
  EXPECT_TRUE(release_tag_on_main_branch(repo.path(), "POL-001", repo.tag_message(kTag)));
  // The same message does not hold for another document: the answer is tied to the id as well as
  // to the branch.
  EXPECT_FALSE(release_tag_on_main_branch(repo.path(), "POL-002", repo.tag_message(kTag)));
}

TEST_F(VerifyReleaseTest, ContentChangedByAnyEditOfTheFile) {
  release({approval(bob)});
  const fs::path doc = repo.doc_path("POL-001");
  const std::string released = test::read_file(doc);
  // A changed file still reports the releaser, but no approvers.
  const VerificationReport changed = with_signer(VerificationStatus::content_changed, "Ann", "admin");

  // The hash covers the file's exact bytes, so a new title or converted line endings count as a
  // change just as an edit of the body does.
  const std::vector<std::pair<const char*, std::string>> edits = {
      {"body edit", released + "More.\n"},
      {"front matter only", test::document_text("POL-001", "1.0", kBody, "Another title")},
      {"line endings", [&] {
         std::string crlf;
         for (char c : released) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }()},
  };
  for (const auto& [what, text] : edits) {
    test::write_file(doc, text);
    EXPECT_EQ(verify(), changed) << what;
  }
  // Restoring the exact bytes brings the verified verdict back, so an earlier content_changed
  // leaves no trace in the repository.
  test::write_file(doc, released);
  EXPECT_EQ(verify().status, VerificationStatus::verified);
}

TEST_F(VerifyReleaseTest, RecordHashInUpperCaseNeverMatches) {
  // The statement is built by hand because the upper-case hash has to be signed as it is. The
  // signature is therefore good, and the hash comparison, which respects letter case, is what
  // fails.
  ReleaseStatement statement{"POL-001", "1.0", "", "Ann", "admin", kMarch1Noon, std::nullopt, {approval(bob)}};
  for (char c : sha256_hex(test::read_file(repo.doc_path("POL-001"))))
    statement.content_sha256 += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  repo.tag(kTag, *sign_release_record(statement, ann.key));
  EXPECT_EQ(verify().status, VerificationStatus::content_changed);
}

TEST_F(VerifyReleaseTest, ContentAddressedAttachmentsAreChecked) {
  const std::string image = "\x89PNG fake image bytes";
  // The file name is the hash of the file's content, which lets the attachment be checked through
  // the link in the signed document, without an entry of its own in the record.
  const std::string name = "assets/" + sha256_hex(image) + ".png";
  test::write_file(repo.path() / "assets" / (sha256_hex(image) + ".png"), image);
  // The first link has a size suffix after '#', which is not part of the file name and must be cut
  // off to find the image. The second points to a file that was never written, which goes
  // unnoticed because its name holds no hash.
  const std::string body = kBody + "![Chart](" + name + "#w=50)\n![Logo](assets/logo.png)\n";
  test::write_file(repo.doc_path("POL-001"), test::document_text("POL-001", "1.0", body));
  repo.commit_all("Release POL-001 v1.0");
  release({approval(bob, body)});
  EXPECT_EQ(verify().status, VerificationStatus::verified) << "assets/logo.png is not content-addressed";

  // The document is unchanged here; one extra byte in the attachment no longer fits the hash in
  // its name.
  test::write_file(repo.path() / name, image + "!");
  EXPECT_EQ(verify(), with_signer(VerificationStatus::content_changed, "Ann", "admin")) << "edited";
  fs::remove(repo.path() / name);
  EXPECT_EQ(verify().status, VerificationStatus::content_changed) << "removed";
}

TEST_F(VerifyReleaseTest, OnlyTheLatestReleaseCounts) {
  release({approval(bob)});
  const std::string first = test::read_file(repo.doc_path("POL-001"));
  const std::string body2 = kBody + "Second edition.\n";
  commit_document("1.1", test::document_text("POL-001", "1.1", body2));
  release({approval(bob, body2)}, nullptr, kMarch1Noon, "1.1");
  EXPECT_EQ(verify().status, VerificationStatus::verified);
  EXPECT_EQ(verify().version, "1.1");

  // The text is exactly what 1.0 was signed for, and that tag still exists, but the file is
  // compared with the latest record, 1.1.
  test::write_file(repo.doc_path("POL-001"), first);  // restored from the older release
  EXPECT_EQ(verify().status, VerificationStatus::content_changed);
}

// A tag under the document's folder that is no release record (a stray name, a damaged message)
// never hides the genuine release, whatever version it claims.
TEST_F(VerifyReleaseTest, StrayTagsBesideTheReleaseArePassedOver) {
  const std::string genuine = release({approval(bob)});
  const std::string payload = genuine.substr(0, genuine.find('\n'));
  // The first two carry the genuine message under a name that is not a version. The others have
  // valid versions above 1.0 and unusable messages, so they would win if the highest version were
  // picked before the message was read.
  const std::vector<std::pair<std::string, std::string>> strays = {
      {"release/POL-001/zzz", genuine},                                    // not a version
      {"release/POL-001/v2", genuine},                                     // nor this
      {"release/POL-001/9.0", payload},                                    // no line feed
      {"release/POL-001/9.1", "{not json\n-----BEGIN SSH SIGNATURE-----\n"},  // bad JSON
      {"release/POL-001/9.2", payload + "\nno armour here\n"},           // no signature
      {"release/POL-001/9.3", "\n"},                                      // nothing
  };
  for (const auto& [name, message] : strays) {
    SCOPED_TRACE(name);
    // The tags are not removed between rounds, so by the end all the strays stand beside the
    // genuine release at once.
    repo.tag(name, message);
    EXPECT_EQ(verify(), with_signer(VerificationStatus::verified, "Ann", "admin", {"Bob"}));
  }
  // A readable record at a higher version is still judged: it is no stray.
  repo.tag("release/POL-001/9.9", payload + "\n" + *sign_message(ann.key, kApprovalNamespace, payload));
  EXPECT_EQ(verify().status, VerificationStatus::bad_signature);
}

TEST_F(VerifyReleaseTest, SchemaOneRecordIsJudgedAgainstThePolicyLikeAnyOther) {
  // The policy asks for two signers: an old record is no way past it.
  for (const bool approved : {true, false}) {
    ReleaseRecord record;
    record.schema = 1;
    record.doc_id = "POL-001";
    record.version = "1.0";
    record.content_sha256 = sha256_hex(test::read_file(repo.doc_path("POL-001")));
    record.approver_name = "Ann";
    record.approver_role = "admin";
    record.signed_at = kMarch1Noon;
    if (approved) record.approvals = {approval(bob)};
    const std::string payload = *write_release_payload(record);
    if (!approved) repo.git({"tag", "-d", kTag});
    repo.tag(kTag, payload + "\n" + *sign_message(ann.key, kReleaseNamespace, payload));
    if (approved) {
      EXPECT_EQ(verify(), with_signer(VerificationStatus::verified, "Ann", "admin", {"Bob"}));
    } else {
      EXPECT_EQ(verify(), with_signer(VerificationStatus::missing_approvals, "Ann", "admin"));
    }
  }
}

TEST_F(VerifyReleaseTest, ApprovalsAreCountedAgainstThePolicyAtTheRelease) {
  repo.commit_policy("approver", 3);
  release_commit();
  // Ann, Bob and Cid are exactly the three signers the policy asks for.
  release({approval(bob), approval(cid)});
  repo.commit_policy("approver", 1);  // later policy changes do not matter
  EXPECT_EQ(verify(), with_signer(VerificationStatus::verified, "Ann", "admin", {"Bob", "Cid"}));

  repo.git({"tag", "-d", kTag});
  repo.commit_policy("approver", 3);
  release_commit();
  release({approval(bob)});
  // Ann and Bob are two of three. An approval that counted is still listed even when the total
  // falls short.
  EXPECT_EQ(verify(), with_signer(VerificationStatus::missing_approvals, "Ann", "admin", {"Bob"}));
}

TEST_F(VerifyReleaseTest, ApprovalsThatDoNotCount) {
  // The roster commit that follows leaves the company file alone, so it can serve as the release
  // commit and the policy of three is already in force before it.
  repo.commit_policy("approver", 3);
  const Person bob_laptop = make_person("Bob on the laptop", "approver", "BOB@example.com");
  const Person stranger = make_person("Stranger", "admin");
  commit_roster({ann.entry, bob.entry, bob_laptop.entry, cid.entry, dan.entry});
  // Ann and Bob give two of the three signers. If any one of the other approvals were counted by
  // mistake, the total would reach three and the verdict would be verified.
  release({
      approval(ann),                       // the releaser
      approval(bob),
      approval(bob_laptop),                // Bob again, from another device
      approval(cid, "an earlier body\n"),  // made before an edit of the body
      approval(dan),                       // a reader
      approval(stranger),                  // not in the roster
      ReleaseRepo::approve(cid, "POL-002", kBody, kMarch1Noon - kDay),  // another document
  });
  EXPECT_EQ(verify(), with_signer(VerificationStatus::missing_approvals, "Ann", "admin", {"Bob"}));
}

TEST_F(VerifyReleaseTest, ApproversAreTrustedByTheCurrentRosterAndRankedByTheRosterAtTheRelease) {
  repo.commit_policy("approver", 3);
  release_commit();
  // The tag stays as it is from here on. Each roster committed below changes the current state
  // alone, so differences between the verdicts come from that.
  release({approval(bob), approval(cid)});

  commit_roster({ann.entry, bob.entry, with_role(cid.entry, "reader")});
  EXPECT_EQ(verify().approver_names, (std::vector<std::string>{"Bob", "Cid"})) << "Cid was an approver then";

  Signer bob_renamed = bob.entry;
  bob_renamed.name = "Robert";
  commit_roster({ann.entry, bob_renamed, cid.entry});
  EXPECT_EQ(verify().approver_names, (std::vector<std::string>{"Robert", "Cid"})) << "current roster names";

  commit_roster({ann.entry, cid.entry});
  // An approver missing from the current roster no longer counts, which leaves Ann and Cid, two of
  // three.
  EXPECT_EQ(verify(), with_signer(VerificationStatus::missing_approvals, "Ann", "admin", {"Cid"})) << "Bob removed";

  Signer cid_revoked = cid.entry;
  // As with the releaser, the day of revocation is included, so an approval from that same day is
  // lost.
  cid_revoked.revoked_at = "2024-02-29";  // the day of Cid's approval
  commit_roster({ann.entry, bob.entry, cid_revoked});
  EXPECT_EQ(verify(), with_signer(VerificationStatus::missing_approvals, "Ann", "admin", {"Bob"})) << "Cid revoked";
}

TEST(VerifyReleasePolicy, NoSettingsAtTheTagNeedNoApprovalsButUnreadableOnesNeedTheCurrent) {
  ReleaseRepo repo;
  const Person ann = make_person("Ann", "admin");
  const Person bob = make_person("Bob", "approver");
  repo.commit_roster({ann.entry, bob.entry});
  repo.builder().sign_commits(ann.key, "Ann");
  repo.builder().commit_file("POL-001.md", test::document_text("POL-001", "1.0", kBody), "Release POL-001 v1.0");
  const auto bob_approval = ReleaseRepo::approve(bob, "POL-001", kBody, kMarch1Noon);
  repo.tag(kTag, repo.sign_release(ann, "POL-001", "1.0", kMarch1Noon, {bob_approval}));
  // Committed after the tag, so the requirement of three does not reach back to a release made
  // when there were no settings.
  repo.commit_policy("approver", 3);

  auto report = verify_release(test::open_session(repo.doc_path("POL-001")), repo.doc_path("POL-001"));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, VerificationStatus::verified);
  EXPECT_EQ(report->approver_names, std::vector<std::string>{"Bob"}) << "valid approvals are still listed";

  repo.git({"tag", "-d", kTag});
  repo.commit_file(std::string(kCompanyFileName), "{ broken", "broken settings");
  repo.tag(kTag, repo.sign_release(ann, "POL-001", "1.0", kMarch1Noon, {bob_approval}));
  repo.commit_policy("approver", 3);
  report = verify_release(test::open_session(repo.doc_path("POL-001")), repo.doc_path("POL-001"));
  ASSERT_TRUE(report);
  // Ann and Bob make two signers, short of the three required.
  EXPECT_EQ(report->status, VerificationStatus::missing_approvals) << "never read as 'no approvals needed'";
  EXPECT_EQ(report->approver_names, std::vector<std::string>{"Bob"});
}

TEST(VerifyReleasePolicy, PolicyAtReleaseRule) {
  ReviewPolicy current = default_review_policy();
  // Four here and two in the settings at the release keep these two policies apart, so a
  // comparison shows which of them was returned.
  current.required_approver_count = 4;
  CompanySettings then = default_company_settings();
  then.review_policy.required_approver_count = 2;
  then.review_policy.required_approver_role = "reviewer";
  const std::string text = company_settings_json(then);

  EXPECT_EQ(review_policy_at_release(text, true, current), then.review_policy);
  // With no text, the default policy applies and not the current one: at that commit the company
  // had no settings.
  EXPECT_EQ(review_policy_at_release(std::nullopt, true, current), default_review_policy());
  EXPECT_EQ(review_policy_at_release("{broken", true, current), current);
  // With the flag false the current policy is returned even though the text is readable, the rule
  // the side branch test shows through git.
  EXPECT_EQ(review_policy_at_release(text, false, current), current);
  EXPECT_EQ(review_policy_at_release(std::nullopt, false, current), current);
}

TEST(VerificationStatusText, SnakeCaseNamesInDeclarationOrder) {
  const std::vector<std::string> names = {"verified",          "no_release",       "content_changed",
                                          "bad_signature",     "untrusted_signer", "unauthorized_role",
                                          "signed_outside_validity", "signed_after_revocation", "missing_approvals"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The index is cast to the enum, so the list pins the order of the enumerators as well as
    // their names. A value inserted or moved in the enum needs the same change here.
    EXPECT_EQ(verification_status_text(static_cast<VerificationStatus>(i)), names[i]);
  }
}

}  // namespace
}  // namespace tarvo::core
