// Starting the retirement of a released document: which documents may be retired, and the
// draft it opens, judged by git.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "content/document/document.hpp"
#include "lifecycle/retire.hpp"
#include "support/company_repo.hpp"
#include "support/lifecycle_repo.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

using test::LifecycleRepo;

const std::string kBody = "# Quality policy\n\nWe mean it.\n";

// The head lines are pasted in as they stand, so each of them has to end in a newline or the
// closing fence would join the last one. An empty string gives a document with a doc_id and title
// but no status.
std::string released_text(const std::string& doc_id, const std::string& head_lines) {
  return "---\ndoc_id: " + doc_id + "\ntitle: Quality policy\n" + head_lines + "---\n" + kBody;
}

// Every approval field is filled in here, so the first test can tell the fields that the draft
// empties from those it carries over.
const std::string kReleased =
    "version: \"1.3\"\nstatus: released\nauthor: Bob\ncreated: 2023-01-01\nreviewed_by: Cid\n"
    "reviewed_at: 2023-02-01\napproved_by: Bob\napproved_at: 2023-02-02\nnext_review: 2024-02-02\n"
    "also_approved_by: [\"Cid (2023-02-01)\"]\naddresses: [\"5.2\"]\nprocess: Sales\nchange_note: First\n";

// Author and date are fixed, and the first test expects exactly these two values in the draft's
// author and created fields.
Result<DocumentRef> retire(LifecycleRepo& repo, std::string_view reason, const std::string& doc_id = "POL-001") {
  return start_retirement_draft(repo.keyring(), test::open_session(repo.path()), {repo.doc(doc_id), reason, "Ada", "2024-03-05"});
}

TEST(StartRetirement, OpensADraftWithTheReason) {
  LifecycleRepo repo;
  repo.commit_file("POL-001.md", released_text("POL-001", kReleased));
  // Taken before the call, so that the checks below can show both that the draft is one commit on
  // top of this tip and that main itself has not moved.
  const std::string main_tip = repo.git_text({"rev-parse", "main"});

  auto ref = retire(repo, "  Obsolete \t");
  ASSERT_TRUE(ref) << ref.error().detail;
  EXPECT_EQ(*ref, (DocumentRef{"POL-001", (repo.path() / "POL-001.md").string(), "wip/POL-001"}));
  EXPECT_EQ(repo.git_text({"symbolic-ref", "--short", "HEAD"}), "wip/POL-001");
  EXPECT_EQ(repo.git_text({"rev-parse", "HEAD^"}), main_tip);
  EXPECT_EQ(test::commit_subjects(repo.path()).back(), "Start retirement of POL-001 v2.0");
  EXPECT_TRUE(repo.verify_commit("HEAD"));
  EXPECT_EQ(repo.git_text({"rev-parse", "main"}), main_tip);

  const std::string text = repo.git({"show", "HEAD:POL-001.md"});
  // Each needle runs from newline to newline, so it matches only a key that is still written but
  // has an empty value. The change_note key, in contrast, must be gone altogether.
  for (const char* empty : {"\nreviewed_by: \n", "\nreviewed_at: \n", "\napproved_by: \n", "\napproved_at: \n",
                            "\nnext_review: \n"}) {
    EXPECT_NE(text.find(empty), std::string::npos) << empty;
  }
  EXPECT_EQ(text.find("change_note"), std::string::npos);
  auto document = parse_document(text);
  ASSERT_TRUE(document);
  const DocumentMeta& meta = document->meta;
  // Retirement takes the next major version and resets the minor part, so 1.3 becomes 2.0.
  EXPECT_EQ(meta.version, "2.0");
  EXPECT_EQ(meta.status, "draft");
  EXPECT_EQ(meta.author, "Ada");
  EXPECT_EQ(meta.created, "2024-03-05");
  EXPECT_EQ(meta.retired_reason, "Obsolete");
  EXPECT_EQ(meta.also_approved_by, std::vector<std::string>{"Cid (2023-02-01)"});
  EXPECT_EQ(meta.addresses, std::vector<std::string>{"5.2"});
  EXPECT_EQ(meta.process, "Sales");
  EXPECT_EQ(document->body, kBody);
}

