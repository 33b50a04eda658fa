#include "base/credential_store.hpp"
#include "base/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_env.hpp"

using namespace tarvo::core;

namespace {

// The same contract holds for every store: a missing entry is distinguishable from a failure.
void exercise_contract(CredentialStore& store, const std::string& service) {
  auto missing = store.read(service, "absent");
  ASSERT_TRUE(missing.has_value()) << missing.error().detail;
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(store.write(service, "acct", "first secret"));
  ASSERT_TRUE(store.write(service, "acct", "second secret \xC3\xA9\n"));  // replaces, keeps bytes
  auto read = store.read(service, "acct");
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ(**read, "second secret \xC3\xA9\n");

  // Entries are kept apart by service and by account.
  auto other = store.read(service + ".other", "acct");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_value());

  ASSERT_TRUE(store.remove(service, "acct"));
  auto gone = store.read(service, "acct");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
  EXPECT_TRUE(store.remove(service, "acct")) << "deleting a missing entry succeeds";
}

}  // namespace

TEST(MemoryCredentialStore, ContractAndFailures) {
  MemoryCredentialStore store;
  exercise_contract(store, "com.kelbrin.tarvo.test");
  store.set_failing(true);
  auto r = store.read("s", "a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, CoreErrorCode::key_storage_failed);
  EXPECT_FALSE(store.write("s", "a", "x"));
  EXPECT_FALSE(store.remove("s", "a"));
}

// Runs against a real Secret Service (gnome-keyring-daemon on a private session bus,
// which scripts/test provides). Without a session bus there is nothing to test against.
TEST(SecretServiceStore, ContractAgainstRealKeyring) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "no D-Bus session bus: run under scripts/test (dbus-run-session + gnome-keyring-daemon)";
  auto store = make_secret_service_store();
  const std::string service = "com.kelbrin.tarvo.test." + std::to_string(::getpid()) + "." +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name();
  exercise_contract(*store, service);

  // The entry is visible to the standard tool under the same attributes.
  ASSERT_TRUE(store->write(service, "tool-check", "visible"));
  auto tool = tarvo::test::run({"secret-tool", "lookup", "service", service, "account", "tool-check"});
  if (tool.exit_code != 127) {
    EXPECT_EQ(tool.out, "visible");
  }
  ASSERT_TRUE(store->remove(service, "tool-check"));
}

// A library loaded when first needed: a failure names the library and the reason, and the first
// failure is the one reported.
TEST(SharedLibrary, BindsFunctionsAndNamesWhatIsMissing) {
  SharedLibrary math("libm.so.6");
  double (*cosine)(double) = nullptr;
  ASSERT_TRUE(math.bind(cosine, "cos")) << math.error();
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_TRUE(math.ok());

  void (*missing)() = nullptr;
  EXPECT_FALSE(math.bind(missing, "tarvo_no_such_function"));
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(math.error(), "the library libm.so.6 has no function tarvo_no_such_function");
  EXPECT_FALSE(math.bind(cosine, "cos")) << "a later bind must not hide the first failure";
  EXPECT_EQ(cosine, nullptr);
  EXPECT_EQ(math.error(), "the library libm.so.6 has no function tarvo_no_such_function");

  SharedLibrary absent("libtarvo-absent.so.9");
  EXPECT_FALSE(absent.ok());
  EXPECT_FALSE(absent.bind(cosine, "cos"));
  EXPECT_TRUE(absent.error().starts_with("the library libtarvo-absent.so.9 could not be loaded: ")) << absent.error();
}
