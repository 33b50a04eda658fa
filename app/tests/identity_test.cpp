// The identity step and the two role rules.

#include "frame/identity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/credential_store.hpp"
#include "frame/device_config.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/roster/roster.hpp"
#include "support/attestation_fixtures.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::app {
namespace {

using test::GitRepo;
using test::TempDir;

// The fixture holds two things that can disagree: the public key claimed in the saved config and
// the key the credential store really holds. Tests set the first with remember_key and get the
// second from the constructor, then ask the identity functions which roster entry, if any, the
// pair proves.
class Identity : public ::testing::Test {
 protected:
  // The store starts empty, so this first load has to yield a new key. The key stays in the store:
  // the keyring test below expects another keyring over the same store to return it. No config is
  // written here, so a test starts without a claimed key.
  Identity() {
    context.config_folder = config_dir.path();
    context.credentials = &store;
    device_key = keyring.load_device_public_key().value();
  }

  // Each call saves a whole new config, so the last key given is the only claim. The assertion
  // leaves only this helper when it fails; the calling test goes on.
  void remember_key(const std::string& key) {
    ASSERT_TRUE(save_config(context.config_folder, AppConfig{.device_public_key = key}).has_value());
  }

  // Commits a roster on main holding the given entries.
  static void commit_roster(const GitRepo& repo, const core::Roster& roster) {
    // The file is written to the work tree first and then committed with plain git, without a
    // signature of the roster's own. That is enough for the first roster of a test repository, but
    // a later plain commit is not accepted as a change, so do not use this to replace a roster.
    ASSERT_TRUE(core::write_signers_file(test::open_session(repo.path()), roster).has_value());
    repo.git({"add", ".tarvo-signers.json"});
    repo.git({"commit", "-q", "-m", "roster"});
  }

