// The signed chain of main: the rule for one commit as a table of change × signer, the
// team-comment merge, the first roster, the anchor, and the verdicts kept in the git folder.
// Histories are real commits; git's own fsck and verify-commit agree with what is built here.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "content/comment/comment.hpp"
#include "base/counted_fields.hpp"
#include "base/sha.hpp"
#include "git/commits.hpp"
#include "git/git_ptr.hpp"
#include "git/tree_entries.hpp"
#include "trust/chain/chain.hpp"
#include "trust/chain/chain_rule.hpp"
#include "trust/chain/restore.hpp"
#include "trust/chain/role_decisions.hpp"
#include "trust/signing/ssh_key.hpp"
#include "trust/company/company_settings.hpp"
#include "trust/roster/roster.hpp"
#include "support/attestation_fixtures.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::Person;
using Files = std::vector<std::pair<std::string, std::optional<std::string>>>;

constexpr const char* kCompanyId = "c-7";

// A repository built commit by commit with libgit2: each commit's tree is its parent's with
// some files put in or taken out, signed by a person's key or not signed at all.
class History {
 public:
  History() {
    ensure_git_initialised();
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_init(&raw, dir_.path().c_str(), /*bare=*/1), 0);
    repo_.reset(raw);
    // The first commit: an empty tree, unsigned, as a new repository has it.
    git_treebuilder* builder = nullptr;
    git_treebuilder_new(&builder, repo_.get(), nullptr);
    git_oid tree_id;
    git_treebuilder_write(&tree_id, builder);
    git_treebuilder_free(builder);
    root_ = make(tree_id, "Initialize QMS repository", nullptr, {});
  }

  git_repository* repo() const { return repo_.get(); }
  const fs::path& path() const { return dir_.path(); }
  const git_oid& root() const { return root_; }

  git_oid commit(const git_oid& parent, const Files& files, const std::string& message, const Person* by,
                 std::optional<git_oid> second = {}) {
    git_commit* raw_parent = nullptr;
    EXPECT_EQ(git_commit_lookup(&raw_parent, repo(), &parent), 0);
    git_ptr<git_commit> parent_commit(raw_parent);
    git_tree* raw_tree = nullptr;
    EXPECT_EQ(git_commit_tree(&raw_tree, parent_commit.get()), 0);
    git_ptr<git_tree> base(raw_tree);
    std::vector<git_tree_update> updates;
    for (const auto& [path, bytes] : files) {
      git_tree_update update{};
      update.path = path.c_str();
      if (bytes) {
        update.action = GIT_TREE_UPDATE_UPSERT;
        update.filemode = GIT_FILEMODE_BLOB;
        EXPECT_EQ(git_blob_create_from_buffer(&update.id, repo(), bytes->data(), bytes->size()), 0);
      } else {
        update.action = GIT_TREE_UPDATE_REMOVE;
      }
      updates.push_back(update);
    }
    git_oid tree_id;
    EXPECT_EQ(git_tree_create_updated(&tree_id, repo(), base.get(), updates.size(), updates.data()), 0);
    std::vector<git_oid> parents{parent};
    if (second) parents.push_back(*second);
    return make(tree_id, message, by, parents);
  }

  ChainVerdict check(const git_oid& tip, const TrustedIssuers& issuers = {}) {
    auto verdict = check_chain(repo(), tip, issuers);
    EXPECT_TRUE(verdict) << verdict.error().detail;
    return verdict.value_or(ChainVerdict{});
  }

  std::string hex(const git_oid& id) const { return git_oid_tostr_s(&id); }

 private:
  git_oid make(const git_oid& tree_id, const std::string& message, const Person* by, const std::vector<git_oid>& ids) {
    git_tree* raw_tree = nullptr;
    EXPECT_EQ(git_tree_lookup(&raw_tree, repo(), &tree_id), 0);
    git_ptr<git_tree> tree(raw_tree);
    std::vector<git_ptr<git_commit>> owned;
    std::vector<const git_commit*> parents;
    for (const git_oid& id : ids) {
      git_commit* raw = nullptr;
      EXPECT_EQ(git_commit_lookup(&raw, repo(), &id), 0);
      owned.emplace_back(raw);
      parents.push_back(raw);
    }
    if (by != nullptr) {
      auto id = write_signed_commit(repo(), by->entry.name, message, tree.get(), parents, by->key);
      EXPECT_TRUE(id) << id.error().detail;
      return id.value_or(git_oid{});
    }
    git_signature* sig = nullptr;
    git_signature_now(&sig, "Someone", "someone@example.com");
    git_oid id;
    EXPECT_EQ(git_commit_create(&id, repo(), nullptr, sig, sig, nullptr, message.c_str(), tree.get(), parents.size(),
                                parents.data()),
              0);
    git_signature_free(sig);
    return id;
  }

  test::TempDir dir_;
  git_ptr<git_repository> repo_;
  git_oid root_{};
};

std::string roster_json(const std::vector<Signer>& roster) { return write_signers_json(roster).value(); }

std::string comment_json(const std::string& doc_id, const std::string& author, const std::string& text,
                         const std::string& status = "open", std::optional<std::string> resolved_by = {}) {
  StoredComment comment;
  comment.doc_id = doc_id;
  comment.kind = "comment";
  comment.text = text;
  comment.author = author;
  comment.created = "2024-03-02";
  comment.status = status;
  comment.resolved_by = resolved_by;
  if (resolved_by) comment.resolved_on = "2024-03-03";
  return serialize_stored_comment(comment).value();
}

std::string comment_path(const std::string& doc_id, const std::string& author, const std::string& text) {
  return std::string(kCommentsFolder) + "/" + doc_id + "/" + comment_file_name("2024-03-02", author, text);
}

std::string settings_json(std::uint32_t approvers) {
  CompanySettings settings = default_company_settings();
  settings.name = "Fjordline Tools";
  settings.accounts = AccountsBinding{kCompanyId, "https://accounts.example"};
  settings.review_policy.required_approver_count = approvers;
  return company_settings_json(settings);
}

// Ann (admin), Apu (approver) and Rea (reviewer) are in the roster; Rex is revoked; Sid is
// nobody's. Main holds the roster, the bound settings, POL-001 1.0 and one comment of Rea's.
class ChainRule : public testing::Test {
 protected:
  void SetUp() override {
    rex.entry.revoked_at = "2001-01-01";
    roster = {ann.entry, apu.entry, rea.entry, rex.entry};
    base = history.commit(history.root(), {{".tarvo-signers.json", roster_json(roster)}}, "Set up signer Ann\n", &ann);
    base = history.commit(base, {{".tarvo-company.json", settings_json(1)}}, "Set up company settings\n", &ann);
    base = history.commit(base, {{"POL-001.md", test::document_text("POL-001", "1.0", "# Policy\n")}},
                          "Release POL-001 v1.0\n", &ann);
    base = history.commit(base, {{comment_path("POL-001", "Rea", "Clear."), comment_json("POL-001", "Rea", "Clear.")}},
                          "Comment on POL-001\n", &rea);
    ASSERT_TRUE(history.check(base, issuer.trusted()).holds());
  }

  Signer attested(const Person& person, const std::string& role) const {
    Signer entry = person.entry;
    entry.role = role;
    entry.email = person.entry.name + "@fjordline.example";
    entry.attestation = issuer.attest(test::claims_json(kCompanyId, *entry.email, entry.public_key));
    return entry;
  }

  History history;
  test::TestIssuer issuer;
  Person ann = test::make_person("Ann", "admin");
  Person apu = test::make_person("Apu", "approver");
  Person rea = test::make_person("Rea", "reviewer");
  Person rex = test::make_person("Rex", "admin");
  Person sid = test::make_person("Sid", "reader");
  std::vector<Signer> roster;
  git_oid base{};
};

