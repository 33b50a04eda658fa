// Releasing a draft: what lands on main, what the tag carries, which drafts are refused, and
// what a release that fails at any git step leaves behind. git, sha256sum and ssh-keygen judge.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "content/document/document.hpp"
#include "git/git_call.hpp"
#include "git/repository.hpp"
#include "lifecycle/approve.hpp"
#include "lifecycle/draft_branches.hpp"
#include "lifecycle/new_version.hpp"
#include "lifecycle/rebase_draft.hpp"
#include "lifecycle/release.hpp"
#include "lifecycle/retire.hpp"
#include "trust/chain/approval.hpp"
#include "trust/signing/release_record.hpp"
#include "trust/chain/verify_release.hpp"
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
using test::read_file;
using test::write_file;

const std::string kBody = "# Quality policy\n\nWe mean it.\n";
const std::string kTag = "release/POL-001/1.0";

VerificationStatus verdict(const fs::path& doc) {
  auto report = verify_release(test::open_session(doc), doc);
  EXPECT_TRUE(report) << report.error().detail;
  return report ? report->status : VerificationStatus::no_release;
}

std::size_t release_commits(const LifecycleRepo& repo) {
  std::size_t n = 0;
  for (const std::string& subject : test::commit_subjects(repo.path(), "main")) n += subject.starts_with("Release ");
  return n;
}

ReleaseRecord tag_record(const LifecycleRepo& repo, const std::string& tag) {
  auto parsed = parse_release_message(repo.tag_message(tag));
  EXPECT_TRUE(parsed);
  return parsed ? parsed->record : ReleaseRecord{};
}

