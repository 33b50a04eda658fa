// Repository creation and the roster commits, judged by the git command and OpenSSH.

#include "trust/chain/create_repository.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "trust/chain/company_changes.hpp"
#include "trust/company/company_settings.hpp"
#include "git/commits.hpp"
#include "base/credential_store.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/roster/roster.hpp"
#include "trust/chain/roster_commits.hpp"
#include "support/attestation_fixtures.hpp"
#include "support/company_repo.hpp"
#include "support/signing_tools.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::commit_subjects;
using test::git_in;
using test::TempDir;

// Git's well-known SHA-1 id for a tree without entries. It is the same in every SHA-1 repository,
// so the root commit can be checked against a constant.
constexpr std::string_view kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// Bare names, dot files included, without descending into subfolders. Comparing two listings shows
// entries added, removed or renamed, not changed contents.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// A new repository made by this device as "Ana".
class QmsRepository : public ::testing::Test {
 protected:
  // The members below are initialized before this body runs, so the keyring is ready. The key is
  // read after creation, so it is the one the repository was made with.
  QmsRepository() {
    qms.create_with_core("Acme", "Ana");
    device_key = keyring.load_device_public_key().value();
  }

  std::size_t commits() const { return commit_subjects(repo).size(); }
  // Raw bytes instead of a parsed roster, so a rewrite that changed nothing but formatting would
  // show too.
  std::string roster_bytes() const { return test::read_file(repo / ".tarvo-signers.json"); }
  // The new branch starts at the current commit, so files and history are the same as on main. A
  // refusal after this call therefore comes from the branch name alone.
  void checkout_draft() const { git_in(repo, {"checkout", "-q", "-b", "wip/POL-001"}); }

  // Bo, a second device's key, listed with an e-mail and committed.
  void add_bo(const std::string& role = "reader") {
    // Bo is appended to the roster as read, which keeps Ana at index 0 and puts Bo at index 1. The
    // tests index the roster by that order.
    Roster roster = read_signers_file(test::open_session(repo)).value();
    roster.push_back(Signer{"Bo", role, bo_key, "bo@example.com", {}, {}, {}, {}});
    ASSERT_TRUE(write_signers_file(test::open_session(repo), roster).has_value());
    // The file has to be written before this commit. Ana's device signs it, because the fixture
    // holds no more than Bo's public key.
    ASSERT_TRUE(commit_file(repo, kSignersFileName, "Add Bo", "Ana", keyring.device_signing_key().value()));
  }

  // Declaration order matters: dir, repo and keyring are initialized from qms, so it must stay
  // above them.
  test::TestRepo qms{test::TestRepo::Unmade{}};
  const TempDir& dir = qms.folder();
  fs::path repo = qms.path();
  DeviceKeyring& keyring = qms.keyring();
  // Empty until the constructor body fills it.
  std::string device_key;
  std::string bo_key = test::new_public_key_text();
};