TEST_F(ChainRule, EachKindOfChangeTakesItsRole) {
  struct SignerCase {
    char code;
    const Person* person;  // null: unsigned
  };
  const SignerCase signers[] = {{'a', &ann}, {'p', &apu}, {'r', &rea}, {'s', &sid}, {'x', &rex}, {'u', nullptr}};
  const std::string rea_comment = comment_path("POL-001", "Rea", "Clear.");

  struct ChangeCase {
    const char* name;
    std::string allowed;  // the codes of the signers who may make it
    std::function<std::pair<Files, std::string>(const Person& by)> change;
  };
  const std::vector<ChangeCase> cases = {
      {"role change", "a",
       [&](const Person&) {
         auto changed = roster;
         changed[2].role = "approver";
         return std::pair{Files{{".tarvo-signers.json", roster_json(changed)}}, std::string("Set a signer's role to approver\n")};
       }},
      {"signer added", "as",  // Sid's own entry as reader: his to add
       [&](const Person&) {
         auto changed = roster;
         changed.push_back(sid.entry);
         return std::pair{Files{{".tarvo-signers.json", roster_json(changed)}}, std::string("Add Sid to the trust list\n")};
       }},
      {"review policy", "a",
       [&](const Person&) {
         return std::pair{Files{{".tarvo-company.json", settings_json(3)}}, std::string("Update review policy\n")};
       }},
      {"release", "ap",
       [&](const Person&) {
         return std::pair{Files{{"POL-001.md", test::document_text("POL-001", "1.1", "# Policy\n\nMore.\n")},
                                {"assets/" + std::string(64, 'a') + ".png", std::string("png")}},
                          std::string("Release POL-001 v1.1\n")};
       }},
      {"retirement", "ap",
       [&](const Person&) {
         std::string text = test::document_text("POL-001", "2.0", "# Policy\n");
         text.replace(text.find("status: released"), 16, "status: retired");
         return std::pair{Files{{"POL-001.md", text}}, std::string("Retire POL-001 v2.0\n")};
       }},
      {"release naming another version", "",
       [&](const Person&) {
         return std::pair{Files{{"POL-001.md", test::document_text("POL-001", "1.1", "# Policy\n")}},
                          std::string("Release POL-001 v1.2\n")};
       }},
      {"release that also changes the policy", "",
       [&](const Person&) {
         return std::pair{Files{{"POL-001.md", test::document_text("POL-001", "1.1", "# Policy\n")},
                                {".tarvo-company.json", settings_json(0)}},
                          std::string("Release POL-001 v1.1\n")};
       }},
      {"document edited outside a release", "",
       [&](const Person&) {
         return std::pair{Files{{"POL-001.md", test::document_text("POL-001", "1.0", "# Changed\n")}},
                          std::string("Update POL-001\n")};
       }},
      {"document removed", "",
       [&](const Person&) { return std::pair{Files{{"POL-001.md", std::nullopt}}, std::string("Retire POL-001 v2.0\n")}; }},
      {"attachment outside a release", "",
       [&](const Person&) {
         return std::pair{Files{{"assets/" + std::string(64, 'b') + ".png", std::string("png")}}, std::string("Add asset\n")};
       }},
      {"own comment", "apr",
       [&](const Person& by) {
         return std::pair{Files{{comment_path("POL-001", by.entry.name, "Agreed."), comment_json("POL-001", by.entry.name, "Agreed.")}},
                          std::string("Comment on POL-001\n")};
       }},
      {"comment in another's name", "",
       [&](const Person& by) {
         const std::string other = by.entry.name == "Ann" ? "Apu" : "Ann";
         return std::pair{Files{{comment_path("POL-001", other, "Agreed."), comment_json("POL-001", other, "Agreed.")}},
                          std::string("Comment on POL-001\n")};
       }},
      {"comment under another document's folder", "",
       [&](const Person& by) {
         return std::pair{Files{{std::string(kCommentsFolder) + "/PRO-002/" + comment_file_name("2024-03-02", by.entry.name, "Agreed."),
                                 comment_json("POL-001", by.entry.name, "Agreed.")}},
                          std::string("Comment on POL-001\n")};
       }},
      {"comment beyond the size bound", "",
       [&](const Person& by) {
         const std::string text(kCommentFileLimit, 'x');
         return std::pair{Files{{comment_path("POL-001", by.entry.name, text), comment_json("POL-001", by.entry.name, text)}},
                          std::string("Comment on POL-001\n")};
       }},
      {"triage of another's comment", "apr",
       [&](const Person& by) {
         return std::pair{Files{{rea_comment, comment_json("POL-001", "Rea", "Clear.", "resolved", by.entry.name)}},
                          std::string("Triage comment on POL-001\n")};
       }},
      {"triage in another's name", "",
       [&](const Person& by) {
         const std::string other = by.entry.name == "Ann" ? "Apu" : "Ann";
         return std::pair{Files{{rea_comment, comment_json("POL-001", "Rea", "Clear.", "resolved", other)}},
                          std::string("Triage comment on POL-001\n")};
       }},
      {"another's comment reworded", "",
       [&](const Person&) {
         return std::pair{Files{{rea_comment, comment_json("POL-001", "Rea", "Unclear.")}}, std::string("Triage comment on POL-001\n")};
       }},
      {"comment removed", "",
       [&](const Person&) { return std::pair{Files{{rea_comment, std::nullopt}}, std::string("Remove\n")}; }},
      {"other file", "a",
       [&](const Person&) { return std::pair{Files{{"notes.txt", std::string("notes\n")}}, std::string("Notes\n")}; }},
      {"own attestation", "apr",
       [&](const Person& by) {
         auto changed = roster;
         for (auto& entry : changed) {
           if (entry.public_key == by.entry.public_key) entry = attested(by, entry.role);
         }
         return std::pair{Files{{".tarvo-signers.json", roster_json(changed)}}, std::string("Attach account identity\n")};
       }},
      {"join with an attestation", "s",
       [&](const Person& by) {
         auto changed = roster;
         changed.push_back(attested(by, "author"));
         return std::pair{Files{{".tarvo-signers.json", roster_json(changed)}}, std::string("Add Sid to the trust list\n")};
       }},
      {"join as admin", "",
       [&](const Person& by) {
         auto changed = roster;
         changed.push_back(attested(by, "admin"));
         return std::pair{Files{{".tarvo-signers.json", roster_json(changed)}}, std::string("Add Sid to the trust list\n")};
       }},
      {"nothing changed", "apr", [&](const Person&) { return std::pair{Files{}, std::string("Empty\n")}; }},
  };

  for (const ChangeCase& change : cases) {
    for (const SignerCase& signer : signers) {
      const Person& as = signer.person ? *signer.person : sid;
      const auto [files, message] = change.change(as);
      const git_oid tip = history.commit(base, files, message, signer.person);
      const ChainVerdict verdict = history.check(tip, issuer.trusted());
      const bool expected = change.allowed.find(signer.code) != std::string::npos;
      EXPECT_EQ(verdict.holds(), expected) << change.name << " by " << signer.code << ": " << verdict.detail();
      if (!verdict.holds()) {
        ASSERT_TRUE(verdict.usable()) << change.name;
        EXPECT_EQ(verdict.first_break()->commit, history.hex(tip)) << change.name;
      }
    }
  }
}

TEST_F(ChainRule, AnAttestationMustCheckOut) {
  // Signed by a foreign issuer, or for another company: the join and the own attestation fail.
  test::TestIssuer foreign;
  Signer joined = sid.entry;
  joined.role = "author";
  joined.email = "sid@fjordline.example";
  joined.attestation = foreign.attest(test::claims_json(kCompanyId, *joined.email, joined.public_key));
  auto changed = roster;
  changed.push_back(joined);
  const git_oid tip = history.commit(base, {{".tarvo-signers.json", roster_json(changed)}}, "Add Sid\n", &sid);
  EXPECT_EQ(history.check(tip, issuer.trusted()).first_break()->reason, "a new signer without a valid attestation");

  joined.attestation = issuer.attest(test::claims_json("another-company", *joined.email, joined.public_key));
  changed.back() = joined;
  const git_oid other = history.commit(base, {{".tarvo-signers.json", roster_json(changed)}}, "Add Sid\n", &sid);
  EXPECT_FALSE(history.check(other, issuer.trusted()).holds());
}