  // The order of these members matters: the keyring is built over the store, so the store must be
  // declared first and outlive it. The context points at the same store.
  TempDir config_dir;
  core::MemoryCredentialStore store;
  core::DeviceKeyring keyring{store};
  AppContext context;
  std::string device_key;
};

// The folder outside any repository would give git_failed once a key is stored, as the next test
// shows. Getting no_identity here proves that the missing key is noticed before git is asked.
TEST_F(Identity, NoStoredKeyIsNoIdentityWithoutOpeningTheRepository) {
  TempDir not_a_repo;
  EXPECT_EQ(require_identity(context, not_a_repo.path()).error(), "no_identity");
  GitRepo empty;
  EXPECT_EQ(require_identity(context, empty.path()).error(), "no_identity");
  EXPECT_EQ(require_admin_identity(context, empty.path()).error(), "no_identity");
}

TEST_F(Identity, TheStoredKeyIsLookedUpInTheReleasedRosterOfEachRepository) {
  GitRepo mine;
  GitRepo theirs;
  // The roster entry carries a trailing key comment that the saved key lacks. The lookup must
  // match them all the same, and the answer keeps the roster's text with the comment.
  commit_roster(mine, {core::Signer{"Ana", "admin", device_key + " laptop", {}, {}, {}, {}, {}}});
  commit_roster(theirs, {core::Signer{"Bo", "admin", test::new_public_key_text(), {}, {}, {}, {}, {}}});
  remember_key(device_key);

  auto ana = require_identity(context, mine.path());
  ASSERT_TRUE(ana.has_value()) << ana.error();
  EXPECT_EQ(ana->name, "Ana");
  EXPECT_EQ(ana->public_key, device_key + " laptop");
  EXPECT_EQ(require_identity(context, theirs.path()).error(), "no_identity");

  // Only the released roster counts: an uncommitted entry gives no identity.
  ASSERT_TRUE(core::write_signers_file(test::open_session(theirs.path()), {core::Signer{"Me", "admin", device_key, {}, {}, {}, {}, {}}}));
  EXPECT_EQ(require_identity(context, theirs.path()).error(), "no_identity");

  // A plain-git roster commit on main is refused by the chain and changes no identity.
  test::write_file(mine.path() / ".tarvo-signers.json", "[{]");
  mine.git({"commit", "-q", "-am", "broken"});
  ana = require_identity(context, mine.path());
  ASSERT_TRUE(ana.has_value()) << ana.error();
  EXPECT_EQ(ana->name, "Ana");

  // A broken roster the history starts with and a path outside any repository give the core codes.
  GitRepo broken;
  test::write_file(broken.path() / ".tarvo-signers.json", "[{]");
  broken.git({"add", ".tarvo-signers.json"});
  broken.git({"commit", "-q", "-m", "broken"});
  EXPECT_EQ(require_identity(context, broken.path()).error(), "release_invalid");
  TempDir outside;
  EXPECT_EQ(require_identity(context, outside.path()).error(), "git_failed");
}

TEST_F(Identity, TheClaimedKeyMustBeTheKeyTheDeviceSignsWith) {
  GitRepo repo;
  const std::string admin_key = test::new_public_key_text();
  commit_roster(repo, {core::Signer{"Ana", "admin", admin_key, {}, {}, {}, {}, {}},
                       core::Signer{"Me", "author", device_key, {}, {}, {}, {}, {}}});
  // The first claim is a real admin's key from the roster, the others are malformed and empty. If
  // the claim were looked up without comparing it with the device's own key, editing the config
  // would be enough to become Ana.
  for (const std::string& claimed : {admin_key, std::string("ssh-ed25519 not-a-key"), std::string()}) {
    remember_key(claimed);
    EXPECT_EQ(require_identity(context, repo.path()).error(), "no_identity") << claimed;
    EXPECT_EQ(require_admin_identity(context, repo.path()).error(), "no_identity") << claimed;
  }
  // No signing key at all proves nothing either, not even the right claim.
  core::MemoryCredentialStore empty;
  // Only the credentials pointer of the copy changes. The config folder is shared, so the correct
  // claim saved below is read by both contexts, and the last line shows that it works as soon as
  // the signing key is there.
  AppContext keyless = context;
  keyless.credentials = &empty;
  remember_key(device_key);
  EXPECT_EQ(require_identity(keyless, repo.path()).error(), "no_identity");
  EXPECT_EQ(require_identity(context, repo.path())->name, "Me");
}

// Role names are compared exactly: a capital letter or a trailing space loses both rights. An
// approver may release but not manage, and a role without rights gets a different code from each
// rule.
TEST_F(Identity, RoleRules) {
  struct Case {
    std::string role;
    std::string manage;   // empty: allowed
    std::string release;  // empty: allowed
  } cases[] = {
      {"admin", "", ""},
      {"approver", "cannot_manage", ""},
      {"Admin", "cannot_manage", "cannot_release"},
      {"admin ", "cannot_manage", "cannot_release"},
      {"reviewer", "cannot_manage", "cannot_release"},
      {"author", "cannot_manage", "cannot_release"},
      {"reader", "cannot_manage", "cannot_release"},
  };
  for (const Case& c : cases) {
    core::SignerView signer;
    signer.role = c.role;
    auto manage = require_admin(signer);
    auto release = require_release_right(signer);
    // Success is mapped to an empty string, so one comparison covers both the allowed and the
    // refused rows.
    EXPECT_EQ(manage ? std::string() : manage.error().code, c.manage) << c.role;
    EXPECT_EQ(release ? std::string() : release.error().code, c.release) << c.role;
  }
}

// Finding the entry and judging its rights are separate steps. require_identity still returns a
// revoked entry with its date, so callers that need a right must also apply a role rule;
// require_admin_identity does both and reports key_revoked.
TEST_F(Identity, ARevokedEntryPassesTheIdentityStepButHoldsNoRights) {
  GitRepo repo;
  commit_roster(repo, {core::Signer{"Ana", "admin", device_key, {}, {}, {}, {}, "2025-01-01"}});
  remember_key(device_key);
  auto ana = require_identity(context, repo.path());
  ASSERT_TRUE(ana.has_value());
  EXPECT_EQ(ana->revoked_at, "2025-01-01");
  EXPECT_EQ(require_admin(*ana).error(), "key_revoked");
  EXPECT_EQ(require_release_right(*ana).error(), "key_revoked");
  EXPECT_EQ(require_admin_identity(context, repo.path()).error(), "key_revoked");

  // An ended validity is no revocation.
  ana->revoked_at.reset();
  ana->valid_until = "2025-01-01";
  EXPECT_TRUE(require_admin(*ana).has_value());
}

// Three cases are told apart by the key that comes back: a context with only a store, one with a
// provided keyring over another store, which must win, and one with neither, which fails with
// key_storage_failed.
TEST_F(Identity, TheKeyringIsTheProvidedOneElseOneOverTheStore) {
  auto public_key = [](core::DeviceKeyring& k) -> CommandOutcome { return k.load_device_public_key().value(); };
  EXPECT_EQ(with_device_keyring(context, public_key).value(), device_key);

  core::MemoryCredentialStore other_store;
  core::DeviceKeyring provided(other_store);
  AppContext with_service = context;
  with_service.services.provide<core::DeviceKeyring>(&provided);
  EXPECT_EQ(with_device_keyring(with_service, public_key).value(), provided.load_device_public_key().value());

  AppContext without_store;
  EXPECT_EQ(with_device_keyring(without_store, public_key).error(), "key_storage_failed");
}

// The whole text is compared, so the order of the keys, the escaped quotes in the name and the
// null for each absent date are all part of the contract.
TEST(SignerViewAnswer, EveryKeyInOrder) {
  core::SignerView view{"Ana \"A\"",        "admin",           "SHA256:x",
                        "ssh-ed25519 AAAA", "ana@example.com", core::IdentityAssurance::domain_verified,
                        "2024-01-01",       std::nullopt,      std::nullopt,
                        "approver"};
  EXPECT_EQ(to_json(view),
            "{\"name\":\"Ana \\\"A\\\"\",\"role\":\"admin\",\"fingerprint\":\"SHA256:x\",\"public_key\":\"ssh-ed25519 "
            "AAAA\",\"email\":\"ana@example.com\",\"assurance\":\"domain_verified\",\"valid_from\":\"2024-01-01\","
            "\"valid_until\":null,\"revoked_at\":null,\"waiting_role\":\"approver\"}");
}

}  // namespace
}  // namespace tarvo::app