// The release is complete and sound: one release commit on main carrying the tag, HEAD and a
// clean working folder on main, no draft branch left, git content with every object; the
// document verifies as `verdict` (unless none is asked).
void expect_released(const LifecycleRepo& repo, const std::string& tag = kTag,
                     std::optional<VerificationStatus> expected = VerificationStatus::verified) {
  EXPECT_EQ(repo.git_text({"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(repo.git_text({"rev-parse", tag + "^{commit}"}), repo.git_text({"rev-parse", "main"}));
  EXPECT_EQ(repo.git_text({"branch", "--list", "wip/*"}), "");
  EXPECT_EQ(repo.git_text({"status", "--porcelain", "--untracked-files=all"}), "");
  EXPECT_EQ(test::run({"git", "-C", repo.path().string(), "fsck", "--no-dangling"}).exit_code, 0);
  if (expected) {
    EXPECT_EQ(verdict(repo.doc("POL-001")), *expected);
  }
}

// The index is patched in place when it holds nothing unusual, else moved through libgit2:
// either way git finds the released tree staged and nothing else changed.
TEST(Release, StagesTheReleasedTreeWhateverTheIndexHolds) {
  const struct {
    const char* what;
    std::vector<std::vector<std::string>> prepare;
  } cases[] = {
      {"as the draft left it", {}},
      {"index version 4", {{"update-index", "--index-version", "4"}}},
      {"an untracked cache", {{"config", "core.untrackedCache", "true"}, {"update-index", "--untracked-cache"},
                              {"status", "--porcelain"}}},
      {"no cache tree", {{"read-tree", "HEAD"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LifecycleRepo repo;
    repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
    for (const auto& args : c.prepare) repo.git(args);
    auto ref = repo.release("POL-001");
    ASSERT_TRUE(ref) << ref.error().detail;
    expect_released(repo);
    EXPECT_EQ(repo.git_text({"diff-index", "--cached", "--name-only", "main"}), "");
    EXPECT_EQ(repo.git_text({"write-tree"}), repo.git_text({"rev-parse", "main^{tree}"}));
  }
}

TEST(Release, PutsTheDraftOnMainWithItsSignedRecord) {
  LifecycleRepo repo;
  repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  const std::string draft_head = repo.git_text({"rev-parse", "wip/POL-001"});
  const std::string main_before = repo.git_text({"rev-parse", "main"});

  auto ref = repo.release("POL-001");
  ASSERT_TRUE(ref) << ref.error().detail;
  EXPECT_EQ(ref->doc_id, "POL-001");
  EXPECT_EQ(ref->version, "1.0");
  EXPECT_EQ(fs::path(ref->path), repo.doc("POL-001"));
  expect_released(repo);

  EXPECT_EQ(test::commit_subjects(repo.path(), "main").back(), "Release POL-001 v1.0");
  EXPECT_EQ(repo.git_text({"rev-parse", "main^"}), main_before);
  EXPECT_EQ(test::commit_author(repo.path(), "main"), "Ada <no-reply@tarvo.invalid>");
  EXPECT_TRUE(repo.verify_commit("main"));

  const std::string released = repo.git({"show", "main:POL-001.md"});
  EXPECT_EQ(read_file(repo.doc("POL-001")), released);
  const auto sha256sum = test::run({"sha256sum"}, {}, released);
  const ReleaseRecord record = tag_record(repo, kTag);
  EXPECT_EQ(record.content_sha256, sha256sum.out.substr(0, 64));
  EXPECT_EQ(record.draft_head, draft_head);
  EXPECT_EQ(record.approver_name, "Ada");
  EXPECT_EQ(record.approver_role, "admin");
  EXPECT_EQ(record.signed_at, test::kMarch1Noon);

  const std::string message = repo.tag_message(kTag);
  const auto parts = split_release_message(message);
  ASSERT_TRUE(parts);
  test::TempDir scratch;
  EXPECT_TRUE(test::ssh_keygen_check_novalidate(scratch.path(), "tarvo.release.v1", std::string(parts->signature),
                                                std::string(parts->payload)));

  auto document = parse_document(released);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->meta.status, "released");
  EXPECT_EQ(document->meta.version, "1.0");
  EXPECT_EQ(document->meta.approved_by, "Ada");
  EXPECT_EQ(document->meta.approved_at, "2024-03-01");
  EXPECT_EQ(document->meta.next_review, "2025-03-01");
  EXPECT_TRUE(document->meta.also_approved_by.empty());
  EXPECT_EQ(document->body, kBody);
  // The roster already names the releaser: it is committed unchanged.
  EXPECT_EQ(repo.git_text({"diff", "--name-only", "main^", "main"}), "POL-001.md");
}

TEST(Release, HeadChangesOfAReleaseAndARetirement) {
  struct Case {
    std::optional<std::string> version;
    std::string released_as;
  };
  const Case versions[] = {{std::nullopt, "1.0"}, {"0.3", "1.0"}, {"1.2", "1.2"}, {"2.0", "2.0"}, {"x.1", "1.0"}};
  DraftRelease request;
  request.signer_name = "Ada";
  request.released_on = "2024-01-31";
  ReviewPolicy policy;
  policy.default_cadence_months = 1;
  for (const Case& c : versions) {
    DocumentMeta meta;
    meta.version = c.version;
    apply_release_changes(meta, request, policy, {});
    EXPECT_EQ(meta.version, c.released_as) << c.version.value_or("none");
    EXPECT_EQ(meta.next_review, "2024-02-29");  // the day clamped to the month's end
  }

  DocumentMeta retiring;
  retiring.retired_reason = "Obsolete";
  retiring.next_review = "2030-01-01";
  retiring.change_note = "old note";
  apply_release_changes(retiring, request, policy, {"Bob (2024-01-30)"});
  EXPECT_EQ(retiring.status, "retired");
  EXPECT_EQ(retiring.retired_on, "2024-01-31");
  EXPECT_EQ(retiring.next_review, std::nullopt);
  EXPECT_EQ(retiring.change_note, std::nullopt);
  EXPECT_EQ(retiring.also_approved_by, std::vector<std::string>{"Bob (2024-01-30)"});

  const std::string blank = " \t ";
  const std::string padded = "  New scope  ";
  request.released_on = "2024-13-01";
  DocumentMeta noted;
  noted.change_note = "old note";
  request.change_note = blank;
  apply_release_changes(noted, request, policy, {});
  EXPECT_EQ(noted.change_note, std::nullopt);
  EXPECT_EQ(noted.next_review, std::nullopt);  // a release date that does not read
  request.change_note = padded;
  apply_release_changes(noted, request, policy, {});
  EXPECT_EQ(noted.change_note, "New scope");
}

// Every refusal leaves references, HEAD and working folder exactly as they were.
TEST(Release, RefusedDraftsChangeNothing) {
  struct Case {
    std::string name;
    std::function<void(LifecycleRepo&)> setup;
    CoreErrorCode expected;
  };
  const auto draft_of = [](const std::string& body, const std::string& extra_head = "") {
    return [=](LifecycleRepo& repo) { repo.start_draft("POL-001", draft_text("POL-001", "0.1", body, extra_head)); };
  };
  const auto plain_draft = draft_of(kBody);
  const auto released_then = [&](LifecycleRepo& repo) {
    plain_draft(repo);
    ASSERT_TRUE(repo.release("POL-001"));
  };
  const std::vector<Case> cases = {
      {"HEAD on main",
       [&](LifecycleRepo& repo) {
         plain_draft(repo);
         repo.git({"checkout", "-q", "main"});
       },
       CoreErrorCode::not_a_draft},
      {"HEAD on another branch",
       [&](LifecycleRepo& repo) {
         plain_draft(repo);
         repo.git({"checkout", "-q", "-b", "feature"});
       },
       CoreErrorCode::not_a_draft},
      {"released already", released_then, CoreErrorCode::not_a_draft},
      {"no doc_id", [](LifecycleRepo& repo) { repo.start_draft("POL-001", "---\ntitle: x\n---\nbody\n"); },
       CoreErrorCode::not_a_draft},
      {"pencil note", draft_of("> ✎ Say why\n"), CoreErrorCode::guidance_remains},
      {"placeholder", draft_of("# {{title}}\n"), CoreErrorCode::guidance_remains},
      {"closed without effectiveness", draft_of(kBody, "closed_on: 2024-02-01\n"),
       CoreErrorCode::closure_without_effectiveness},
      {"approvals missing",
       [&](LifecycleRepo& repo) {
         repo.commit_policy("approver", 3);
         plain_draft(repo);
       },
       CoreErrorCode::approvals_missing},
      {"missing asset", draft_of("![chart](assets/missing.png)\n"), CoreErrorCode::asset_missing},
      {"asset behind a symbolic link",
       [&](LifecycleRepo& repo) {
         draft_of("[form](assets/form.txt)\n")(repo);
         fs::create_directories(repo.path() / "assets");
         fs::create_symlink("/etc/hostname", repo.path() / "assets" / "form.txt");
       },
       CoreErrorCode::asset_missing},
      {"attachment not committed on the draft",
       [&](LifecycleRepo& repo) {
         draft_of("[form](assets/form.txt)\n")(repo);
         write_file(repo.path() / "assets" / "form.txt", "copied by hand");
       },
       CoreErrorCode::git_failed},
      {"uncommitted change",
       [&](LifecycleRepo& repo) {
         plain_draft(repo);
         write_file(repo.doc("POL-001"), draft_text("POL-001", "0.1", "x\n"));
       },
       CoreErrorCode::git_failed},
      {"own draft branch holds other work",
       [&](LifecycleRepo& repo) {
         released_then(repo);
         repo.git({"checkout", "-q", "-b", "wip/POL-001"});
         repo.save("POL-001", draft_text("POL-001", "1.1", "Next version\n"));
         repo.start_draft("POL-002", draft_text("POL-002", "0.1", kBody));
         write_file(repo.doc("POL-001"), draft_text("POL-001", "1.1", "Other\n"));
         repo.git({"commit", "-q", "-am", "POL-001 beside POL-002"});
       },
       CoreErrorCode::draft_exists},
      {"version released from another draft",
       [&](LifecycleRepo& repo) {
         released_then(repo);
         repo.start_draft("POL-001", draft_text("POL-001", "1.0", "Again\n"));
       },
       CoreErrorCode::version_released},
      {"a release record of the version on main signed outside the roster",
       [&](LifecycleRepo& repo) {
         plain_draft(repo);
         const test::Person outsider = test::make_person("Mallory", "admin");
         const ReleaseStatement statement{.doc_id = "POL-001",
                                          .version = "1.0",
                                          .content_sha256 = sha256_hex(read_file(repo.doc("POL-001"))),
                                          .approver_name = "Mallory",
                                          .approver_role = "admin",
                                          .signed_at = test::kMarch1Noon,
                                          .draft_head = std::nullopt,
                                          .approvals = {}};
         auto message = sign_release_record(statement, outsider.key);
         ASSERT_TRUE(message);
         write_file(repo.path() / ".git" / "record", *message);
         repo.git({"tag", "-a", "--cleanup=verbatim", "-F", ".git/record", kTag, "main"});
       },
       CoreErrorCode::release_invalid},
      {"a foreign tag of the version beside main",
       [&](LifecycleRepo& repo) {
         plain_draft(repo);
         repo.git({"tag", "-a", "-m", "someone else", kTag, "HEAD"});
       },
       CoreErrorCode::git_failed},
      {"a tag of the version that names no commit",
       [&](LifecycleRepo& repo) {
         plain_draft(repo);
         repo.git({"tag", "-a", "-m", "a tree", kTag, "HEAD^{tree}"});
       },
       CoreErrorCode::git_failed},
      {"a tag of the version set by hand on main",
       [&](LifecycleRepo& repo) {
         plain_draft(repo);
         repo.git({"tag", kTag, "main"});
       },
       CoreErrorCode::release_invalid},
      {"an annotated tag of the version set by hand on main",
       [&](LifecycleRepo& repo) {
         plain_draft(repo);
         repo.git({"tag", "-a", "-m", "planned", kTag, "main"});
       },
       CoreErrorCode::release_invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LifecycleRepo repo;
    c.setup(repo);
    const std::string before = repo.state();
    auto ref = repo.release("POL-001");
    ASSERT_FALSE(ref);
    EXPECT_EQ(ref.error().code, c.expected) << ref.error().detail;
    // A tag in the way is named, so that the user knows what to look at.
    if (c.name.find("tag of the version") != std::string::npos || c.name.find("record of the version") != std::string::npos) {
      EXPECT_NE(ref.error().detail.find(std::string(kTag)), std::string::npos) << ref.error().detail;
      EXPECT_EQ(tag_in_the_way(ref.error()), std::optional<std::string>(kTag));
    } else {
      EXPECT_EQ(tag_in_the_way(ref.error()), std::nullopt) << ref.error().detail;
    }
    EXPECT_EQ(repo.state(), before);
  }
}

// A document's text committed under a settings file's name must not replace it on main.
TEST(Release, OnlyAMarkdownFileIsReleased) {
  LifecycleRepo repo;
  repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  write_file(repo.path() / ".tarvo-company.json", draft_text("POL-001", "0.1", kBody));
  repo.git({"add", ".tarvo-company.json"});
  repo.git({"commit", "-q", "-m", "document under the settings name"});
  const std::string before = repo.state();
  core::DraftRelease request = repo.request("POL-001");
  request.doc_path = repo.path() / ".tarvo-company.json";
  auto ref = core::release_draft(repo.keyring(), test::open_session(repo.path()), request);
  ASSERT_FALSE(ref);
  EXPECT_EQ(ref.error().code, CoreErrorCode::invalid_path);
  EXPECT_EQ(repo.state(), before);
}

TEST(Release, GuidanceInTheHeadDoesNotCount) {
  LifecycleRepo repo;
  repo.start_draft("POL-001", "---\ndoc_id: POL-001\ntitle: \"{{title}} > ✎\"\nstatus: draft\n---\n" + kBody);
  ASSERT_TRUE(repo.release("POL-001"));
}

TEST(Release, CarriesTheApprovalsThePolicyAsksFor) {
  LifecycleRepo repo("approver", {test::make_person("Bob", "approver", "bob@example.com"),
                                  test::make_person("Cid", "admin", "cid@example.com")});
  // Cid keeps the company settings: Ada, an approver, may not.
  repo.builder().sign_commits(repo.others()[1].key, "Cid");
  repo.commit_policy("approver", 3);
  repo.builder().sign_commits(repo.key(), "Ada");
  repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  // Ada's own approval never counts for her release.
  ASSERT_TRUE(approve_draft(repo.keyring(), test::open_session(repo.path()), {repo.doc("POL-001"), "Ada", "approver", test::kMarch1Noon}));
  const auto& bob = repo.others()[0];
  const auto& cid = repo.others()[1];
  const std::int64_t day_before = test::kMarch1Noon - test::kDay;
  repo.store_approval_of(bob, "POL-001", test::ReleaseRepo::approve(bob, "POL-001", kBody, day_before));
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "Bob approves"});
  auto missing = repo.release("POL-001");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, CoreErrorCode::approvals_missing);

  repo.store_approval_of(cid, "POL-001", test::ReleaseRepo::approve(cid, "POL-001", kBody, test::kMarch1Noon));
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "Cid approves"});
  auto ref = repo.release("POL-001");
  ASSERT_TRUE(ref) << ref.error().detail;
  expect_released(repo);
  EXPECT_EQ(tag_record(repo, kTag).approvals.size(), 2u);
  auto meta = read_document(repo.doc("POL-001"));
  ASSERT_TRUE(meta);
  std::vector<std::string> labels = meta->meta.also_approved_by;
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"Bob (2024-02-29)", "Cid (2024-03-01)"}));
  // The approval files stay behind on the draft: main gets the document only.
  EXPECT_EQ(repo.git_text({"ls-tree", "-r", "--name-only", "main", ".tarvo"}), "");
  auto report = verify_release(test::open_session(repo.doc("POL-001")), repo.doc("POL-001"));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->approver_names.size(), 2u);
}