TEST_F(ChainRule, TeamCommentMergeTakesTheOtherLineAndItsOwnComments) {
  // Local line: one comment by Apu. Other line: a release by Ann, then a comment by Rea.
  const git_oid local = history.commit(
      base, {{comment_path("POL-001", "Apu", "Local."), comment_json("POL-001", "Apu", "Local.")}}, "Comment on POL-001\n", &apu);
  git_oid remote = history.commit(base, {{"POL-001.md", test::document_text("POL-001", "1.1", "# Policy v1.1\n")}},
                                  "Release POL-001 v1.1\n", &ann);
  remote = history.commit(remote, {{comment_path("POL-001", "Rea", "Remote."), comment_json("POL-001", "Rea", "Remote.")}},
                          "Comment on POL-001\n", &rea);
  const Files merged_files = {{"POL-001.md", test::document_text("POL-001", "1.1", "# Policy v1.1\n")},
                              {comment_path("POL-001", "Rea", "Remote."), comment_json("POL-001", "Rea", "Remote.")}};
  const git_oid merge = history.commit(local, merged_files, "Merge team comments\n", &apu, remote);
  EXPECT_TRUE(history.check(merge, issuer.trusted()).holds()) << history.check(merge).detail();

  // A merge that drops the other line's release (keeps the old document) changes that line.
  const git_oid dropping = history.commit(local, {{comment_path("POL-001", "Rea", "Remote."), comment_json("POL-001", "Rea", "Remote.")}},
                                          "Merge team comments\n", &apu, remote);
  EXPECT_FALSE(history.check(dropping, issuer.trusted()).holds());

  // An unsigned commit on the other line breaks the merge at that commit.
  const git_oid forged = history.commit(remote, {{"POL-001.md", std::nullopt}}, "Remove\n", nullptr);
  const git_oid bad_merge = history.commit(local, {{"POL-001.md", std::nullopt},
                                                   {comment_path("POL-001", "Rea", "Remote."), comment_json("POL-001", "Rea", "Remote.")}},
                                           "Merge team comments\n", &apu, forged);
  const ChainVerdict verdict = history.check(bad_merge, issuer.trusted());
  ASSERT_FALSE(verdict.holds());
  ASSERT_EQ(verdict.refused.size(), 1U) << "the merge itself counts";
  EXPECT_EQ(verdict.first_break()->commit, history.hex(forged));
  EXPECT_EQ(verdict.first_break()->reason, "the commit is not signed");

  // A merge whose own line changed more than comments.
  const git_oid released_locally = history.commit(
      base, {{"POL-001.md", test::document_text("POL-001", "1.2", "# Local\n")}}, "Release POL-001 v1.2\n", &ann);
  const git_oid wide = history.commit(released_locally, merged_files, "Merge team comments\n", &ann, remote);
  EXPECT_EQ(history.check(wide, issuer.trusted()).first_break()->reason, "a merge of a line that changed more than comments");
}

TEST(ChainFirstRoster, OnlyItsOwnSignerSetsUpTheFirstRoster) {
  History history;
  const Person ann = test::make_person("Ann", "admin");
  const Person bob = test::make_person("Bob", "author");
  const git_oid by_stranger =
      history.commit(history.root(), {{".tarvo-signers.json", roster_json({ann.entry})}}, "Set up signer Ann\n", &bob);
  EXPECT_EQ(history.check(by_stranger).first_break()->reason, "the first roster does not hold its own signer");
  const git_oid with_document = history.commit(
      history.root(), {{".tarvo-signers.json", roster_json({ann.entry})}, {"POL-001.md", std::string("x")}}, "Set up\n", &ann);
  EXPECT_FALSE(history.check(with_document).holds());
  const git_oid founded =
      history.commit(history.root(), {{".tarvo-signers.json", roster_json({ann.entry, bob.entry})}}, "Set up signer Ann\n", &ann);
  EXPECT_TRUE(history.check(founded).holds());
  const git_oid unsigned_first =
      history.commit(history.root(), {{".tarvo-signers.json", roster_json({ann.entry})}}, "Set up signer Ann\n", nullptr);
  EXPECT_EQ(history.check(unsigned_first).first_break()->reason, "the commit is not signed");
}

TEST(ChainStore, AnchorAndVerdictsSurviveAsDerivedData) {
  History history;
  const Person ann = test::make_person("Ann", "admin");
  const git_oid roster =
      history.commit(history.root(), {{".tarvo-signers.json", roster_json({ann.entry})}}, "Set up signer Ann\n", &ann);
  const git_oid notes = history.commit(roster, {{"notes.txt", std::string("a\n")}}, "Notes\n", &ann);
  const git_oid forged = history.commit(notes, {{"notes.txt", std::string("b\n")}}, "Notes\n", nullptr);
  EXPECT_TRUE(history.check(notes).holds());
  const fs::path store = history.path() / "tarvo";
  EXPECT_TRUE(fs::exists(store / "anchor"));
  EXPECT_TRUE(fs::exists(store / "chain" / history.hex(notes)));
  const ChainVerdict broken = history.check(forged);
  ASSERT_FALSE(broken.holds());
  EXPECT_EQ(broken.first_break()->commit, history.hex(forged));

  // A stored verdict that was tampered with is no verdict: it is judged again.
  const fs::path verdict_file = store / "chain" / history.hex(forged);
  std::string text = test::read_file(verdict_file);
  const std::size_t line = text.find("refused ");
  ASSERT_NE(line, std::string::npos);
  text.erase(line, text.find('\n', line) + 1 - line);
  test::write_file(verdict_file, text);
  EXPECT_EQ(history.check(forged), broken);
  // Without the folder, the same answers.
  fs::remove_all(store);
  EXPECT_EQ(history.check(forged), broken);
  EXPECT_TRUE(history.check(notes).holds());

  // Another history in the same repository: its first commit is not the anchor.
  git_treebuilder* builder = nullptr;
  git_treebuilder_new(&builder, history.repo(), nullptr);
  git_oid empty_tree;
  git_treebuilder_write(&empty_tree, builder);
  git_treebuilder_free(builder);
  git_signature* sig = nullptr;
  git_signature_now(&sig, "Other", "other@example.com");
  git_tree* tree = nullptr;
  git_tree_lookup(&tree, history.repo(), &empty_tree);
  git_oid other_root;
  git_commit_create(&other_root, history.repo(), nullptr, sig, sig, nullptr, "Another start", tree, 0, nullptr);
  git_tree_free(tree);
  git_signature_free(sig);
  const git_oid other_roster =
      history.commit(other_root, {{".tarvo-signers.json", roster_json({ann.entry})}}, "Set up signer Ann\n", &ann);
  const ChainVerdict rewritten = history.check(other_roster);
  ASSERT_FALSE(rewritten.holds());
  ASSERT_TRUE(rewritten.broken);
  EXPECT_FALSE(rewritten.usable());
  EXPECT_EQ(rewritten.broken->reason, "a first commit other than this repository's anchor");
}

// A stored verdict of many displaced paths (an unsigned bulk commit's) is trusted only in its
// current form: one in an earlier form, even one that checks out under that form's checksum, or
// one whose lines do not read under a good checksum, is judged again and stored anew. The anchor
// keeps its first form, so that no device takes its anchor afresh.
TEST(ChainStore, AStoredVerdictOnlyInItsCurrentFormIsTrusted) {
  History history;
  const Person ann = test::make_person("Ann", "admin");
  const git_oid roster =
      history.commit(history.root(), {{".tarvo-signers.json", roster_json({ann.entry})}}, "Set up signer Ann\n", &ann);
  const git_oid notes = history.commit(roster, {{"notes.txt", std::string("a\n")}}, "Notes\n", &ann);
  Files bulk{{"notes.txt", std::string("b\n")}};
  for (int i = 1; i <= 40; ++i) {
    const std::string id = "PRO-" + std::string(i < 10 ? "00" : "0") + std::to_string(i);
    bulk.emplace_back(id + ".md", test::document_text(id, "1.0", "# Procedure\n"));
  }
  const git_oid tip = history.commit(notes, bulk, "Bulk documents\n", nullptr);
  const ChainVerdict judged = history.check(tip);
  ASSERT_EQ(judged.refused.size(), 1U);
  ASSERT_EQ(judged.displaced.size(), 41U);
  ASSERT_TRUE(std::any_of(judged.displaced.begin(), judged.displaced.end(),
                          [](const DisplacedPath& path) { return path.trusted.has_value(); }))
      << "the notes keep their trusted blob";

  const fs::path store = history.path() / "tarvo";
  const fs::path files[] = {store / "chain" / history.hex(tip), store / "chain" / "last"};
  const std::string good = test::read_file(files[0]);
  ASSERT_EQ(test::read_file(files[1]), good);
  const std::string body = good.substr(0, good.rfind("sum "));
  const std::string header = body.substr(0, body.find('\n') + 1);
  // The body without its displaced lines: a verdict that would let the bulk commit's files stand.
  std::string without_displaced;
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t end = body.find('\n', at) + 1;
    if (!body.substr(at, end - at).starts_with("displaced ")) without_displaced += body.substr(at, end - at);
    at = end;
  }
  const auto earlier_sum = [](const std::string& text) { return text + "sum " + sha256_hex(text).substr(0, 16) + "\n"; };
  const auto good_sum = [](const std::string& text) { return text + "sum " + checksum_of(text) + "\n"; };
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = body;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::string trusted_line = [&] {
    const std::size_t at = body.find("displaced 100644 ");
    return body.substr(at, body.find('\n', at) - at);
  }();
  ASSERT_FALSE(trusted_line.empty());
  const struct {
    const char* damage;
    std::string text;
  } cases[] = {
      {"the earlier form, checking out under its own checksum",
       earlier_sum("tarvo chain 5\n" + without_displaced.substr(header.size()))},
      {"the current header under the earlier checksum", earlier_sum(without_displaced)},
      {"no displaced lines under a checksum that fails", without_displaced + good.substr(body.size())},
      {"a displaced mode that is not octal, under a good checksum",
       good_sum(replaced(trusted_line, "displaced 100698" + trusted_line.substr(16)))},
      {"a displaced blob id cut short, under a good checksum",
       good_sum(replaced(trusted_line, trusted_line.substr(0, 30) + trusted_line.substr(trusted_line.find(' ', 20))))},
      {"a displaced line without its path, under a good checksum", good_sum(replaced(trusted_line, "displaced - -"))},
      {"cut off in a displaced line", good.substr(0, good.size() / 2)},
      {"no checksum line", body},
  };
  for (const auto& c : cases) {
    for (const fs::path& file : files) test::write_file(file, c.text);
    EXPECT_EQ(history.check(tip), judged) << c.damage;
    for (const fs::path& file : files) EXPECT_EQ(test::read_file(file), good) << c.damage << ": stored anew";
  }

  const std::string anchor = test::read_file(store / "anchor");
  const std::string anchor_body = anchor.substr(0, anchor.rfind("sum "));
  EXPECT_EQ(anchor_body, "tarvo anchor 1\n" + history.hex(history.root()) + "\n");
  EXPECT_EQ(anchor, earlier_sum(anchor_body)) << "the anchor keeps its first form";
}

