#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "trust/signing/device_key.hpp"
#include "trust/signing/digest.hpp"
#include "trust/signing/sshsig.hpp"
#include "support/signing_tools.hpp"
#include "support/test_env.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace {

using test::ProbeCredentialStore;

std::optional<std::string> stored_text(ProbeCredentialStore& store) {
  return store.inner.read(kCredentialService, kDeviceKeyAccount).value();
}

TEST(DeviceKey, FirstUseCreatesAndStoresOneKeyLaterUsesComeFromMemory) {
  ProbeCredentialStore store;
  DeviceKeyring keyring(store);

  auto first = keyring.device_signing_key();
  ASSERT_TRUE(first) << first.error().detail;
  EXPECT_EQ(store.reads, 1);
  EXPECT_EQ(store.writes, 1);
  auto text = stored_text(store);
  ASSERT_TRUE(text);
  auto stored = read_openssh_private_key(*text);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->same_private_key(*first));
  EXPECT_EQ(first->comment(), "");

  auto second = keyring.device_signing_key();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->same_private_key(*first));
  EXPECT_EQ(store.reads, 1);
  EXPECT_EQ(store.writes, 1);

  // A second process finds the stored key.
  DeviceKeyring next_process(store);
  auto again = next_process.device_signing_key();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->same_private_key(*first));
  EXPECT_EQ(store.writes, 1);
}

TEST(DeviceKey, ConcurrentFirstUsesCreateExactlyOneKey) {
  ProbeCredentialStore store;
  store.read_delay = std::chrono::milliseconds(20);
  DeviceKeyring keyring(store);

  constexpr int kThreads = 8;
  std::vector<std::optional<DeviceKey>> keys(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto key = keyring.device_signing_key();
      if (key) keys[static_cast<std::size_t>(i)] = *key;
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(store.writes, 1);
  EXPECT_EQ(store.reads, 1);
  for (const auto& key : keys) {
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->same_private_key(*keys[0]));
  }
}

TEST(DeviceKey, UnreadableEntryIsSigningFailedAndNeverOverwritten) {
  const std::string other_armour = "-----BEGIN SSH SIGNATURE-----\nAAAA\n-----END SSH SIGNATURE-----\n";
  const std::string public_key = public_key_text(generate_device_key().public_key());
  for (const std::string& entry : {std::string(), public_key, other_armour}) {
    ProbeCredentialStore store;
    ASSERT_TRUE(store.inner.write(kCredentialService, kDeviceKeyAccount, entry));
    DeviceKeyring keyring(store);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto key = keyring.device_signing_key();
      ASSERT_FALSE(key) << entry;
      EXPECT_EQ(key.error().code, CoreErrorCode::signing_failed);
      auto digest = keyring.device_key_digest();
      ASSERT_FALSE(digest);
      EXPECT_EQ(digest.error().code, CoreErrorCode::signing_failed);
    }
    EXPECT_EQ(store.writes, 0);
    EXPECT_EQ(stored_text(store), entry);
  }
}

TEST(DeviceKey, StoreFailuresAreKeyStorageFailedAndLeaveNothingBehind) {
  ProbeCredentialStore store;
  DeviceKeyring keyring(store);

  store.refuse_reads = true;
  auto refused_read = keyring.device_signing_key();
  ASSERT_FALSE(refused_read);
  EXPECT_EQ(refused_read.error().code, CoreErrorCode::key_storage_failed);
  EXPECT_EQ(store.writes, 0);

  // A secret that is not text.
  store.refuse_reads = false;
  ASSERT_TRUE(store.inner.write(kCredentialService, kDeviceKeyAccount, "\xff\xfe"));
  auto not_text = keyring.device_signing_key();
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().code, CoreErrorCode::key_storage_failed);
  ASSERT_TRUE(store.inner.remove(kCredentialService, kDeviceKeyAccount));

  // A refused write of the new key: nothing cached, the next call tries again.
  store.refuse_writes = true;
  auto refused_write = keyring.device_signing_key();
  ASSERT_FALSE(refused_write);
  EXPECT_EQ(refused_write.error().code, CoreErrorCode::key_storage_failed);
  store.refuse_writes = false;
  const int reads_before = store.reads;
  auto created = keyring.device_signing_key();
  ASSERT_TRUE(created);
  EXPECT_EQ(store.reads, reads_before + 1);
  EXPECT_TRUE(stored_text(store));
}