TEST(Release, RetiresADraftThatCarriesAReason) {
  LifecycleRepo repo;
  repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  ASSERT_TRUE(repo.release("POL-001"));
  const Retirement retirement{repo.doc("POL-001"), "Obsolete", "Ada", "2024-03-02"};
  ASSERT_TRUE(start_retirement_draft(repo.keyring(), test::open_session(repo.path()), retirement));
  auto ref = repo.release("POL-001");
  ASSERT_TRUE(ref) << ref.error().detail;
  EXPECT_EQ(ref->version, "2.0");
  expect_released(repo, "release/POL-001/2.0");
  EXPECT_EQ(test::commit_subjects(repo.path(), "main").back(), "Retire POL-001 v2.0");
  auto retired = read_document(repo.doc("POL-001"));
  ASSERT_TRUE(retired);
  EXPECT_EQ(retired->meta.status, "retired");
  EXPECT_EQ(retired->meta.retired_on, "2024-03-01");
  EXPECT_EQ(retired->meta.retired_reason, "Obsolete");
  EXPECT_EQ(retired->meta.next_review, std::nullopt);
}

TEST(Release, TakesTheReferencedAttachmentsAlong) {
  LifecycleRepo repo;
  const std::string picture = "\x89PNG not really";
  const std::string original = "%PDF-1.7 the imported file";
  const std::string picture_path = "assets/" + sha256_hex(picture) + ".png";
  const std::string original_path = "assets/" + sha256_hex(original) + ".pdf";
  auto opened = open_repository(repo.path());
  ASSERT_TRUE(opened);
  const std::string text = draft_text("POL-001", "0.1", "![chart](" + picture_path + "#w=50)\n",
                                      "imported_original: " + original_path + "\n");
  const AssetFile files[] = {{picture_path, picture}, {original_path, original}};
  ASSERT_TRUE(create_draft_branch(opened->get(), "POL-001", text, files, "Create POL-001\n", "Ada", repo.key()));
  opened->reset();

  ASSERT_TRUE(repo.release("POL-001"));
  expect_released(repo);
  EXPECT_EQ(repo.git({"show", "main:" + picture_path}), picture);
  EXPECT_EQ(repo.git({"show", "main:" + original_path}), original);
}