// A check after one that held judges only the new commits, oldest first, whether they form a
// short line (followed back to the known tip) or a long one (walked), and a first check of the
// whole history (signatures spread over threads) names the same first break. A tip that held
// leaves where its roster stands in its tree's memo.
TEST(ChainStore, LaterChecksJudgeTheNewCommitsInOrder) {
  const Person ann = test::make_person("Ann", "admin");
  for (const int length : {3, 90}) {
    History history;
    const git_oid roster =
        history.commit(history.root(), {{".tarvo-signers.json", roster_json({ann.entry})}}, "Set up signer Ann\n", &ann);
    git_oid known = history.commit(roster, {{"notes.txt", std::string("0\n")}}, "Notes\n", &ann);
    ASSERT_TRUE(history.check(known).holds());
    git_tree* raw_tree = nullptr;
    git_commit* raw_commit = nullptr;
    ASSERT_EQ(git_commit_lookup(&raw_commit, history.repo(), &known), 0);
    git_ptr<git_commit> known_commit(raw_commit);
    ASSERT_EQ(git_commit_tree(&raw_tree, known_commit.get()), 0);
    git_ptr<git_tree> known_tree(raw_tree);
    const auto memo = TreeEntryMemo::load(history.repo(), *git_tree_id(known_tree.get()));
    const auto remembered = memo.find(kSignersFileName);
    ASSERT_TRUE(remembered && *remembered) << "the checked tip's roster is remembered";

    git_oid tip = known, first_break{};
    for (int n = 1; n <= length; ++n) {
      const bool forged = n == (length + 1) / 2 || n == length;
      tip = history.commit(tip, {{"notes.txt", std::to_string(n) + "\n"}}, "Notes\n", forged ? nullptr : &ann);
      if (forged && n == (length + 1) / 2) first_break = tip;
    }
    const ChainVerdict later = history.check(tip);
    ASSERT_FALSE(later.holds()) << length;
    EXPECT_EQ(later.first_break()->commit, history.hex(first_break)) << length;
    EXPECT_EQ(later.first_break()->reason, "the commit is not signed");
    EXPECT_EQ(later.refused.size(), 2U) << "every refused commit is named, " << length;
    fs::remove_all(history.path() / "tarvo");
    EXPECT_EQ(history.check(tip), later) << "the whole history, " << length;
  }
}

// Each roster change against the signer's role, an attestation or none, and a name or e-mail
// already held: who may make it. A role above reader comes only from an admin's signature; a
// device adds only itself, under a name and e-mail no entry holds, never as admin.
class RosterRule : public testing::Test {
 protected:
  void SetUp() override {
    rex.entry.revoked_at = "2001-01-01";
    rex.entry.email = "rex@fjordline.example";
    ena.entry.valid_until = "2001-01-01";
    apu.entry.email = "apu@fjordline.example";
    roster = {ann.entry, apu.entry, aud.entry, rev.entry, rea.entry, rex.entry, ena.entry};
    base = history.commit(history.root(), {{".tarvo-signers.json", roster_json(roster)}}, "Set up signer Ann\n", &ann);
    base = history.commit(base, {{".tarvo-company.json", settings_json(1)}}, "Set up company settings\n", &ann);
    ASSERT_TRUE(history.check(base, issuer.trusted()).holds());
  }

  Signer with_email(Signer entry, const std::string& email, bool attested) const {
    entry.email = email;
    if (attested) entry.attestation = issuer.attest(test::claims_json(kCompanyId, email, entry.public_key));
    return entry;
  }

  std::size_t index_of(const Person& person) const {
    for (std::size_t i = 0; i < roster.size(); ++i) {
      if (roster[i].public_key == person.entry.public_key) return i;
    }
    return roster.size();
  }

  History history;
  test::TestIssuer issuer;
  Person ann = test::make_person("Ann", "admin");
  Person apu = test::make_person("Apu", "approver");
  Person aud = test::make_person("Aud", "author");
  Person rev = test::make_person("Rev", "reviewer");
  Person rea = test::make_person("Rea", "reader");
  Person rex = test::make_person("Rex", "approver");
  Person ena = test::make_person("Ena", "reviewer");
  Person sid = test::make_person("Sid", "reader");
  std::vector<Signer> roster;
  git_oid base{};
};