TEST(CreateRepository, NewFolderHoldsThreeCommitsAndTheAdmin) {
  TempDir dir;
  // Two parent folders are missing as well, so creation has to make the whole path.
  const fs::path folder = dir / "missing" / "parents" / "qms";
  MemoryCredentialStore store;
  DeviceKeyring keyring(store);
  // The company name has a space and a tab in front and an ideographic space (U+3000) behind, so
  // trimming must handle more than ASCII blanks. The signer name ends in a plain space that must
  // survive.
  auto view = init_qms_repository(folder, " \tAcme GmbH\u3000", "Ana Example ", keyring);
  ASSERT_TRUE(view.has_value()) << view.error().detail;

  const std::string device_key = keyring.load_device_public_key().value();
  EXPECT_EQ(view->name, "Ana Example ");
  EXPECT_EQ(view->role, "admin");
  EXPECT_EQ(view->public_key, device_key);
  EXPECT_EQ(view->fingerprint, public_key_fingerprint(*parse_public_key(device_key)));

  // Subjects come oldest first, which is why the other tests read the newest one with back().
  EXPECT_EQ(
      commit_subjects(folder, "main"),
      (std::vector<std::string>{"Initialize QMS repository", "Set up signer Ana Example", "Set up company settings"}));
  EXPECT_EQ(git_in(folder, {"symbolic-ref", "HEAD"}), "refs/heads/main\n");
  // Signed messages end with exactly one line feed; the signer name is kept as given.
  EXPECT_TRUE(git_in(folder, {"cat-file", "commit", "main"}).ends_with("-----\n\nSet up company settings\n"));
  // The dashes close the signature block and the blank line ends the commit headers. Matching from
  // there shows that nothing else stands between signature and message.
  EXPECT_TRUE(git_in(folder, {"cat-file", "commit", "main~1"}).ends_with("-----\n\nSet up signer Ana Example \n"));

  // The root: empty tree, no parent, no signature, the product as author, no line feed.
  const std::string root = git_in(folder, {"rev-list", "--max-parents=0", "main"});
  // rev-list ends the id with a line feed. The first 40 characters are the bare SHA-1 id.
  const std::string root_text = git_in(folder, {"cat-file", "commit", root.substr(0, 40)});
  EXPECT_TRUE(root_text.starts_with("tree " + std::string(kEmptyTree) + "\nauthor tarvo <no-reply@tarvo.invalid> "))
      << root_text;
  EXPECT_EQ(root_text.find("parent "), std::string::npos);
  EXPECT_EQ(root_text.find("gpgsig"), std::string::npos);
  EXPECT_NE(root_text.find("\ncommitter tarvo <no-reply@tarvo.invalid> "), std::string::npos);
  EXPECT_TRUE(root_text.ends_with("\n\nInitialize QMS repository")) << root_text;

  // The two signed commits verify against the roster they set up.
  const auto allowed = test::allowed_signers_from_roster(folder, dir.path());
  // The allowed signers are derived from the roster, so a pass means the signing key is one the
  // roster lists.
  EXPECT_TRUE(test::git_verify_commit(folder, "main~1", allowed));
  EXPECT_TRUE(test::git_verify_commit(folder, "main", allowed));
  // The empty format drops the commit header and leaves the changed paths, so an exact match
  // proves that one file was touched.
  EXPECT_EQ(git_in(folder, {"show", "--format=", "--name-only", "main~1"}), ".tarvo-signers.json\n");
  EXPECT_EQ(git_in(folder, {"show", "--format=", "--name-only", "main"}), ".tarvo-company.json\n");
  // Empty output means that HEAD, index and working tree agree and no untracked file was left
  // behind.
  EXPECT_EQ(git_in(folder, {"status", "--porcelain"}), "");
  EXPECT_EQ(git_in(folder, {"fsck", "--strict"}), "");

  // The roster keeps the name as given; the company name is trimmed.
  const Roster roster = read_signers_file(test::open_session(folder)).value();
  ASSERT_EQ(roster.size(), 1u);
  // Name, role and key are set. The other five fields, the e-mail among them, must be empty for a
  // founding admin.
  EXPECT_EQ(roster[0], (Signer{"Ana Example ", "admin", device_key, {}, {}, {}, {}, {}}));
  CompanySettings expected = default_company_settings();
  expected.name = "Acme GmbH";
  // Comparing with the serialized defaults shows that the name is the one setting creation
  // changes.
  EXPECT_EQ(test::read_file(folder / ".tarvo-company.json"), company_settings_json(expected));
  // libgit2 trims the author's name; the roster and the message keep it as given.
  EXPECT_EQ(test::commit_author(folder), "Ana Example <no-reply@tarvo.invalid>");
}

TEST(CreateRepository, AnExistingEmptyFolderIsAccepted) {
  TempDir dir;
  MemoryCredentialStore store;
  DeviceKeyring keyring(store);
  ASSERT_TRUE(init_qms_repository(dir.path(), "Acme", "Ana", keyring).has_value());
  EXPECT_EQ(commit_subjects(dir.path()).size(), 3u);
}

TEST(CreateRepository, AnythingButAnEmptyFolderIsRefusedUntouched) {
  TempDir dir;
  MemoryCredentialStore store;
  DeviceKeyring keyring(store);

  const fs::path hidden = dir / "hidden";
  fs::create_directory(hidden);
  // An empty dot file is enough to make the folder count as occupied.
  test::write_file(hidden / ".keep", "");
  const fs::path with_git = dir / "with_git";
  // This .git is an empty directory, not a working repository, and it still blocks creation.
  fs::create_directories(with_git / ".git");
  const fs::path file = dir / "file";
  test::write_file(file, "x");

  for (const fs::path& path : {hidden, with_git}) {
    const auto before = listing(path);
    EXPECT_EQ(init_qms_repository(path, "Acme", "Ana", keyring).error().code, CoreErrorCode::folder_not_empty) << path;
    EXPECT_EQ(listing(path), before);
  }
  // A path to a plain file gives the same error code as an occupied folder.
  EXPECT_EQ(init_qms_repository(file, "Acme", "Ana", keyring).error().code, CoreErrorCode::folder_not_empty);
  EXPECT_EQ(test::read_file(file), "x");

  // A second creation in a folder that was made fails the same way.
  const fs::path made = dir / "made";
  ASSERT_TRUE(init_qms_repository(made, "Acme", "Ana", keyring).has_value());
  EXPECT_EQ(init_qms_repository(made, "Acme", "Ana", keyring).error().code, CoreErrorCode::folder_not_empty);
  EXPECT_EQ(commit_subjects(made).size(), 3u);
}