// The release writes its root tree from the stored bytes of main's: it must be the tree
// libgit2's tree update makes of main's for the same files, with the attachment folder that
// main holds merged, on a main that moved since the draft began, and with the index as git
// would have it.
TEST(Release, WritesTheTreeLibgit2WritesOnAMainThatMovedSinceTheDraft) {
  LifecycleRepo repo;
  fs::create_directories(repo.path() / "assets");
  write_file(repo.path() / "assets" / "old.png", "an older picture");
  repo.git({"add", "assets/old.png"});
  repo.git({"-c", "commit.gpgsign=false", "commit", "-q", "-m", "An older picture"});

  const std::string picture = "\x89PNG the chart";
  const std::string picture_path = "assets/" + sha256_hex(picture) + ".png";
  auto opened = open_repository(repo.path());
  ASSERT_TRUE(opened);
  const std::string text = draft_text("POL-001", "0.1", "![chart](" + picture_path + ")\n");
  const AssetFile files[] = {{picture_path, picture}};
  ASSERT_TRUE(create_draft_branch(opened->get(), "POL-001", text, files, "Create POL-001\n", "Ada", repo.key()));
  opened->reset();

  // main moves on: another attachment, and a roster without this device's signer.
  repo.git({"checkout", "-q", "main"});
  write_file(repo.path() / "assets" / "later.png", "a later picture");
  repo.git({"add", "assets/later.png"});
  repo.git({"-c", "commit.gpgsign=false", "commit", "-q", "-m", "A later picture"});
  repo.git({"checkout", "-q", "wip/POL-001"});
  Signer other = repo.device_signer();
  other.name = "Zed";
  other.public_key = test::make_person("Zed", "admin").entry.public_key;
  repo.commit_roster({other});
  const std::string main_before = repo.git_text({"rev-parse", "main"});

  auto released = repo.release("POL-001");
  ASSERT_TRUE(released) << released.error().detail;
  ASSERT_EQ(repo.git_text({"rev-parse", "main^"}), main_before);

  auto reopened = open_repository(repo.path());
  ASSERT_TRUE(reopened);
  git_repository* git = reopened->get();
  git_oid base_id{};
  ASSERT_EQ(git_oid_fromstr(&base_id, repo.git_text({"rev-parse", main_before + "^{tree}"}).c_str()), 0);
  auto base = git_find(git_tree_lookup, git, &base_id);
  ASSERT_TRUE(base);
  const std::vector<std::string> paths = {"POL-001.md", ".tarvo-signers.json", picture_path};
  std::vector<git_tree_update> updates;
  for (const std::string& path : paths) {
    git_tree_update update{};
    update.action = GIT_TREE_UPDATE_UPSERT;
    update.filemode = GIT_FILEMODE_BLOB;
    update.path = path.c_str();
    ASSERT_EQ(git_oid_fromstr(&update.id, repo.git_text({"rev-parse", "main:" + path}).c_str()), 0);
    updates.push_back(update);
  }
  git_oid expected{};
  ASSERT_EQ(git_tree_create_updated(&expected, git, base.get(), updates.size(), updates.data()), 0);
  EXPECT_EQ(repo.git_text({"rev-parse", "main^{tree}"}), git_oid_tostr_s(&expected));
  EXPECT_EQ(repo.git_text({"rev-parse", "main:assets/later.png"}), repo.git_text({"rev-parse", main_before + ":assets/later.png"}));
  EXPECT_EQ(repo.git({"show", "main:" + picture_path}), picture);
  EXPECT_EQ(parse_roster(repo.git({"show", "main:.tarvo-signers.json"}))->size(), 2u);

  EXPECT_EQ(test::run({"git", "-C", repo.path().string(), "fsck", "--strict", "--no-dangling"}).exit_code, 0);
  EXPECT_EQ(repo.git_text({"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(read_file(repo.path() / "assets" / "later.png"), "a later picture");
  EXPECT_EQ(repo.git_text({"diff-index", "--name-only", "HEAD"}), "");
  EXPECT_EQ(repo.git_text({"diff-index", "--cached", "--name-only", "HEAD"}), "");
  EXPECT_EQ(repo.git_text({"status", "--porcelain", "--untracked-files=all"}), "");
  EXPECT_EQ(repo.git_text({"ls-files", "-s"}),
            repo.git_text({"ls-tree", "-r", "--format=%(objectmode) %(objectname) 0\t%(path)", "HEAD"}));
}

TEST(Release, AppendsAReleaserTheRosterDoesNotNameYet) {
  LifecycleRepo repo;
  Signer other = repo.device_signer();
  other.name = "Zed";
  other.public_key = test::make_person("Zed", "admin").entry.public_key;
  repo.commit_roster({other});
  repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  ASSERT_TRUE(repo.release("POL-001"));
  auto roster = parse_roster(repo.git({"show", "main:.tarvo-signers.json"}));
  ASSERT_TRUE(roster);
  ASSERT_EQ(roster->size(), 2u);
  EXPECT_EQ((*roster)[1].name, "Ada");
  EXPECT_EQ((*roster)[1].public_key, public_key_text(repo.key().public_key()));
  EXPECT_TRUE(repo.verify_commit("main"));
}

TEST(Release, WhileAnotherDocumentsDraftIsCheckedOut) {
  LifecycleRepo repo;
  repo.start_draft("POL-002", draft_text("POL-002", "0.1", kBody));
  write_file(repo.doc("POL-001"), draft_text("POL-001", "0.1", kBody));
  repo.git({"add", "POL-001.md"});
  repo.git({"commit", "-q", "-m", "POL-001 on the POL-002 draft"});
  const std::string other_tip = repo.git_text({"rev-parse", "wip/POL-002"});
  auto ref = repo.release("POL-001");
  ASSERT_TRUE(ref) << ref.error().detail;
  EXPECT_EQ(repo.git_text({"rev-parse", "wip/POL-002"}), other_tip);
  EXPECT_EQ(verdict(repo.doc("POL-001")), VerificationStatus::verified);

  // The other draft was not released: no record names its tip, so it stays a live draft
  // (a record naming it would hide it and have a sync delete it as released).
  auto heads = released_draft_heads(repo.path());
  ASSERT_TRUE(heads);
  EXPECT_EQ(std::count(heads->begin(), heads->end(), other_tip), 0);
  auto drafts = list_drafts(test::open_session(repo.path()));
  ASSERT_TRUE(drafts);
  ASSERT_EQ(drafts->size(), 1u);
  EXPECT_EQ((*drafts)[0].branch, "wip/POL-002");
}

TEST(Release, VerificationSeesLaterEditsAndRevocations) {
  LifecycleRepo repo;
  repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  ASSERT_TRUE(repo.release("POL-001"));
  test::TempDir keep;
  write_file(keep / "released.md", read_file(repo.doc("POL-001")));

  write_file(repo.doc("POL-001"), read_file(repo.doc("POL-001")) + "An edit after the release.\n");
  EXPECT_EQ(verdict(repo.doc("POL-001")), VerificationStatus::content_changed);

  write_file(repo.doc("POL-001"), read_file(keep / "released.md"));
  EXPECT_EQ(verdict(repo.doc("POL-001")), VerificationStatus::verified);
  Signer revoked = repo.device_signer();
  revoked.revoked_at = "2024-02-01";
  repo.commit_roster({revoked});
  EXPECT_EQ(verdict(repo.doc("POL-001")), VerificationStatus::signed_after_revocation);
}

TEST(Release, RefusesAReleaserWhoseKeyNoLongerCountsWhateverTheDates) {
  // The dates come from the caller: a revoked or expired signer who still holds the key could
  // name any. Such a release would never verify, so it is refused, and nothing changes.
  struct Case {
    const char* name;
    std::optional<std::string> revoked_at, valid_from, valid_until;
  } cases[] = {
      {"revoked after the claimed date", "2024-06-01", std::nullopt, std::nullopt},
      {"revoked on the claimed date", "2024-03-01", std::nullopt, std::nullopt},
      {"validity ended before", std::nullopt, std::nullopt, "2024-02-29"},
      {"validity not begun", std::nullopt, "2024-03-02", std::nullopt},
  };
  for (const Case& c : cases) {
    LifecycleRepo repo;
    Signer ada = repo.device_signer();
    ada.revoked_at = c.revoked_at;
    ada.valid_from = c.valid_from;
    ada.valid_until = c.valid_until;
    repo.commit_roster({ada});
    repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
    const std::string before = repo.state();
    auto refused = repo.release("POL-001");
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().code, CoreErrorCode::key_revoked) << c.name;
    EXPECT_EQ(repo.state(), before) << c.name;
  }

  // The first and last day of the validity count.
  LifecycleRepo repo;
  Signer ada = repo.device_signer();
  ada.valid_from = "2024-03-01";
  ada.valid_until = "2024-03-01";
  repo.commit_roster({ada});
  repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  ASSERT_TRUE(repo.release("POL-001"));
  // The release commit bears the clock's time, after that one day: main's signed chain does not
  // carry it, so the release does not verify, though it was made.
  expect_released(repo, kTag, VerificationStatus::untrusted_signer);
}

TEST(Release, CountsNoApprovalByAKeyTheRosterRevokesHoweverEarlyItIsDated) {
  const auto bob = test::make_person("Bob", "approver", "bob@example.com");
  LifecycleRepo repo("admin", {bob});
  repo.commit_policy("approver", 2);
  Signer bob_revoked = bob.entry;
  bob_revoked.revoked_at = "2024-02-15";
  repo.commit_roster({repo.device_signer(), bob_revoked});
  repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  // Bob still holds his key and dates his approval before his revocation.
  const std::int64_t backdated = test::kMarch1Noon - 30 * test::kDay;
  repo.store_approval_of(bob, "POL-001", test::ReleaseRepo::approve(bob, "POL-001", kBody, backdated));
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "Bob approves"});
  auto refused = repo.release("POL-001");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, CoreErrorCode::approvals_missing);

  auto status = draft_approval_status(test::open_session(repo.path()), repo.doc("POL-001"), std::nullopt);
  ASSERT_TRUE(status);
  ASSERT_EQ(status->approvals.size(), 1u);
  EXPECT_FALSE(status->approvals[0].authorized) << "the approval list agrees with the release";
  EXPECT_FALSE(status->satisfied);
}