TEST(StartRetirement, AHeadWithoutVersionRetiresAs2_0) {
  LifecycleRepo repo;
  // With no version to count from, the draft gets 2.0, the same number that 1.3 led to above.
  repo.commit_file("POL-001.md", released_text("POL-001", "status: released\n"));
  auto ref = retire(repo, "Obsolete");
  ASSERT_TRUE(ref);
  auto document = read_document(repo.doc("POL-001"));
  ASSERT_TRUE(document);
  EXPECT_EQ(document->meta.version, "2.0");
}

TEST(StartRetirement, RefusesWhatIsNotInForce) {
  struct Case {
    std::string name;
    std::function<void(LifecycleRepo&)> setup;
    std::string reason;
    CoreErrorCode expected;
  };
  const auto with_head = [](const std::string& head_lines) {
    // Capturing by value copies the text. This is needed because head_lines refers to a temporary
    // that is gone by the time the loop runs the setup.
    return [=](LifecycleRepo& repo) { repo.commit_file("POL-001.md", released_text("POL-001", head_lines)); };
  };
  // The first case has a blank reason and no file at all, yet expects the reason error, which
  // fixes that the reason is checked before the document is read.
  const std::vector<Case> cases = {
      {"blank reason, no file", [](LifecycleRepo&) {}, "   ", CoreErrorCode::retire_reason_required},
      {"a draft", with_head("status: draft\n"), "Obsolete", CoreErrorCode::not_released},
      {"no status", with_head(""), "Obsolete", CoreErrorCode::not_released},
      {"retired already", with_head("status: retired\n"), "Obsolete", CoreErrorCode::not_in_force},
      {"superseded by a released document",
       [](LifecycleRepo& repo) {
         repo.commit_file("POL-001.md", released_text("POL-001", "status: released\n"));
         // The text after the id in supersedes does not stop it from counting as POL-001.
         repo.commit_file("POL-002.md", released_text("POL-002", "status: released\nsupersedes: POL-001 (old)\n"));
       },
       "Obsolete", CoreErrorCode::not_in_force},
      {"no doc_id", [](LifecycleRepo& repo) { repo.commit_file("POL-001.md", "---\nstatus: released\n---\nx\n"); },
       "Obsolete", CoreErrorCode::invalid_path},
      {"a local draft exists",
       [](LifecycleRepo& repo) {
         repo.commit_file("POL-001.md", released_text("POL-001", "status: released\n"));
         // The branch has no commit of its own; its name alone is enough for the refusal.
         repo.git({"branch", "wip/POL-001"});
       },
       "Obsolete", CoreErrorCode::draft_exists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LifecycleRepo repo;
    c.setup(repo);
    // Recorded after the setup, so the comparison at the end shows that a refused call left the
    // repository as it was.
    const std::string before = repo.state();
    auto ref = retire(repo, c.reason);
    ASSERT_FALSE(ref);
    EXPECT_EQ(ref.error().code, c.expected) << ref.error().detail;
    EXPECT_EQ(repo.state(), before);
  }
}

TEST(StartRetirement, DraftsAndRemoteCopiesDoNotBlock) {
  LifecycleRepo repo;
  repo.commit_file("POL-001.md", released_text("POL-001", "status: released\n"));
  // The same supersedes link as in the refused case, but from a draft, so POL-001 stays in force.
  repo.commit_file("POL-002.md", released_text("POL-002", "status: draft\nsupersedes: POL-001\n"));
  // Writes the remote-tracking ref directly, so no real remote is needed. Only a local branch of
  // this name counts as an open draft.
  repo.git({"update-ref", "refs/remotes/origin/wip/POL-001", "HEAD"});
  EXPECT_TRUE(retire(repo, "Obsolete"));
}

}  // namespace
}  // namespace tarvo::core
