// New versions of a released document and the version history read from its release tags.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/document/document.hpp"
#include "lifecycle/new_version.hpp"
#include "lifecycle/release.hpp"
#include "lifecycle/retire.hpp"
#include "lifecycle/version_history.hpp"
#include "trust/chain/verify_release.hpp"
#include "support/company_repo.hpp"
#include "support/lifecycle_repo.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

using test::draft_text;
using test::LifecycleRepo;

const std::string kBody = "# Quality policy\n\nWe mean it.\n";

Result<DocumentRef> new_version(LifecycleRepo& repo, std::string_view bump) {
  return start_version_draft(repo.keyring(), test::open_session(repo.path()), {repo.doc("POL-001"), bump, "Ada", "2024-04-01"});
}

std::vector<std::string> versions(const std::vector<VersionEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.version);
  return out;
}

TEST(NewVersionHead, BumpsAndClearsTheReleaseFacts) {
  struct Case {
    std::optional<std::string> version;
    std::string bump;
    std::string expected;
  };
  const Case cases[] = {{"1.2", "major", "2.0"}, {"1.2", "minor", "1.3"}, {"1.2", "Major", "1.3"},
                        {std::nullopt, "major", "2.0"}, {std::nullopt, "", "1.1"}, {"1.9", "minor", "1.10"}};
  for (const Case& c : cases) {
    DocumentMeta meta;
    meta.version = c.version;
    EXPECT_EQ(new_version_head(meta, c.bump, "Ada", "2024-04-01").version, c.expected)
        << c.version.value_or("none") << " " << c.bump;
  }

  DocumentMeta released;
  released.status = "retired";
  released.author = "Bob";
  released.supersedes = "POL-000";
  released.also_approved_by = {"Cid (2024-01-01)"};
  for (auto* field : {&released.reviewed_by, &released.reviewed_at, &released.approved_by, &released.approved_at,
                      &released.next_review, &released.change_note, &released.retired_on, &released.retired_reason}) {
    *field = "set";
  }
  const DocumentMeta next = new_version_head(released, "minor", "Ada", "2024-04-01");
  DocumentMeta expected;
  expected.version = "1.1";
  expected.status = "draft";
  expected.author = "Ada";
  expected.created = "2024-04-01";
  expected.supersedes = "POL-000";
  expected.also_approved_by = {"Cid (2024-01-01)"};
  EXPECT_EQ(next, expected);
}

TEST(StartNewVersion, OpensTheNextDraftFromMain) {
  LifecycleRepo repo;
  repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  ASSERT_TRUE(repo.release("POL-001"));
  const std::string main_tip = repo.git_text({"rev-parse", "main"});
  // Started while another document's draft is checked out: the file is read there, the
  // branch starts at main.
  repo.start_draft("POL-002", draft_text("POL-002", "0.1", kBody));

  auto ref = new_version(repo, "minor");
  ASSERT_TRUE(ref) << ref.error().detail;
  EXPECT_EQ(ref->branch, "wip/POL-001");
  EXPECT_EQ(repo.git_text({"symbolic-ref", "--short", "HEAD"}), "wip/POL-001");
  EXPECT_EQ(repo.git_text({"rev-parse", "HEAD^"}), main_tip);
  EXPECT_EQ(test::commit_subjects(repo.path()).back(), "Start POL-001 v1.1");
  EXPECT_TRUE(repo.verify_commit("HEAD"));
  auto document = read_document(repo.doc("POL-001"));
  ASSERT_TRUE(document);
  EXPECT_EQ(document->meta.status, "draft");
  EXPECT_EQ(document->meta.approved_by, std::nullopt);
  EXPECT_EQ(document->body, kBody);

  auto again = new_version(repo, "minor");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, CoreErrorCode::draft_exists);
}

TEST(StartNewVersion, NeedsADocumentId) {
  LifecycleRepo repo;
  repo.commit_file("POL-001.md", "---\ntitle: Quality policy\nstatus: released\n---\n" + kBody);
  const std::string before = repo.state();
  auto ref = new_version(repo, "minor");
  ASSERT_FALSE(ref);
  EXPECT_EQ(ref.error().code, CoreErrorCode::invalid_path);
  EXPECT_EQ(repo.state(), before);
}