// A git step that fails leaves the repository as it was, and the same release then succeeds.
class ReleaseStepFailure : public ::testing::TestWithParam<ReleaseStep> {};

TEST_P(ReleaseStepFailure, LeavesNothingBehindAndTheRetrySucceeds) {
  LifecycleRepo repo;
  repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  repo.save("POL-001", draft_text("POL-001", "0.1", kBody + "More.\n"));
  const std::string before = repo.state();

  auto failed = repo.release("POL-001", ReleaseFaults{}.fail(GetParam()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, CoreErrorCode::git_failed);
  EXPECT_EQ(repo.state(), before);

  ASSERT_TRUE(repo.release("POL-001"));
  expect_released(repo);
  EXPECT_EQ(release_commits(repo), 1u);
}

std::string step_name(const ::testing::TestParamInfo<ReleaseStep>& info) {
  switch (info.param) {
    case ReleaseStep::write_objects: return "write_objects";
    case ReleaseStep::create_tag: return "create_tag";
    case ReleaseStep::move_main: return "move_main";
    case ReleaseStep::checkout: return "checkout";
    case ReleaseStep::set_head: return "set_head";
    default: return "other";
  }
}

INSTANTIATE_TEST_SUITE_P(EachStep, ReleaseStepFailure,
                         ::testing::Values(ReleaseStep::write_objects, ReleaseStep::create_tag, ReleaseStep::move_main,
                                           ReleaseStep::checkout, ReleaseStep::set_head),
                         step_name);

TEST(Release, AFailedDraftDeletionLeavesACompleteRelease) {
  LifecycleRepo repo;
  repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  const std::string draft_head = repo.git_text({"rev-parse", "wip/POL-001"});
  auto failed = repo.release("POL-001", ReleaseFaults{}.fail(ReleaseStep::delete_draft));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, CoreErrorCode::git_failed);
  EXPECT_EQ(repo.git_text({"rev-parse", kTag + "^{commit}"}), repo.git_text({"rev-parse", "main"}));
  EXPECT_EQ(repo.git_text({"rev-parse", "wip/POL-001"}), draft_head);
  EXPECT_EQ(verdict(repo.doc("POL-001")), VerificationStatus::verified);

  // Releasing the same draft again completes the release without a second commit.
  const std::string main_tip = repo.git_text({"rev-parse", "main"});
  repo.git({"checkout", "-q", "wip/POL-001"});
  ASSERT_TRUE(repo.release("POL-001"));
  expect_released(repo);
  EXPECT_EQ(repo.git_text({"rev-parse", "main"}), main_tip);
}

