// Approving a draft and counting the approvals of a release, judged by git and ssh-keygen.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lifecycle/approve.hpp"
#include "trust/chain/approval.hpp"
#include "trust/signing/digest.hpp"
#include "trust/signing/release_record.hpp"
#include "support/company_repo.hpp"
#include "support/lifecycle_repo.hpp"
#include "support/signing_tools.hpp"
#include "support/test_repo.hpp"
#include "base/sha.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::draft_text;
using test::LifecycleRepo;
using test::make_person;

// The text that follows the head of a draft. An approval signs the hash of this part, so the
// drafts and the expected digests are built from the same constant.
const std::string kBody = "# Quality policy\n\nWe mean it.\n";

// Name and time are fixed, so two calls with the same repository and role describe the same
// approval. A test that needs another moment changes signed_at in the returned value.
DraftApproval approval_of(const LifecycleRepo& repo, std::string_view role = "admin") {
  return DraftApproval{repo.doc("POL-001"), "Ada", role, test::kMarch1Noon};
}

// An approval is stored under the document id and the digest of the approver's public key, not the
// name. One key therefore has one path per document, which is what lets a second approval take the
// place of the first.
std::string approval_file(const LifecycleRepo& repo) {
  return ".tarvo/approvals/POL-001/" + public_key_digest(public_key_text(repo.key().public_key())) + ".json";
}

TEST(ApproveDraft, CommitsASignedApprovalOfTheBody) {
  LifecycleRepo repo;
  repo.start_draft("POL-001", draft_text("POL-001", "0.2", kBody));
  ASSERT_TRUE(approve_draft(repo.keyring(), test::open_session(repo.path()), approval_of(repo)));

  EXPECT_EQ(test::commit_subjects(repo.path()).back(), "Approve POL-001");
  // git ends the %B output with a newline of its own, so the second one comes from that and the
  // first ends the message. Any trailer or extra text in the commit message would show here.
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "Approve POL-001\n\n");
  EXPECT_TRUE(repo.verify_commit("HEAD"));
  EXPECT_EQ(repo.git_text({"status", "--porcelain"}), "");
  // The difference to the parent names a single path, so approving commits the approval file and
  // leaves the draft itself as it was.
  EXPECT_EQ(repo.git_text({"diff", "--name-only", "HEAD^", "HEAD"}), approval_file(repo));

  // Read from the commit and not from the working tree, so the exact stored bytes are checked,
  // including the two-space indent and the lack of a final newline.
  const std::string file = repo.git({"show", "HEAD:" + approval_file(repo)});
  EXPECT_FALSE(file.ends_with("\n"));
  EXPECT_TRUE(file.starts_with("{\n  \"payload\": "));
  auto record = parse_signed_envelope(file);
  ASSERT_TRUE(record);
  auto payload = parse_release_payload(record->payload);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->schema, kApprovalPayloadSchema);
  EXPECT_EQ(payload->doc_id, "POL-001");
  EXPECT_EQ(payload->version, "0.2");
  // The digest covers the body without the head that draft_text puts before it.
  EXPECT_EQ(payload->content_sha256, sha256_hex(kBody));
  EXPECT_EQ(payload->approver_name, "Ada");
  EXPECT_EQ(payload->signed_at, test::kMarch1Noon);
  test::TempDir scratch;
  // ssh-keygen checks the signature against the payload and the namespace without asking who the
  // signer is. The payload must be passed exactly as it was stored, as one changed byte would
  // break the signature.
  EXPECT_TRUE(
      test::ssh_keygen_check_novalidate(scratch.path(), "tarvo.approval.v1", record->signature, record->payload));
}

TEST(ApproveDraft, ApprovingAgainReplacesTheKeysFile) {
  LifecycleRepo repo;
  repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  ASSERT_TRUE(approve_draft(repo.keyring(), test::open_session(repo.path()), approval_of(repo)));
  DraftApproval later = approval_of(repo);
  // The moved time makes the second payload differ from the first, so there is a new file content
  // to commit.
  later.signed_at += test::kDay;
  ASSERT_TRUE(approve_draft(repo.keyring(), test::open_session(repo.path()), later));
  const auto subjects = test::commit_subjects(repo.path());
  // History keeps both commits while the tree listing below holds a single file, since both
  // approvals come from the same key.
  EXPECT_EQ(std::count(subjects.begin(), subjects.end(), "Approve POL-001"), 2);
  EXPECT_EQ(repo.git_text({"ls-tree", "-r", "--name-only", "HEAD", ".tarvo/approvals"}), approval_file(repo));
}