// 1.0, then 1.1 to 1.10 and a retirement as 2.0: each release verifies, the history lists the
// newest first and numbers compare as numbers.
TEST(VersionHistory, ListsEveryReleaseNewestFirst) {
  LifecycleRepo repo;
  auto none = list_document_versions(test::open_session(repo.path()), "POL-001");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  ASSERT_TRUE(repo.release("POL-001"));
  for (int minor = 1; minor <= 10; ++minor) {
    ASSERT_TRUE(new_version(repo, "minor"));
    const std::string text = test::read_file(repo.doc("POL-001"));
    repo.save("POL-001", text + "Change " + std::to_string(minor) + ".\n");
    auto ref = repo.release("POL-001");
    ASSERT_TRUE(ref) << ref.error().detail;
    EXPECT_EQ(ref->version, "1." + std::to_string(minor));
    auto report = verify_release(test::open_session(repo.doc("POL-001")), repo.doc("POL-001"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, VerificationStatus::verified);
    EXPECT_EQ(report->version, ref->version);
  }
  const Retirement retirement{repo.doc("POL-001"), "Obsolete", "Ada", "2024-05-01"};
  ASSERT_TRUE(start_retirement_draft(repo.keyring(), test::open_session(repo.path()), retirement));
  ASSERT_TRUE(repo.release("POL-001"));

  auto rows = list_document_versions(test::open_session(repo.path()), "POL-001");
  ASSERT_TRUE(rows);
  EXPECT_EQ(versions(*rows), (std::vector<std::string>{"2.0", "1.10", "1.9", "1.8", "1.7", "1.6", "1.5", "1.4", "1.3",
                                                       "1.2", "1.1", "1.0"}));
  EXPECT_EQ((*rows)[0], (VersionEntry{"2.0", "retired", "2024-03-01", "Ada", "2024-03-01", "Obsolete", std::nullopt}));
  EXPECT_EQ((*rows)[1].status, "released");
  EXPECT_EQ((*rows)[1].approved_by, "Ada");
  EXPECT_EQ((*rows)[1].retired_on, std::nullopt);
}

// The tags stand on commits of a side line: on main these hand-made commits would be refused by
// its signed chain, and a tag on a refused commit is no release (checked at the end).
TEST(VersionHistory, ReadsEachTagsOwnFile) {
  LifecycleRepo repo;
  const std::string bare = repo.git_text({"rev-parse", "HEAD"});
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit_file("POL-001.md", "---\ndoc_id: POL-001\nversion: \"9.9\"\nchange_note: Fixed\n---\nx\n");
  repo.git({"tag", "-a", "-m", "r", "release/POL-001/1.0"});
  repo.git({"pack-refs", "--all"});  // packed and loose tags are both listed
  repo.commit_file("POL-001.md", "---\ndoc_id: [unclosed\n---\nx\n");
  repo.git({"tag", "-a", "-m", "r", "release/POL-001/1.1"});
  repo.git({"tag", "-a", "-m", "r", "release/POL-001/0.9", bare});  // no file at that commit
  repo.git({"tag", "-a", "-m", "r", "release/POL-0011/5.0"});        // another document

  auto rows = list_document_versions(test::open_session(repo.path()), "POL-001");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], (VersionEntry{"1.1", "released", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt}));
  EXPECT_EQ((*rows)[1], (VersionEntry{"1.0", "released", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      "Fixed"}));

  // Taken onto main, the commits break the chain's rule for documents: their tags are no releases.
  repo.git({"checkout", "-q", "main"});
  repo.git({"merge", "-q", "--ff-only", "side"});
  rows = list_document_versions(test::open_session(repo.path()), "POL-001");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 0u);
}

TEST(VersionHistory, OutsideARepositoryIsAGitFailure) {
  test::TempDir dir;
  auto rows = list_document_versions(test::open_session(dir.path()), "POL-001");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().code, CoreErrorCode::git_failed);
}

}  // namespace
}  // namespace tarvo::core