// A process that ended after HEAD moved to main, before the draft branch went: the same
// request again deletes the branch and answers the release. Any other state stays a document
// that is no draft.
TEST(Release, TheSameRequestFromMainDeletesTheDraftBranchThatAReleaseLeft) {
  LifecycleRepo repo;
  repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  const std::string draft_head = repo.git_text({"rev-parse", "wip/POL-001"});
  ASSERT_TRUE(repo.release("POL-001"));
  const std::string main_tip = repo.git_text({"rev-parse", "main"});
  const auto leave_branch = [&] { repo.git({"branch", "-f", "wip/POL-001", draft_head}); };

  leave_branch();
  core::DraftRelease later = repo.request("POL-001");
  later.signed_at += 60;  // another request: it released nothing
  auto other = release_draft(repo.keyring(), test::open_session(repo.path()), later);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, CoreErrorCode::not_a_draft);
  EXPECT_EQ(repo.git_text({"rev-parse", "wip/POL-001"}), draft_head);

  repo.git({"checkout", "-q", "-b", "wip/POL-001-next", "wip/POL-001"});
  repo.git({"commit", "-q", "--allow-empty", "-m", "more work"});
  repo.git({"branch", "-f", "wip/POL-001", "HEAD"});
  repo.git({"checkout", "-q", "main"});
  repo.git({"branch", "-D", "wip/POL-001-next"});
  auto moved_on = repo.release("POL-001");  // the branch holds work beyond the released head
  ASSERT_FALSE(moved_on);
  EXPECT_EQ(moved_on.error().code, CoreErrorCode::not_a_draft);

  leave_branch();
  auto finished = repo.release("POL-001");
  ASSERT_TRUE(finished) << finished.error().detail;
  EXPECT_EQ(finished->version, "1.0");
  EXPECT_EQ(fs::path(finished->path), repo.doc("POL-001"));
  expect_released(repo);
  EXPECT_EQ(repo.git_text({"rev-parse", "main"}), main_tip);
  auto again = repo.release("POL-001");  // released already, nothing left to finish
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, CoreErrorCode::not_a_draft);
}