TEST(CreateRepository, AKeyStoreFailureCreatesNothing) {
  TempDir dir;
  test::ProbeCredentialStore store;
  store.refuse_reads = true;
  DeviceKeyring keyring(store);
  EXPECT_EQ(init_qms_repository(dir / "qms", "Acme", "Ana", keyring).error().code, CoreErrorCode::key_storage_failed);
  // A key failure must not leave even the target folder behind.
  EXPECT_FALSE(fs::exists(dir / "qms"));
}

TEST_F(QmsRepository, SetupIdentityEnrolsAReaderAndLeavesAListedDeviceAlone) {
  MemoryCredentialStore other_store;
  // A separate store gives this keyring a key of its own, which the roster does not list yet.
  DeviceKeyring other(other_store);
  auto bo = setup_signer_identity(test::open_session(repo), "Bo", other);
  ASSERT_TRUE(bo.has_value()) << bo.error().detail;
  EXPECT_EQ(bo->role, "reader");
  EXPECT_EQ(commit_subjects(repo).back(), "Set up signer Bo");
  EXPECT_EQ(test::commit_author(repo), "Bo <no-reply@tarvo.invalid>");

  // Already listed: the stored entry, whatever name is given, and no commit; no branch check.
  checkout_draft();
  const std::string roster = roster_bytes();
  const std::size_t before = commits();
  // This is Ana's keyring under another name. The entry is found by the device key, so the name
  // passed in is ignored.
  auto again = setup_signer_identity(test::open_session(repo), "Someone else", keyring);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->name, "Ana");
  EXPECT_EQ(again->role, "admin");
  EXPECT_EQ(roster_bytes(), roster);
  EXPECT_EQ(commits(), before);

  // A new device on a draft branch commits there.
  MemoryCredentialStore third_store;
  DeviceKeyring third(third_store);
  ASSERT_TRUE(setup_signer_identity(test::open_session(repo), "Cy", third).has_value());
  EXPECT_EQ(commit_subjects(repo, "wip/POL-001").back(), "Set up signer Cy");
  // main still ends at Bo, so the enrolment of Cy went to the checked-out branch alone.
  EXPECT_EQ(commit_subjects(repo, "main").back(), "Set up signer Bo");
}

TEST_F(QmsRepository, SignerRoleCommits) {
  add_bo();
  ASSERT_TRUE(commit_signer_role(test::open_session(repo), bo_key, "Chief of Quality", keyring).has_value());
  EXPECT_EQ(commit_subjects(repo).back(), "Set a signer's role to Chief of Quality");
  EXPECT_EQ(test::commit_author(repo), "Ana <no-reply@tarvo.invalid>");
  EXPECT_EQ(read_signers_file(test::open_session(repo)).value()[1].role, "Chief of Quality");
  const auto allowed = test::allowed_signers_from_roster(repo, dir.path());
  EXPECT_TRUE(test::git_verify_commit(repo, "HEAD", allowed));

  // Unlisted and unreadable keys, and the same role again: no commit.
  const std::size_t before = commits();
  // Three cases: a fresh key outside the roster, text that is no key, and Bo's key with the role
  // it already has. The result tells whether an entry was found, not whether it changed, so the
  // third gives true without a commit.
  for (const std::string& key : {test::new_public_key_text(), std::string("not a key"), bo_key}) {
    const auto set = commit_signer_role(test::open_session(repo), key, "Chief of Quality", keyring);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(*set, key == bo_key) << "false: no entry holds the key";
  }
  EXPECT_EQ(commits(), before);

  checkout_draft();
  const std::string roster = roster_bytes();
  // The role differs from the current one, so this would be a real change on main.
  EXPECT_EQ(commit_signer_role(test::open_session(repo), bo_key, "admin", keyring).error().code, CoreErrorCode::not_on_released_branch);
  EXPECT_EQ(roster_bytes(), roster);
}