TEST_F(RosterRule, EachRosterChangeBySignerAttestationAndHeldName) {
  // s stranger, x revoked, e ended, r reader, v reviewer, t author, p approver, a admin. An
  // admin signs any roster change that keeps two persons from sharing a name (one e-mail is one
  // person, as approvals count it); revoked and ended entries are no current holders for an
  // admin, but a device never takes their name or e-mail.
  const std::vector<std::pair<char, const Person*>> signers = {{'s', &sid}, {'x', &rex}, {'e', &ena}, {'r', &rea},
                                                               {'v', &rev}, {'t', &aud}, {'p', &apu}, {'a', &ann}};
  struct Case {
    const char* change;
    bool attested;
    bool held;  // the name or e-mail it writes is already another entry's
    std::string allowed;
    std::function<Roster(const Person& by)> roster_after;
  };
  const auto plus = [&](Signer entry) {
    Roster after = roster;
    after.push_back(std::move(entry));
    return after;
  };
  const auto own_new = [&](const Person& by, const std::string& name, const std::string& role) {
    Signer entry = by.entry;
    entry.name = name;
    entry.role = role;
    entry.revoked_at.reset();
    entry.valid_until.reset();
    entry.email.reset();
    return entry;
  };
  const Person other = test::make_person("Ola", "reader");
  const std::vector<Case> cases = {
      {"own new entry as reader", false, false, "sa", [&](const Person& by) { return plus(own_new(by, "Newcomer", "reader")); }},
      {"own new entry under a held name", false, true, "", [&](const Person& by) { return plus(own_new(by, "apu", "reader")); }},
      {"own new entry under a revoked name", false, true, "a", [&](const Person& by) { return plus(own_new(by, "Rex", "reader")); }},
      {"own new entry under an ended name", false, true, "a", [&](const Person& by) { return plus(own_new(by, "Ena", "reader")); }},
      {"own new entry, attested", true, false, "sa",
       [&](const Person& by) { return plus(with_email(own_new(by, "Newcomer", "reader"), "new@fjordline.example", true)); }},
      {"own new entry, attested with a held e-mail", true, true, "a",
       [&](const Person& by) { return plus(with_email(own_new(by, "Newcomer", "reader"), "apu@fjordline.example", true)); }},
      {"own new entry, attested with a revoked e-mail", true, true, "a",
       [&](const Person& by) { return plus(with_email(own_new(by, "Newcomer", "reader"), "rex@fjordline.example", true)); }},
      {"own new entry with an e-mail but no attestation", false, false, "a",
       [&](const Person& by) { return plus(with_email(own_new(by, "Newcomer", "reader"), "new@fjordline.example", false)); }},
      {"own new entry as approver, attested (counts as reader)", true, false, "sa",
       [&](const Person& by) { return plus(with_email(own_new(by, "Newcomer", "approver"), "new@fjordline.example", true)); }},
      {"own new entry as admin, attested", true, false, "a",
       [&](const Person& by) { return plus(with_email(own_new(by, "Newcomer", "admin"), "new@fjordline.example", true)); }},
      {"another key's entry", false, false, "a", [&](const Person&) { return plus(other.entry); }},
      {"another key's entry, attested", true, false, "a",
       [&](const Person&) { return plus(with_email(other.entry, "ola@fjordline.example", true)); }},
      {"another key's entry under a held name", false, true, "",
       [&](const Person&) { Signer entry = other.entry; entry.name = "Rea"; return plus(entry); }},
      {"another key's entry with a held e-mail", true, true, "a",
       [&](const Person&) { return plus(with_email(other.entry, "apu@fjordline.example", true)); }},
      {"role change of another", false, false, "a",
       [&](const Person&) { Roster after = roster; after[index_of(rea)].role = "approver"; return after; }},
      {"role change of one's own entry", false, false, "a",
       [&](const Person& by) {
         Roster after = roster;
         const std::size_t own = index_of(by);
         if (own < after.size()) after[own].role = by.entry.role == "approver" ? "admin" : "approver";
         else after[index_of(rea)].role = "approver";
         return after;
       }},
      {"name change", false, false, "a",
       [&](const Person&) { Roster after = roster; after[index_of(rea)].name = "Rhea"; return after; }},
      {"name change to a held name", false, true, "",
       [&](const Person&) { Roster after = roster; after[index_of(rea)].name = "Aud"; return after; }},
      {"own e-mail change, attested", true, false, "rvtpa",
       [&](const Person& by) {
         Roster after = roster;
         const std::size_t own = index_of(by);
         if (own < after.size()) after[own] = with_email(after[own], "mine@fjordline.example", true);
         return after;
       }},
      {"own e-mail change to a held e-mail, attested", true, true, "rvtpa",
       [&](const Person& by) {
         Roster after = roster;
         const std::size_t own = index_of(by);
         if (own < after.size()) after[own] = with_email(after[own], "apu@fjordline.example", true);
         return after;
       }},
      {"own e-mail change, not attested", false, false, "a",
       [&](const Person& by) {
         Roster after = roster;
         const std::size_t own = index_of(by);
         if (own < after.size()) after[own] = with_email(after[own], "mine@fjordline.example", false);
         return after;
       }},
      {"name change of one's own entry", false, false, "a",
       [&](const Person& by) {
         Roster after = roster;
         const std::size_t own = index_of(by);
         after[own < after.size() ? own : index_of(rea)].name = "Someone Else";
         return after;
       }},
      {"e-mail change of another, attested", true, false, "a",
       [&](const Person& by) {
         Roster after = roster;
         const std::size_t other = index_of(by.entry.public_key == rea.entry.public_key ? aud : rea);
         after[other] = with_email(after[other], "other@fjordline.example", true);
         return after;
       }},
      {"revocation of one's own entry", false, false, "a",
       [&](const Person& by) {
         Roster after = roster;
         const std::size_t own = index_of(by);
         after[own < after.size() ? own : index_of(rea)].revoked_at = "2024-01-01";
         return after;
       }},
      {"revocation of another", false, false, "a",
       [&](const Person&) { Roster after = roster; after[index_of(aud)].revoked_at = "2024-01-01"; return after; }},
      {"renewal of an ended entry", false, false, "a",
       [&](const Person&) { Roster after = roster; after[index_of(ena)].valid_until.reset(); return after; }},
  };

  for (const Case& rule : cases) {
    for (const auto& [code, person] : signers) {
      const Roster after = rule.roster_after(*person);
      if (after == roster) continue;  // nothing to change for this signer
      const git_oid tip =
          history.commit(base, {{".tarvo-signers.json", roster_json(after)}}, "Change the trust list\n", person);
      const ChainVerdict verdict = history.check(tip, issuer.trusted());
      const bool expected = rule.allowed.find(code) != std::string::npos;
      EXPECT_EQ(verdict.holds(), expected) << rule.change << " (attested " << rule.attested << ", held " << rule.held
                                           << ") by " << code << ": " << verdict.detail();
      // Whatever the verdict, the history stays usable and the refused commit alone is named.
      ASSERT_TRUE(verdict.usable());
      if (!expected) {
        ASSERT_EQ(verdict.refused.size(), 1U);
        EXPECT_EQ(verdict.refused.front().commit, history.hex(tip));
        EXPECT_EQ(trusted_roster(history.repo(), verdict.records).value(), roster) << rule.change << " by " << code;
      }
    }
  }
}

// A device that joins with an invitation's role counts as reader until an admin signs the
// roster; a second joiner meanwhile still joins; an admin's roster commit gives the role.
TEST_F(RosterRule, AnInvitedRoleCountsOnlyOnceAnAdminSignsIt) {
  Signer joined = with_email(sid.entry, "sid@fjordline.example", true);
  joined.role = "approver";
  Roster after = roster;
  after.push_back(joined);
  const git_oid join = history.commit(base, {{".tarvo-signers.json", roster_json(after)}}, "Add Sid to the trust list\n", &sid);
  ChainVerdict verdict = history.check(join, issuer.trusted());
  ASSERT_TRUE(verdict.holds()) << verdict.detail();
  EXPECT_EQ(trusted_roster(history.repo(), verdict.records).value().back().role, "reader");

  // His release as approver does not count.
  const git_oid release = history.commit(join, {{"POL-001.md", test::document_text("POL-001", "1.0", "# Policy\n")}},
                                         "Release POL-001 v1.0\n", &sid);
  verdict = history.check(release, issuer.trusted());
  ASSERT_EQ(verdict.refused.size(), 1U);
  EXPECT_EQ(verdict.refused.front().reason, "a release by a signer who may not release");

  // Another invited device joins meanwhile.
  const Person ola = test::make_person("Ola", "reader");
  Signer second = with_email(ola.entry, "ola@fjordline.example", true);
  second.role = "author";
  after.push_back(second);
  const git_oid second_join =
      history.commit(join, {{".tarvo-signers.json", roster_json(after)}}, "Add Ola to the trust list\n", &ola);
  verdict = history.check(second_join, issuer.trusted());
  ASSERT_TRUE(verdict.holds()) << verdict.detail();
  Roster trusted = trusted_roster(history.repo(), verdict.records).value();
  EXPECT_EQ(trusted[trusted.size() - 2].role, "reader");
  EXPECT_EQ(trusted.back().role, "reader");

  // The admin's roster commits sign the roles of the entries they touch, and no other: giving
  // Ola a role, or offboarding someone else, leaves Sid's written role waiting.
  after[after.size() - 1].role = "reviewer";
  const git_oid raised =
      history.commit(second_join, {{".tarvo-signers.json", roster_json(after)}}, "Set a signer's role to reviewer\n", &ann);
  after[index_of(apu)].valid_until = "2030-01-01";
  const git_oid offboarded = history.commit(raised, {{".tarvo-signers.json", roster_json(after)}}, "Offboard Apu\n", &ann);
  for (const git_oid& tip : {raised, offboarded}) {
    verdict = history.check(tip, issuer.trusted());
    ASSERT_TRUE(verdict.holds()) << verdict.detail();
    trusted = trusted_roster(history.repo(), verdict.records).value();
    EXPECT_EQ(trusted[trusted.size() - 2].role, "reader");
    EXPECT_EQ(trusted.back().role, "reviewer");
  }
  const git_oid still_refused = history.commit(
      offboarded, {{"POL-001.md", test::document_text("POL-001", "1.0", "# Policy\n")}}, "Release POL-001 v1.0\n", &sid);
  EXPECT_TRUE(history.check(still_refused, issuer.trusted()).is_refused(history.hex(still_refused)));

  // The admin's confirmation signs every waiting role as written: now Sid's release counts.
  const git_oid confirmed = history.commit(offboarded, {}, std::string(kConfirmRolesMessage), &ann);
  verdict = history.check(confirmed, issuer.trusted());
  ASSERT_TRUE(verdict.holds()) << verdict.detail();
  trusted = trusted_roster(history.repo(), verdict.records).value();
  EXPECT_EQ(trusted[trusted.size() - 2].role, "approver");
  EXPECT_EQ(trusted.back().role, "reviewer");
  const git_oid now_released = history.commit(
      confirmed, {{"POL-001.md", test::document_text("POL-001", "1.0", "# Policy\n")}}, "Release POL-001 v1.0\n", &sid);
  EXPECT_TRUE(history.check(now_released, issuer.trusted()).holds());
}