// When undoing fails as well, the state left behind is one the next release completes.
TEST(Release, TheNextAttemptCompletesWhatAFailedUndoLeft) {
  struct Case {
    std::string name;
    ReleaseFaults faults;
  };
  const Case cases[] = {
      {"tag left beside main", ReleaseFaults{}.fail(ReleaseStep::move_main).fail(ReleaseStep::undo_tag)},
      {"main moved, HEAD on the draft", ReleaseFaults{}.fail(ReleaseStep::checkout).fail(ReleaseStep::undo_main)},
      {"working folder released, HEAD on the draft",
       ReleaseFaults{}.fail(ReleaseStep::set_head).fail(ReleaseStep::undo_checkout)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LifecycleRepo repo;
    repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
    const std::string draft_head = repo.git_text({"rev-parse", "wip/POL-001"});
    ASSERT_FALSE(repo.release("POL-001", c.faults));
    // Never a release commit on main without its tag, never a draft gone without a release.
    EXPECT_EQ(repo.git_text({"rev-parse", "wip/POL-001"}), draft_head);
    if (release_commits(repo) > 0) {
      EXPECT_EQ(repo.git_text({"rev-parse", kTag + "^{commit}"}), repo.git_text({"rev-parse", "main"}));
    }

    auto ref = repo.release("POL-001");
    ASSERT_TRUE(ref) << ref.error().detail;
    expect_released(repo);
    EXPECT_EQ(release_commits(repo), 1u);
    EXPECT_EQ(tag_record(repo, kTag).draft_head, draft_head);
  }
}

// Finishing a release whose undo failed accepts the files that attempt already wrote, but a
// change the user made since is still never overwritten.
TEST(Release, TheNextAttemptStillRefusesToOverwriteTheUsersChange) {
  LifecycleRepo repo;
  repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  ASSERT_FALSE(repo.release("POL-001", ReleaseFaults{}.fail(ReleaseStep::set_head).fail(ReleaseStep::undo_checkout)));
  const std::string main_before = repo.git_text({"rev-parse", "main"});
  const std::string edited = draft_text("POL-001", "0.1", kBody + "My own edit.\n");
  write_file(repo.doc("POL-001"), edited);

  auto refused = repo.release("POL-001");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, CoreErrorCode::git_failed);
  EXPECT_NE(refused.error().detail.find("POL-001.md"), std::string::npos) << refused.error().detail;
  EXPECT_EQ(read_file(repo.doc("POL-001")), edited);
  EXPECT_EQ(repo.git_text({"rev-parse", "main"}), main_before);
  EXPECT_EQ(repo.git_text({"symbolic-ref", "HEAD"}), "refs/heads/wip/POL-001");
}

TEST(Release, AnUnfinishedReleaseOfAnEarlierDraftIsReplaced) {
  LifecycleRepo repo;
  repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  ASSERT_FALSE(repo.release("POL-001", ReleaseFaults{}.fail(ReleaseStep::move_main).fail(ReleaseStep::undo_tag)));
  const std::string stale = repo.git_text({"rev-parse", kTag});

  repo.save("POL-001", draft_text("POL-001", "0.1", kBody + "Changed after the failure.\n"));
  const std::string draft_head = repo.git_text({"rev-parse", "wip/POL-001"});
  ASSERT_TRUE(repo.release("POL-001"));
  expect_released(repo);
  EXPECT_NE(repo.git_text({"rev-parse", kTag}), stale);
  EXPECT_EQ(tag_record(repo, kTag).draft_head, draft_head);
  EXPECT_NE(read_file(repo.doc("POL-001")).find("Changed after the failure."), std::string::npos);
}


// Releasing and starting a version touch only the files that change, yet the index and the
// working folder must stay exactly as a whole checkout would leave them: git finds nothing to
// report, the index matches HEAD's tree, and no file's recorded state is stale.
TEST(Release, LeavesIndexAndWorkingFolderConsistentAmongManyDocuments) {
  LifecycleRepo repo;
  for (int n = 2; n <= 400; ++n) {
    const std::string id = "PRO-" + std::to_string(1000 + n);
    write_file(repo.doc(id), draft_text(id, "1.0", "# Step " + std::to_string(n) + "\n"));
  }
  repo.git({"add", "-A"});
  repo.git({"-c", "commit.gpgsign=false", "commit", "-q", "-m", "Many documents"});
  const auto expect_consistent = [&](const std::string& step) {
    SCOPED_TRACE(step);
    // diff-index first: git status would refresh stale entries and hide them.
    EXPECT_EQ(repo.git_text({"diff-index", "--name-only", "HEAD"}), "");
    EXPECT_EQ(repo.git_text({"diff-index", "--cached", "--name-only", "HEAD"}), "");
    EXPECT_EQ(repo.git_text({"status", "--porcelain", "--untracked-files=all"}), "");
    EXPECT_EQ(repo.git_text({"ls-files"}), repo.git_text({"ls-tree", "-r", "--name-only", "HEAD"}));
  };

  repo.start_draft("POL-001", draft_text("POL-001", "0.1", kBody));
  expect_consistent("draft started");
  auto released = repo.release("POL-001");
  ASSERT_TRUE(released) << released.error().detail;
  // The many documents came in one commit of git's own, which main's signed chain does not
  // carry; what counts here is the index.
  expect_released(repo, kTag, std::nullopt);
  expect_consistent("released");

  auto version = start_version_draft(repo.keyring(), test::open_session(repo.path()), {repo.doc("POL-001"), "minor", "Ada", "2024-04-01"});
  ASSERT_TRUE(version) << version.error().detail;
  EXPECT_EQ(repo.git_text({"symbolic-ref", "HEAD"}), "refs/heads/wip/POL-001");
  expect_consistent("new version started");
  write_file(repo.doc("POL-001"), read_file(repo.doc("POL-001")) + "\nA second thought.\n");
  repo.git({"add", "POL-001.md"});
  repo.git({"-c", "commit.gpgsign=false", "commit", "-q", "-m", "Edit"});
  auto second = repo.release("POL-001");
  ASSERT_TRUE(second) << second.error().detail;
  expect_consistent("second release");
  EXPECT_EQ(repo.git({"show", "main:POL-001.md"}), read_file(repo.doc("POL-001")));
}