TEST(DeviceKey, KeyWrittenBySshKeygenIsUsedUnchanged) {
  test::TempDir dir;
  const auto files = test::ssh_keygen_ed25519(dir.path(), "device", "carol@example.com");
  const std::string text = test::read_file(files.private_key);
  ProbeCredentialStore store;
  ASSERT_TRUE(store.inner.write(kCredentialService, kDeviceKeyAccount, text));
  DeviceKeyring keyring(store);

  auto public_text = keyring.load_device_public_key();
  ASSERT_TRUE(public_text);
  std::string expected = test::read_file(files.public_key);
  expected.pop_back();  // the file's line feed
  EXPECT_EQ(*public_text, expected);
  EXPECT_TRUE(public_text->ends_with(" carol@example.com"));
  EXPECT_EQ(keyring.device_key_digest().value(), public_key_digest(expected));
  EXPECT_EQ(store.writes, 0);
  EXPECT_EQ(stored_text(store), text);
}

TEST(DeviceKey, PublicTextAndDigestOfACreatedKey) {
  ProbeCredentialStore store;
  DeviceKeyring keyring(store);
  auto text = keyring.load_device_public_key();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 80u);
  EXPECT_TRUE(text->starts_with("ssh-ed25519 "));
  EXPECT_EQ(split_unicode_whitespace(*text).size(), 2u);
  auto digest = keyring.device_key_digest();
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, sha256_hex(*text));
  EXPECT_EQ(digest->size(), 64u);
}

TEST(DeviceKey, ReplaceSwapsTheKeyOrKeepsTheOldOneWhenTheStoreRefuses) {
  ProbeCredentialStore store;
  DeviceKeyring keyring(store);
  const DeviceKey old_key = keyring.device_signing_key().value();

  store.refuse_writes = true;
  auto refused = keyring.replace_device_key();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, CoreErrorCode::key_storage_failed);
  EXPECT_TRUE(keyring.device_signing_key().value().same_private_key(old_key));
  EXPECT_TRUE(read_openssh_private_key(*stored_text(store)).value().same_private_key(old_key));

  store.refuse_writes = false;
  auto replaced = keyring.replace_device_key();
  ASSERT_TRUE(replaced);
  const int reads = store.reads;
  const DeviceKey new_key = keyring.device_signing_key().value();
  EXPECT_EQ(store.reads, reads);
  EXPECT_FALSE(new_key.same_private_key(old_key));
  EXPECT_EQ(keyring.load_device_public_key().value(), *replaced);
  EXPECT_EQ(public_key_text(new_key.public_key()), *replaced);
  EXPECT_TRUE(read_openssh_private_key(*stored_text(store)).value().same_private_key(new_key));

  // The new key signs; the old one's signatures do not pass for it.
  auto signature = sign_message(new_key, kApprovalNamespace, "payload").value();
  auto read = read_signature(signature);
  ASSERT_TRUE(read);
  EXPECT_TRUE(verify_signature(new_key.public_key(), kApprovalNamespace, "payload", *read));
  EXPECT_FALSE(verify_signature(old_key.public_key(), kApprovalNamespace, "payload", *read));
}

TEST(DeviceKey, ReplaceAsTheFirstUseOfAProcess) {
  ProbeCredentialStore store;
  DeviceKeyring keyring(store);
  auto replaced = keyring.replace_device_key();
  ASSERT_TRUE(replaced);
  EXPECT_EQ(store.reads, 0);
  EXPECT_EQ(keyring.load_device_public_key().value(), *replaced);
  EXPECT_EQ(store.reads, 0);
}

}  // namespace
}  // namespace tarvo::core