// The admin's empty confirming commit makes the roles invited devices wrote count as they
// stand, and takes over nothing else; from anyone else it changes nothing.
TEST_F(RosterRule, AnAdminsEmptyConfirmationCountsTheInvitedRoles) {
  Signer joined = with_email(sid.entry, "sid@fjordline.example", true);
  joined.role = "approver";
  Roster after = roster;
  after.push_back(joined);
  const git_oid join = history.commit(base, {{".tarvo-signers.json", roster_json(after)}}, "Add Sid to the trust list\n", &sid);
  const git_oid stray = history.commit(join, {{".tarvo-company.json", settings_json(0)}}, "Lower the policy\n", &apu);
  const TrustedRecords at_stray = history.check(stray, issuer.trusted()).records;
  for (const Person* by : {&apu, &sid, &ann}) {
    const git_oid confirming = history.commit(stray, {}, std::string(kConfirmRolesMessage), by);
    const ChainVerdict verdict = history.check(confirming, issuer.trusted());
    ASSERT_TRUE(verdict.usable());
    EXPECT_FALSE(verdict.is_refused(history.hex(confirming))) << by->entry.name;
    EXPECT_EQ(trusted_roster(history.repo(), verdict.records).value().back().role, by == &ann ? "approver" : "reader")
        << by->entry.name;
    // The refused policy change stays refused, and the trusted settings are the earlier ones.
    EXPECT_TRUE(verdict.is_refused(history.hex(stray)));
    TrustedRecords expected = at_stray;
    expected.readers = verdict.records.readers;
    EXPECT_TRUE(verdict.records == expected) << by->entry.name;
  }
}

// A refused commit counts for nothing and harms nothing else: the trusted roster and settings
// keep their value, later genuine commits count, a release stands on the records that held,
// and a signed commit by any valid signer that puts the changes back is accepted.
TEST_F(RosterRule, ARefusedCommitIsContainedAndPutBack) {
  // Rea (reader) makes herself approver and lowers the policy; then a plain-git edit of two files.
  Roster promoted = roster;
  promoted[index_of(rea)].role = "approver";
  const git_oid released = history.commit(
      base, {{"POL-001.md", test::document_text("POL-001", "1.0", "# Policy\n")}}, "Release POL-001 v1.0\n", &apu);
  const git_oid stray = history.commit(
      released, {{".tarvo-signers.json", roster_json(promoted)}, {".tarvo-company.json", settings_json(0)}},
      "Change the trust list\n", &rea);
  const git_oid readme = history.commit(stray, {{"notes.txt", std::string("typo\n")}, {"POL-001.md", std::string("edited\n")}},
                                        "Fix a typo\n", nullptr);
  // Later genuine work still counts: a comment by Rev, a release by Ann on the stray tree.
  const git_oid comment = history.commit(
      readme, {{comment_path("POL-001", "Rev", "Fine."), comment_json("POL-001", "Rev", "Fine.")}}, "Comment on POL-001\n", &rev);
  const git_oid release = history.commit(
      comment, {{"PRO-002.md", test::document_text("PRO-002", "1.0", "# Procedure\n")}}, "Release PRO-002 v1.0\n", &ann);
  // Rea's release with her self-made role does not.
  const git_oid rea_release = history.commit(
      release, {{"PRO-003.md", test::document_text("PRO-003", "1.0", "# Work\n")}}, "Release PRO-003 v1.0\n", &rea);

  const ChainVerdict verdict = history.check(rea_release, issuer.trusted());
  ASSERT_TRUE(verdict.usable());
  ASSERT_EQ(verdict.refused.size(), 3U) << verdict.detail();
  EXPECT_EQ(verdict.refused[0].commit, history.hex(stray));
  EXPECT_EQ(verdict.refused[1].commit, history.hex(readme));
  EXPECT_EQ(verdict.refused[2].commit, history.hex(rea_release));
  EXPECT_FALSE(verdict.is_refused(history.hex(release)));
  EXPECT_EQ(trusted_roster(history.repo(), verdict.records).value(), roster);
  EXPECT_EQ(trusted_company_settings(history.repo(), verdict.records).value().review_policy.required_approver_count, 1U);
  // Ann's release stood on a tree that carried the stray roster and policy: what held is kept.
  const ReleaseRecords* held = verdict.release_records(history.hex(release));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(trusted_roster(history.repo(), held->records).value(), roster);
  EXPECT_EQ(trusted_company_settings(history.repo(), held->records).value().review_policy.required_approver_count, 1U);
  std::vector<std::string> displaced;
  for (const DisplacedPath& path : verdict.displaced) displaced.push_back(path.path);
  EXPECT_EQ(displaced, (std::vector<std::string>{"POL-001.md", "PRO-003.md", "notes.txt"})) << "in path order";

  // Rev (a reviewer, no admin) puts it all back with one signed commit: it counts.
  const auto restored = write_restoring_commit(history.repo(), rea_release, verdict, "Rev", rev.key);
  ASSERT_TRUE(restored && *restored) << (restored ? "" : restored.error().detail);
  const ChainVerdict after = history.check(**restored, issuer.trusted());
  EXPECT_EQ(after.refused.size(), 3U);
  EXPECT_FALSE(after.is_refused(history.hex(**restored))) << after.detail();
  EXPECT_TRUE(after.displaced.empty());
  EXPECT_FALSE(write_restoring_commit(history.repo(), **restored, after, "Rev", rev.key).value()) << "nothing left";
  const auto file = [&](const git_oid& at, const std::string& path) -> std::optional<std::string> {
    git_commit* raw = nullptr;
    EXPECT_EQ(git_commit_lookup(&raw, history.repo(), &at), 0);
    git_ptr<git_commit> commit(raw);
    return read_tree_file(history.repo(), *git_commit_tree_id(commit.get()), path);
  };
  EXPECT_EQ(file(**restored, ".tarvo-signers.json"), roster_json(roster));
  EXPECT_EQ(file(**restored, "POL-001.md"), test::document_text("POL-001", "1.0", "# Policy\n"));
  EXPECT_FALSE(file(**restored, "notes.txt"));
  EXPECT_FALSE(file(**restored, "PRO-003.md"));
  EXPECT_TRUE(file(**restored, "PRO-002.md"));
  EXPECT_TRUE(file(**restored, comment_path("POL-001", "Rev", "Fine.")));

  // A "restore" that puts back something else is no restore: by a reviewer it is refused.
  const git_oid fake = history.commit(rea_release, {{"notes.txt", std::nullopt}, {"POL-001.md", std::string("other\n")}},
                                      "Put back refused changes\n", &rev);
  EXPECT_TRUE(history.check(fake, issuer.trusted()).is_refused(history.hex(fake)));

  // An admin may instead take the stray roster over by signing it.
  const git_oid taken = history.commit(rea_release, {{".tarvo-signers.json", roster_json(promoted) + "\n"}},
                                       "Change the trust list\n", &ann);
  const ChainVerdict taken_verdict = history.check(taken, issuer.trusted());
  EXPECT_FALSE(taken_verdict.is_refused(history.hex(taken)));
  EXPECT_EQ(trusted_roster(history.repo(), taken_verdict.records).value(), promoted);

  // Or take over all the admin-only files at once with an empty signed commit; by anyone else
  // that commit takes nothing over.
  for (const Person* by : {&ann, &rev}) {
    const git_oid accept = history.commit(rea_release, {}, std::string(kAcceptMessage), by);
    const ChainVerdict accepted = history.check(accept, issuer.trusted());
    const bool admin = by == &ann;
    EXPECT_FALSE(accepted.is_refused(history.hex(accept)));
    EXPECT_EQ(trusted_roster(history.repo(), accepted.records).value(), admin ? promoted : roster);
    EXPECT_EQ(trusted_company_settings(history.repo(), accepted.records).value().review_policy.required_approver_count,
              admin ? 0U : 1U);
    std::vector<std::string> left;
    for (const DisplacedPath& path : accepted.displaced) left.push_back(path.path);
    const std::vector<std::string> expected_left =
        admin ? std::vector<std::string>{"POL-001.md", "PRO-003.md"}
              : std::vector<std::string>{"POL-001.md", "PRO-003.md", "notes.txt"};
    EXPECT_EQ(left, expected_left)
        << "documents change only by a release";
  }
}