TEST(ApproveDraft, RolesBelowThePolicysApproverRoleMayNotApprove) {
  struct Case {
    std::string role;
    bool may;
  };
  // Role names are compared with their case: "admin" may approve, "Admin" is no known rank and may
  // not.
  const Case cases[] = {{"admin", true},  {"approver", true}, {"reviewer", false},
                        {"author", false}, {"reader", false},  {"Admin", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    LifecycleRepo repo;
    repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
    // Taken after the draft exists, so the comparison below shows that a refused approval changed
    // nothing in the repository.
    const std::string before = repo.state();
    auto approved = approve_draft(repo.keyring(), test::open_session(repo.path()), approval_of(repo, c.role));
    if (c.may) {
      EXPECT_TRUE(approved);
      continue;
    }
    ASSERT_FALSE(approved);
    EXPECT_EQ(approved.error().code, CoreErrorCode::cannot_approve);
    EXPECT_EQ(repo.state(), before);
  }

  // A policy role outside the ranks lets everyone approve.
  LifecycleRepo open_policy;
  open_policy.commit_policy("anyone", 2);
  open_policy.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  EXPECT_TRUE(approve_draft(open_policy.keyring(), test::open_session(open_policy.path()), approval_of(open_policy, "reader")));
}

TEST(ApproveDraft, NeedsADraft) {
  LifecycleRepo repo;
  repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  repo.git({"checkout", "-q", "main"});
  // The same text, id included, is put into the working tree of main, so the branch is what makes
  // this call fail and not an absent or unreadable file.
  test::write_file(repo.doc("POL-001"), draft_text("POL-001", "0.1", kBody));
  auto on_main = approve_draft(repo.keyring(), test::open_session(repo.path()), approval_of(repo));
  ASSERT_FALSE(on_main);
  EXPECT_EQ(on_main.error().code, CoreErrorCode::not_a_draft);

  LifecycleRepo no_id;
  // This head has a title but no id, so the file cannot be matched to a document even though a
  // draft was started.
  no_id.start_draft("POL-001", "---\ntitle: Quality policy\n---\n" + kBody);
  const std::string before = no_id.state();
  auto anonymous = approve_draft(no_id.keyring(), test::open_session(no_id.path()), approval_of(no_id));
  ASSERT_FALSE(anonymous);
  EXPECT_EQ(anonymous.error().code, CoreErrorCode::not_a_draft);
  EXPECT_EQ(no_id.state(), before);
}

// Bob, Cid and Dan approve Ada's drafts; Eve is Bob on a second device.
class CountingApprovals : public ::testing::Test {
 protected:
  CountingApprovals()
      : repo("admin", {make_person("Bob", "approver", "bob@example.com"), make_person("Cid", "approver"),
                       make_person("Dan", "reviewer")}) {
    eve = test::second_device(repo.others()[0]);
    // Same address as Bob's but in other letter case, so the two devices count as one person only
    // if addresses are compared without regard to case.
    eve.entry.email = "BOB@Example.com";
    std::vector<Signer> roster{repo.device_signer()};
    for (const auto& person : repo.others()) roster.push_back(person.entry);
    roster.push_back(eve.entry);
    repo.commit_roster(roster);
    repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  }

  // Stores a record signed with the person's own key, without going through approve_draft, which
  // signs with the repository's keyring. The body can be replaced to produce an approval of some
  // other text.
  void approve(const test::Person& person, const std::string& body = kBody) {
    repo.store_approval_of(person, "POL-001", test::ReleaseRepo::approve(person, "POL-001", body, test::kMarch1Noon));
  }
  // Counts as if the repository's own key were releasing kBody. Just the number is set here; the
  // approver role stays at the policy's default, which is what leaves Dan out.
  Result<ReleaseApprovals> check(std::uint32_t required) {
    ReviewPolicy policy;
    policy.required_approver_count = required;
    return check_release_approvals(test::open_session(repo.path()), "POL-001", kBody, repo.key(), policy);
  }
  const test::Person& bob() const { return repo.others()[0]; }
  const test::Person& cid() const { return repo.others()[1]; }
  const test::Person& dan() const { return repo.others()[2]; }

  LifecycleRepo repo;
  // The constructor body replaces this value, because the second device can be made only once repo
  // holds Bob.
  test::Person eve = make_person("Eve", "approver");
};

// The releaser counts as one of the required approvers. A count of 0 or 1 thus needs nobody else,
// while 2 needs one other person and fails here.
TEST_F(CountingApprovals, NoneNeededUpToACountOfOne) {
  for (std::uint32_t required : {0u, 1u}) {
    auto counted = check(required);
    ASSERT_TRUE(counted);
    EXPECT_TRUE(counted->records.empty());
  }
  auto missing = check(2);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, CoreErrorCode::approvals_missing);
}

TEST_F(CountingApprovals, CountsEachOtherPersonOnceForTheCurrentBody) {
  ASSERT_TRUE(approve_draft(repo.keyring(), test::open_session(repo.path()), approval_of(repo)));  // the releaser's own
  approve(bob());
  approve(eve);                        // Bob again, by e-mail in another letter case
  approve(cid(), "an earlier body\n");  // stale
  approve(dan());                      // role below the policy's
  auto counted = check(2);
  ASSERT_TRUE(counted) << counted.error().detail;
  // Five approvals are stored, yet one counts: the releaser's is left out, Bob and Eve are one
  // person, Cid signed another body and Dan's role is too low. With the releaser that makes 2,
  // enough for check(2) but not for check(3).
  ASSERT_EQ(counted->records.size(), 1u);
  EXPECT_EQ(counted->labels, std::vector<std::string>{"Bob (2024-03-01)"});
  auto short_of_one = check(3);
  ASSERT_FALSE(short_of_one);
  EXPECT_EQ(short_of_one.error().code, CoreErrorCode::approvals_missing);

  // Cid now signs the current body, so Bob and Cid together with the releaser reach 3.
  approve(cid());
  auto both = check(3);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->records.size(), 2u);
}

TEST_F(CountingApprovals, AChangeOfTheHeadAloneKeepsApprovalsFresh) {
  approve(bob());
  // Adds a line to the head after Bob has signed. The body keeps its hash, so his approval still
  // fits.
  test::write_file(repo.doc("POL-001"), draft_text("POL-001", "0.1", kBody, "process: Sales\n"));
  auto counted = check(2);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->records.size(), 1u);
}

TEST(ApproverLabels, NameAndDate) {
  const VerifiedApproval approvers[] = {{"key:a", "Bob", "2024-02-29"}, {"email:c@x", "Cid Ö", "2024-03-01"}};
  // The identity in the first field does not appear in the label, and a name with a non-ASCII
  // letter comes through unchanged.
  EXPECT_EQ(approver_labels(approvers), (std::vector<std::string>{"Bob (2024-02-29)", "Cid Ö (2024-03-01)"}));
}

}  // namespace
}  // namespace tarvo::core
