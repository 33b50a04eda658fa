// The signed chain of main: the rule for one commit as a table of change × signer, the
// team-comment merge, the first roster, the anchor, and the verdicts kept in the git folder.
// Histories are real commits; git's own fsck and verify-commit agree with what is built here.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "content/comment/comment.hpp"
#include "git/commits.hpp"
#include "git/git_ptr.hpp"
#include "git/tree_entries.hpp"
#include "trust/chain/chain.hpp"
#include "trust/chain/chain_rule.hpp"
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
      {"signer added", "a",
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
      {"join with an attestation", "as",
       [&](const Person& by) {
         auto changed = roster;
         changed.push_back(attested(by, "author"));
         return std::pair{Files{{".tarvo-signers.json", roster_json(changed)}}, std::string("Add Sid to the trust list\n")};
       }},
      {"join as admin", "a",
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
        EXPECT_EQ(verdict.broken->commit, history.hex(tip)) << change.name;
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
  EXPECT_EQ(history.check(tip, issuer.trusted()).broken->reason, "a new signer without a valid attestation");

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
  EXPECT_EQ(verdict.broken->commit, history.hex(forged));
  EXPECT_EQ(verdict.broken->reason, "the commit is not signed");

  // A merge whose own line changed more than comments.
  const git_oid released_locally = history.commit(
      base, {{"POL-001.md", test::document_text("POL-001", "1.2", "# Local\n")}}, "Release POL-001 v1.2\n", &ann);
  const git_oid wide = history.commit(released_locally, merged_files, "Merge team comments\n", &ann, remote);
  EXPECT_EQ(history.check(wide, issuer.trusted()).broken->reason, "a merge of a line that changed more than comments");
}

TEST(ChainFirstRoster, OnlyItsOwnSignerSetsUpTheFirstRoster) {
  History history;
  const Person ann = test::make_person("Ann", "admin");
  const Person bob = test::make_person("Bob", "author");
  const git_oid by_stranger =
      history.commit(history.root(), {{".tarvo-signers.json", roster_json({ann.entry})}}, "Set up signer Ann\n", &bob);
  EXPECT_EQ(history.check(by_stranger).broken->reason, "the first roster does not hold its own signer");
  const git_oid with_document = history.commit(
      history.root(), {{".tarvo-signers.json", roster_json({ann.entry})}, {"POL-001.md", std::string("x")}}, "Set up\n", &ann);
  EXPECT_FALSE(history.check(with_document).holds());
  const git_oid founded =
      history.commit(history.root(), {{".tarvo-signers.json", roster_json({ann.entry, bob.entry})}}, "Set up signer Ann\n", &ann);
  EXPECT_TRUE(history.check(founded).holds());
  const git_oid unsigned_first =
      history.commit(history.root(), {{".tarvo-signers.json", roster_json({ann.entry})}}, "Set up signer Ann\n", nullptr);
  EXPECT_EQ(history.check(unsigned_first).broken->reason, "the commit is not signed");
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
  EXPECT_EQ(broken.broken->commit, history.hex(forged));

  // A stored verdict that was tampered with is no verdict: it is judged again.
  const fs::path verdict_file = store / "chain" / history.hex(forged);
  std::string text = test::read_file(verdict_file);
  text.replace(text.find("broken"), text.find('\n', text.find("broken")) - text.find("broken"), "holds");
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
  EXPECT_EQ(rewritten.broken->reason, "a first commit other than this repository's anchor");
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
    EXPECT_EQ(later.broken->commit, history.hex(first_break)) << length;
    EXPECT_EQ(later.broken->reason, "the commit is not signed");
    fs::remove_all(history.path() / "tarvo");
    EXPECT_EQ(history.check(tip), later) << "the whole history, " << length;
  }
}

}  // namespace
}  // namespace tarvo::core