// The stored verdict gives back everything a check found: refused commits, records, displaced
// paths, release records; a later check from it on a new commit agrees with a check from scratch.
TEST_F(RosterRule, AStoredVerdictCarriesTheContainedState) {
  Roster promoted = roster;
  promoted[index_of(rea)].role = "admin";
  const git_oid stray = history.commit(base, {{".tarvo-signers.json", roster_json(promoted)}, {"notes.txt", std::string("x\n")}},
                                       "Change the trust list\n", &rea);
  const git_oid release = history.commit(
      stray, {{"POL-001.md", test::document_text("POL-001", "1.0", "# Policy\n")}}, "Release POL-001 v1.0\n", &apu);
  const ChainVerdict first = history.check(release, issuer.trusted());
  EXPECT_EQ(history.check(release, issuer.trusted()), first) << "read back from the store";
  const git_oid next = history.commit(release, {{"notes.txt", std::string("y\n")}}, "Notes\n", &ann);
  const ChainVerdict later = history.check(next, issuer.trusted());
  fs::remove_all(history.path() / "tarvo");
  EXPECT_EQ(history.check(next, issuer.trusted()), later);
  EXPECT_EQ(later.refused, first.refused);
  EXPECT_TRUE(later.displaced.empty()) << "the admin's notes take the path over";
  ASSERT_EQ(later.releases.size(), 1U);
  EXPECT_EQ(later.releases.front().commit, history.hex(release));
}

}  // namespace
}  // namespace tarvo::core