TEST_F(QmsRepository, OffboardingCommitsOnlyChanges) {
  add_bo();
  const std::size_t before = commits();
  // An e-mail without an entry is not an error: the result is false and nothing is committed.
  EXPECT_FALSE(commit_offboarding(test::open_session(repo), "nobody@example.com", "Nobody", "2025-01-31", false, keyring).value());
  EXPECT_EQ(commits(), before);

  EXPECT_TRUE(commit_offboarding(test::open_session(repo), "BO@example.com", "Bo", "2025-01-31", false, keyring).value());
  EXPECT_EQ(commit_subjects(repo).back(), "Offboard Bo");
  EXPECT_EQ(read_signers_file(test::open_session(repo)).value()[1].valid_until, "2025-01-31");
  // Here the result tells whether the roster changed, unlike commit_signer_role. The same date
  // again gives false, while 2025-02-28 below replaces 2025-01-31 and gives true with a second
  // commit.
  EXPECT_FALSE(commit_offboarding(test::open_session(repo), "bo@example.com", "Bo", "2025-01-31", false, keyring).value());
  EXPECT_EQ(commits(), before + 1);
  EXPECT_TRUE(commit_offboarding(test::open_session(repo), "bo@example.com", "Bo", "2025-02-28", false, keyring).value());
  EXPECT_EQ(commits(), before + 2);

  // With the flag set the date goes into revoked_at instead of valid_until, and the commit subject
  // changes with it.
  EXPECT_TRUE(commit_offboarding(test::open_session(repo), "bo@example.com", "Bo", "2025-02-01", true, keyring).value());
  EXPECT_EQ(commit_subjects(repo).back(), "Revoke Bo's keys from 2025-02-01");
  EXPECT_EQ(read_signers_file(test::open_session(repo)).value()[1].revoked_at, "2025-02-01");
  EXPECT_EQ(test::commit_author(repo), "Ana <no-reply@tarvo.invalid>");

  checkout_draft();
  const std::string roster = roster_bytes();
  EXPECT_EQ(commit_offboarding(test::open_session(repo), "bo@example.com", "Bo", "2025-03-01", false, keyring).error().code,
            CoreErrorCode::not_on_released_branch);
  EXPECT_EQ(roster_bytes(), roster);
}

TEST_F(QmsRepository, AttestationAndTrustedMemberCommits) {
  test::TestIssuer issuer;
  CompanySettings bound = read_company_file(test::open_session(repo)).value();
  bound.accounts = AccountsBinding{"c-1", "https://accounts.example"};
  // The binding to company c-1 must be committed first, because the attestations below are checked
  // against it.
  ASSERT_TRUE(commit_company_settings(test::open_session(repo), bound, "accounts", keyring).has_value());

  const auto mine = issuer.attest(test::claims_json("c-1", "ana@example.com", device_key));
  // Same issuer, e-mail and device key as the accepted attestation. The company id c-2 is the one
  // difference, so it alone causes the refusal.
  EXPECT_EQ(commit_account_attestation(test::open_session(repo), "ana@example.com",
                                       issuer.attest(test::claims_json("c-2", "ana@example.com", device_key)), keyring,
                                       issuer.trusted())
                .error()
                .code,
            CoreErrorCode::attestation_invalid);
  // The mixed-case address is accepted for the lower-case one in the claims, and the entry ends up
  // with the lower-case form.
  EXPECT_TRUE(commit_account_attestation(test::open_session(repo), "Ana@Example.com", mine, keyring, issuer.trusted()).value());
  EXPECT_EQ(commit_subjects(repo).back(), "Attach account identity");
  EXPECT_EQ(read_signers_file(test::open_session(repo)).value()[0].email, "ana@example.com");
  const std::size_t before = commits();
  // Attaching the same attestation again changes nothing, so the result is false and no commit is
  // made.
  EXPECT_FALSE(commit_account_attestation(test::open_session(repo), "ana@example.com", mine, keyring, issuer.trusted()).value());
  EXPECT_EQ(commits(), before);

  // A joining member on a second device: authored by the member's name.
  MemoryCredentialStore bo_store;
  DeviceKeyring bo(bo_store);
  // The key has to exist before the attestation is issued, since the claims name it.
  const std::string bo_device = bo.load_device_public_key().value();
  const auto theirs = issuer.attest(test::claims_json("c-1", "bo@example.com", bo_device));
  EXPECT_TRUE(commit_trusted_member(test::open_session(repo), "Bo", "author", "bo@example.com", theirs, "2025-04-01", bo, issuer.trusted())
                  .value());
  EXPECT_EQ(commit_subjects(repo).back(), "Add Bo to the trust list");
  EXPECT_EQ(test::commit_author(repo), "Bo <no-reply@tarvo.invalid>");
  const Roster roster = read_signers_file(test::open_session(repo)).value();
  ASSERT_EQ(roster.size(), 2u);
  EXPECT_EQ(roster[1].role, "author");
  EXPECT_EQ(roster[1].valid_from, "2025-04-01");

  checkout_draft();
  const std::string bytes = roster_bytes();
  EXPECT_EQ(commit_trusted_member(test::open_session(repo), "Bo", "author", "bo@example.com", theirs, "2025-04-02", bo, issuer.trusted())
                .error()
                .code,
            CoreErrorCode::not_on_released_branch);
  // On main this repeat would return false. On the draft it is an error, so the branch check comes
  // before the test for changes, unlike in setup_signer_identity for a listed device.
  EXPECT_EQ(commit_account_attestation(test::open_session(repo), "ana@example.com", mine, keyring, issuer.trusted()).error().code,
            CoreErrorCode::not_on_released_branch);
  // One comparison covers both refusals above.
  EXPECT_EQ(roster_bytes(), bytes);
}

}  // namespace
}  // namespace tarvo::core