// A teammate released the draft's version meanwhile (here the same device, from a draft of its
// own): the release answers its own code, and the draft moves on to the next version with its
// changes, and the released ones where they touch other lines.
class OvertakenDraft : public ::testing::Test {
 protected:
  static constexpr const char* kReleased = "# Policy\n\nOne.\n\nTwo.\n\nThree.\n";

  OvertakenDraft() {
    repo.start_draft("POL-001", draft_text("POL-001", "1.0", kReleased));
    EXPECT_TRUE(repo.release("POL-001"));
  }

  // Ana's draft of v1.1 with `ana_body`; then Ben's v1.1 with `ben_body` is released from a draft
  // of its own, and Ana's draft is checked out again.
  void overtake(const std::string& ana_body, const std::string& ben_body) {
    repo.start_draft("POL-001", draft_text("POL-001", "1.1", ana_body));
    repo.git({"branch", "-m", "wip/POL-001", "ana"});
    repo.git({"checkout", "-q", "main"});
    repo.start_draft("POL-001", draft_text("POL-001", "1.1", ben_body));
    ASSERT_TRUE(repo.release("POL-001"));
    repo.git({"branch", "-m", "ana", "wip/POL-001"});
    repo.git({"checkout", "-q", "wip/POL-001"});
  }

  Result<RebasedDraft> rebase() {
    return rebase_draft_on_release(repo.keyring(), test::open_session(repo.path()), repo.doc("POL-001"), "Ana");
  }

  LifecycleRepo repo;
};

TEST_F(OvertakenDraft, TakesTheNextVersionWithBothChanges) {
  overtake("# Policy\n\nOne, as Ana puts it.\n\nTwo.\n\nThree.\n", "# Policy\n\nOne.\n\nTwo.\n\nThree, as Ben put it.\n");
  auto refused = repo.release("POL-001");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, CoreErrorCode::version_released);
  EXPECT_EQ(tag_in_the_way(refused.error()), std::nullopt);

  auto rebased = rebase();
  ASSERT_TRUE(rebased) << rebased.error().detail;
  EXPECT_EQ(rebased->version, "1.2");
  EXPECT_TRUE(rebased->merged);
  EXPECT_EQ(repo.git_text({"log", "-1", "--format=%s", "wip/POL-001"}), "Continue POL-001 as v1.2");
  EXPECT_TRUE(repo.verify_commit("wip/POL-001"));
  auto document = read_document(repo.doc("POL-001"));
  ASSERT_TRUE(document);
  EXPECT_EQ(document->meta.version, "1.2");
  EXPECT_EQ(document->meta.status, "draft");
  EXPECT_EQ(document->body, "# Policy\n\nOne, as Ana puts it.\n\nTwo.\n\nThree, as Ben put it.\n");

  // Moved on once; a second request finds nothing to do.
  const std::string before = repo.state();
  auto again = rebase();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->version, "1.2");
  EXPECT_EQ(repo.state(), before);

  auto released = repo.release("POL-001");
  ASSERT_TRUE(released) << released.error().detail;
  EXPECT_EQ(released->version, "1.2");
  expect_released(repo, "release/POL-001/1.2");
}

TEST_F(OvertakenDraft, KeepsTheDraftsBodyWhereBothChangedTheSameLines) {
  const std::string ana = "# Policy\n\nOne.\n\nTwo.\n\nThree, Ana's way.\n";
  overtake(ana, "# Policy\n\nOne.\n\nTwo.\n\nThree, Ben's way.\n");
  auto rebased = rebase();
  ASSERT_TRUE(rebased) << rebased.error().detail;
  EXPECT_EQ(rebased->version, "1.2");
  EXPECT_FALSE(rebased->merged);
  auto document = read_document(repo.doc("POL-001"));
  ASSERT_TRUE(document);
  EXPECT_EQ(document->body, ana);
  EXPECT_EQ(document->meta.version, "1.2");
}

TEST_F(OvertakenDraft, LeavesADraftNoReleaseOvertookAndRefusesOneNotCheckedOut) {
  repo.start_draft("POL-001", draft_text("POL-001", "1.1", "# Policy\n\nNew.\n"));
  // A tag of the draft's version made by hand releases nothing.
  repo.git({"tag", "release/POL-001/1.1", "main"});
  const std::string before = repo.state();
  auto untouched = rebase();
  ASSERT_TRUE(untouched) << untouched.error().detail;
  EXPECT_EQ(untouched->version, "1.1");
  EXPECT_EQ(repo.state(), before);

  repo.git({"checkout", "-q", "main"});
  auto on_main = rebase();
  ASSERT_FALSE(on_main);
  EXPECT_EQ(on_main.error().code, CoreErrorCode::not_a_draft);
}

TEST(OvertakenDraftVersion, ComparesTheVersionTheDraftWouldBeReleasedUnder) {
  EXPECT_TRUE(overtaken_by("1.1", "1.1"));
  EXPECT_TRUE(overtaken_by("1.1", "1.2"));
  EXPECT_TRUE(overtaken_by("0.1", "1.0"));
  EXPECT_TRUE(overtaken_by("1.9", "1.10"));
  EXPECT_FALSE(overtaken_by("1.2", "1.1"));
  EXPECT_FALSE(overtaken_by("2.0", "1.10"));
  EXPECT_FALSE(overtaken_by("0.3", "0.9"));
}

}  // namespace
}  // namespace tarvo::core