namespace tarvo::core {
namespace {

// Every role above reader is an admin's decision that names the key and the role. One row per
// commit on top of a waiting entry (Sid, attested, wrote "approver"; Una, no attestation, wrote
// "approver"): the role each then counts with.
TEST_F(RosterRule, ARoleCountsOnlyWhereAnAdminNamedItsKeyAndRole) {
  Signer sid_entry = with_email(sid.entry, "sid@fjordline.example", true);
  sid_entry.role = "approver";
  const Person una = test::make_person("Una", "approver");
  Roster joined = roster;
  joined.push_back(sid_entry);
  const git_oid sid_join = history.commit(base, {{".tarvo-signers.json", roster_json(joined)}}, "Add Sid\n", &sid);
  joined.push_back(una.entry);
  const git_oid waiting = history.commit(sid_join, {{".tarvo-signers.json", roster_json(joined)}}, "Set up signer Una\n", &una);
  ASSERT_TRUE(history.check(waiting, issuer.trusted()).holds()) << history.check(waiting, issuer.trusted()).detail();
  const std::size_t sid_at = joined.size() - 2, una_at = joined.size() - 1;
  const auto fingerprint = [](const Person& p) { return public_key_fingerprint(*parse_public_key(p.entry.public_key)); };
  const auto with = [&](const std::function<void(Roster&)>& change) {
    Roster after = joined;
    change(after);
    return Files{{".tarvo-signers.json", roster_json(after)}};
  };

  struct Row {
    const char* decision;
    const Person* by;
    Files files;
    std::string message;
    const char* sid_role;
    const char* una_role;
  };
  const std::vector<NamedRole> sid_named = {{fingerprint(sid), "approver"}};
  const std::vector<NamedRole> both_named = {{fingerprint(sid), "approver"}, {fingerprint(una), "approver"}};
  const std::vector<NamedRole> wrong_role = {{fingerprint(sid), "reviewer"}};
  const std::vector<Row> rows = {
      {"a confirmation naming Sid's key and role", &ann, {}, confirmation_message(sid_named), "approver", "reader"},
      {"a confirmation naming both", &ann, {}, confirmation_message(both_named), "approver", "approver"},
      {"a confirmation naming another role than written", &ann, {}, confirmation_message(wrong_role), "reader", "reader"},
      {"a confirmation by an approver", &apu, {}, confirmation_message(both_named), "reader", "reader"},
      {"the nameless confirmation of earlier versions", &ann, {}, std::string(kConfirmRolesMessage), "approver", "reader"},
      {"the nameless accept of earlier versions", &ann, {}, std::string(kAcceptMessage), "approver", "reader"},
      {"an offboarding of Sid with a future end", &ann,
       with([&](Roster& r) { r[sid_at].valid_until = "2030-01-01"; }), "Offboard Sid\n", "reader", "reader"},
      {"an offboarding of someone else", &ann,
       with([&](Roster& r) { r[index_of(apu)].valid_until = "2030-01-01"; }), "Offboard Apu\n", "reader", "reader"},
      {"the admin setting Una's role", &ann, with([&](Roster& r) { r[una_at].role = "reviewer"; }),
       "Set a signer's role to reviewer\n", "reader", "reviewer"},
      {"a roster commit under the nameless confirmation's words", &ann,
       with([&](Roster& r) { r[index_of(rea)].name = "Rhea"; }), std::string(kConfirmRolesMessage), "approver", "reader"},
      {"a confirmation naming Sid with Una written down to reader", &ann,
       with([&](Roster& r) { r[una_at].role = "reader"; }),
       // as the roster commit writes it: with a closing blank line
       confirmation_message(std::vector<NamedRole>{{fingerprint(sid), "approver"}, {fingerprint(una), "reader"}}) + "\n",
       "approver", "reader"},
  };
  for (const Row& row : rows) {
    const git_oid tip = history.commit(waiting, row.files, row.message, row.by);
    const ChainVerdict verdict = history.check(tip, issuer.trusted());
    ASSERT_FALSE(verdict.is_refused(history.hex(tip))) << row.decision << ": " << verdict.detail();
    const Roster trusted = trusted_roster(history.repo(), verdict.records).value();
    EXPECT_EQ(trusted[sid_at].role, row.sid_role) << row.decision;
    EXPECT_EQ(trusted[una_at].role, row.una_role) << row.decision;
  }
}

// A decision made again on another parent decides what it decided: a confirmation naming Sid,
// made again after Mo joined as "approver", leaves Mo waiting.
TEST_F(RosterRule, AConfirmationMadeAgainConfirmsNoOneWhoJoinedMeanwhile) {
  const auto join = [&](const git_oid& parent, Roster& after, const Person& who, bool attested) {
    Signer entry = attested ? with_email(who.entry, who.entry.name + "@fjordline.example", true) : who.entry;
    entry.role = "approver";
    after.push_back(entry);
    return history.commit(parent, {{".tarvo-signers.json", roster_json(after)}}, "Add " + who.entry.name + "\n", &who);
  };
  Roster after = roster;
  const git_oid sid_join = join(base, after, sid, true);
  const std::vector<NamedRole> named = {{public_key_fingerprint(*parse_public_key(sid.entry.public_key)), "approver"}};
  const Person mo = test::make_person("Mo", "approver");
  for (const bool attested : {false, true}) {
    Roster later = after;
    const git_oid mo_join = join(sid_join, later, mo, attested);
    const git_oid again = history.commit(mo_join, {}, confirmation_message(named), &ann);
    const ChainVerdict verdict = history.check(again, issuer.trusted());
    ASSERT_TRUE(verdict.holds()) << verdict.detail();
    const Roster trusted = trusted_roster(history.repo(), verdict.records).value();
    EXPECT_EQ(trusted[trusted.size() - 2].role, "approver");
    EXPECT_EQ(trusted.back().role, "reader") << "attested " << attested;
    const git_oid release = history.commit(
        again, {{"POL-001.md", test::document_text("POL-001", "1.0", "# Policy\n")}}, "Release POL-001 v1.0\n", &mo);
    EXPECT_TRUE(history.check(release, issuer.trusted()).is_refused(history.hex(release)));
  }
}

// An accept names the refused commits it takes over, and takes over only what they changed where
// the tree still holds it: not a roster edit that arrived after the listing, not a document.
TEST_F(RosterRule, AnAcceptTakesOverOnlyTheNamedCommitsChanges) {
  const git_oid readme = history.commit(base, {{"README.txt", std::string("typo\n")}}, "Fix a typo\n", nullptr);
  const git_oid doc = history.commit(readme, {{"POL-001.md", std::string("edited\n")}}, "Edit\n", nullptr);
  Roster raised = roster;
  raised[index_of(rea)].role = "admin";
  const git_oid pulled = history.commit(doc, {{".tarvo-signers.json", roster_json(raised)}}, "Make Rea admin\n", nullptr);
  const std::vector<std::string> listed = {history.hex(readme), history.hex(doc)};
  const git_oid accept = history.commit(pulled, {}, accept_message(listed), &ann);
  const ChainVerdict verdict = history.check(accept, issuer.trusted());
  ASSERT_FALSE(verdict.is_refused(history.hex(accept))) << verdict.detail();
  EXPECT_EQ(trusted_roster(history.repo(), verdict.records).value(), roster) << "the unlisted roster edit stays refused";
  std::vector<std::string> left;
  for (const DisplacedPath& path : verdict.displaced) left.push_back(path.path);
  EXPECT_EQ(left, std::vector<std::string>{"POL-001.md"}) << "a document changes only by a release";

  // Naming the roster edit takes it over, its role included; from a non-admin nothing.
  const std::vector<std::string> all = {history.hex(readme), history.hex(doc), history.hex(pulled)};
  for (const Person* by : {&ann, &apu}) {
    const git_oid taken = history.commit(pulled, {}, accept_message(all), by);
    const Roster trusted = trusted_roster(history.repo(), history.check(taken, issuer.trusted()).records).value();
    EXPECT_EQ(trusted[index_of(rea)].role, by == &ann ? "admin" : "reader") << by->entry.name;
  }
  // A commit outside this history is no refused commit of it.
  History other;
  const git_oid foreign = other.commit(other.root(), {{"x", std::string("y")}}, "x\n", nullptr);
  const git_oid odd = history.commit(pulled, {}, accept_message(std::vector<std::string>{history.hex(foreign)}), &ann);
  EXPECT_TRUE(history.check(odd, issuer.trusted()).is_refused(history.hex(odd)));
}

// A person's further device joins under the name and attested e-mail of that person's current
// entry and counts with its role; not under an ended entry, not without the attestation.
TEST_F(RosterRule, APersonsFurtherDeviceCountsWithThatPersonsRole) {
  Roster attested_roster = roster;
  attested_roster[index_of(apu)] = with_email(apu.entry, "apu@fjordline.example", true);
  const git_oid start = history.commit(base, {{".tarvo-signers.json", roster_json(attested_roster)}}, "Attach\n", &apu);
  ASSERT_TRUE(history.check(start, issuer.trusted()).holds());
  const Person laptop = test::make_person("Apu", "approver");
  struct Row {
    const char* device;
    std::function<Signer()> entry;
    bool joins;
    const char* counts_as;
  };
  const std::vector<Row> rows = {
      {"same name, attested e-mail, same role", [&] { return with_email(laptop.entry, "apu@fjordline.example", true); },
       true, "approver"},
      {"same name, attested e-mail, a higher role",
       [&] { Signer e = with_email(laptop.entry, "apu@fjordline.example", true); e.role = "admin"; return e; }, false, ""},
      {"same name, attested e-mail, a lower role",
       [&] { Signer e = with_email(laptop.entry, "apu@fjordline.example", true); e.role = "author"; return e; }, true,
       "reader"},
      {"same name, no attestation", [&] { return laptop.entry; }, false, ""},
      {"same name, another attested e-mail", [&] { return with_email(laptop.entry, "other@fjordline.example", true); },
       false, ""},
  };
  for (const Row& row : rows) {
    Roster after = attested_roster;
    after.push_back(row.entry());
    const git_oid tip = history.commit(start, {{".tarvo-signers.json", roster_json(after)}}, "Add Apu\n", &laptop);
    const ChainVerdict verdict = history.check(tip, issuer.trusted());
    EXPECT_EQ(!verdict.is_refused(history.hex(tip)), row.joins) << row.device << ": " << verdict.detail();
    if (row.joins) {
      EXPECT_EQ(trusted_roster(history.repo(), verdict.records).value().back().role, row.counts_as) << row.device;
    }
  }
  // Ended: the person must be re-admitted by an admin.
  Roster ended = attested_roster;
  ended[index_of(apu)].valid_until = "2001-01-01";
  const git_oid offboarded = history.commit(start, {{".tarvo-signers.json", roster_json(ended)}}, "Offboard Apu\n", &ann);
  Roster after = ended;
  after.push_back(with_email(laptop.entry, "apu@fjordline.example", true));
  const git_oid back = history.commit(offboarded, {{".tarvo-signers.json", roster_json(after)}}, "Add Apu\n", &laptop);
  EXPECT_TRUE(history.check(back, issuer.trusted()).is_refused(history.hex(back)));
}

// One person's devices share the role an admin gives the person. A roster change made on a copy
// that did not hold Apu's laptop yet (the sync makes it again on top of the main that does)
// gives the laptop no role of its own: it waits, counting as reader, until an admin names it.
// One row per admin commit on top of Apu (approver) and his laptop (joined as approver).
TEST_F(RosterRule, ARoleGivenToOneOfAPersonsDevicesLeavesTheOthersWaiting) {
  Roster two = roster;
  two[index_of(apu)] = with_email(apu.entry, "apu@fjordline.example", true);
  const git_oid attached = history.commit(base, {{".tarvo-signers.json", roster_json(two)}}, "Attach\n", &apu);
  const Person laptop = test::make_person("Apu", "approver");
  two.push_back(with_email(laptop.entry, "APU@fjordline.example", true));
  const git_oid joined = history.commit(attached, {{".tarvo-signers.json", roster_json(two)}}, "Add Apu\n", &laptop);
  ASSERT_TRUE(history.check(joined, issuer.trusted()).holds()) << history.check(joined, issuer.trusted()).detail();
  const std::size_t first = index_of(apu), second = two.size() - 1;
  const auto fingerprint = [](const Person& p) { return public_key_fingerprint(*parse_public_key(p.entry.public_key)); };
  const auto with = [&](const std::function<void(Roster&)>& change) {
    Roster after = two;
    change(after);
    return after;
  };
  struct Row {
    const char* decision;
    Roster after;
    std::string message;
    const char* first_role;
    const char* laptop_role;
  };
  const std::vector<Row> rows = {
      {"her change gives the first device reviewer and leaves the laptop", with([&](Roster& r) { r[first].role = "reviewer"; }),
       "Set a signer's role to reviewer\n", "reviewer", "reader"},
      {"her change raises the first device to admin", with([&](Roster& r) { r[first].role = "admin"; }),
       "Set a signer's role to admin\n", "admin", "approver"},
      {"her change gives the laptop author and leaves the first", with([&](Roster& r) { r[second].role = "author"; }),
       "Set a signer's role to author\n", "reader", "author"},
      {"her change gives both reviewer", with([&](Roster& r) { r[first].role = r[second].role = "reviewer"; }),
       "Set a signer's role to reviewer\n", "reviewer", "reviewer"},
      {"her change of someone else's role", with([&](Roster& r) { r[index_of(rev)].role = "author"; }),
       "Set a signer's role to author\n", "approver", "approver"},
      {"an offboarding of the first device", with([&](Roster& r) { r[first].valid_until = "2030-01-01"; }),
       "Offboard Apu\n", "approver", "approver"},
  };
  for (const Row& row : rows) {
    const git_oid tip = history.commit(joined, {{".tarvo-signers.json", roster_json(row.after)}}, row.message, &ann);
    const ChainVerdict verdict = history.check(tip, issuer.trusted());
    ASSERT_FALSE(verdict.is_refused(history.hex(tip))) << row.decision << ": " << verdict.detail();
    const Roster trusted = trusted_roster(history.repo(), verdict.records).value();
    EXPECT_EQ(trusted[first].role, row.first_role) << row.decision;
    EXPECT_EQ(trusted[second].role, row.laptop_role) << row.decision;
  }

  // Left waiting, the laptop signs no release; the admin's confirmation that names it with the
  // person's role makes it count.
  const Roster lowered = rows.front().after;
  const git_oid apart = history.commit(joined, {{".tarvo-signers.json", roster_json(lowered)}},
                                       "Set a signer's role to reviewer\n", &ann);
  const git_oid release = history.commit(
      apart, {{"POL-001.md", test::document_text("POL-001", "1.0", "# Policy\n")}}, "Release POL-001 v1.0\n", &laptop);
  EXPECT_TRUE(history.check(release, issuer.trusted()).is_refused(history.hex(release)));
  Roster confirmed = lowered;
  confirmed[second].role = "reviewer";
  const git_oid named = history.commit(
      apart, {{".tarvo-signers.json", roster_json(confirmed)}},
      confirmation_message(std::vector<NamedRole>{{fingerprint(laptop), "reviewer"}}), &ann);
  const ChainVerdict verdict = history.check(named, issuer.trusted());
  ASSERT_TRUE(verdict.holds()) << verdict.detail();
  EXPECT_EQ(trusted_roster(history.repo(), verdict.records).value()[second].role, "reviewer");
}

}  // namespace
}  // namespace tarvo::core
