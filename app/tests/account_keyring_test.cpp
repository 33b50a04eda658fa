// The account session in a real Secret Service: a private session bus with its own unlocked
// gnome-keyring, the testing driver using it as its credential store against the stateful
// account service, and the standard secret-tool reading the entry under the same attributes.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/accounts/session_store.hpp"
#include "support/account_device.hpp"
#include "support/account_service.hpp"
#include "support/private_secret_service.hpp"
#include "support/https_remote.hpp"
#include "support/test_env.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::app {
namespace {

using nlohmann::json;
using test::AccountService;
using test::Device;
using test::kAna;
using test::ok;
using test::PrivateSecretService;
using test::requests_to;

TEST(AccountKeyring, TheSessionIsKeptInTheSecretServiceAndRemovedFromIt) {
  PrivateSecretService keyring;
  if (!keyring.ready()) GTEST_SKIP() << "needs dbus-daemon, gnome-keyring-daemon and secret-tool";
  AccountService service;
  service.control("account", {{"email", kAna}, {"name", "Ana Admin"}, {"companyName", "Northwind Tools"}});
  Device::Options options;
  options.secret_service = true;
  Device device(service, options);
  EXPECT_FALSE(keyring.lookup(core::kAccountSessionAccount));

  ASSERT_TRUE(device.sign_in(kAna).contains("ok"));
  const auto stored = keyring.lookup(core::kAccountSessionAccount);
  ASSERT_TRUE(stored);
  const json session = json::parse(*stored, nullptr, false);
  ASSERT_TRUE(session.is_object()) << "the entry is not a JSON record";
  EXPECT_EQ(session.value("email", ""), kAna);
  EXPECT_FALSE(session.value("token", "").empty());

  // A new process of the same device reads the session from the keyring.
  device.restart();
  EXPECT_EQ(device.call("accounts_status", json::object())["ok"]["signed_in"], true);
  EXPECT_EQ(requests_to(service, "/v1/me").back()["bearer"], "session");

  // An expired session is removed from the keyring, not only ignored.
  service.control("expire-sessions", {{"email", kAna}});
  EXPECT_EQ(device.call("accounts_status", json::object())["ok"]["signed_in"], false);
  EXPECT_FALSE(keyring.lookup(core::kAccountSessionAccount));

  // Signing out removes it as well; the device key stays.
  ASSERT_TRUE(device.sign_in(kAna).contains("ok"));
  ASSERT_TRUE(keyring.lookup(core::kAccountSessionAccount));
  device.restart();
  EXPECT_EQ(device.call("account_sign_out", json::object()), ok(nullptr));
  EXPECT_FALSE(keyring.lookup(core::kAccountSessionAccount));
  device.restart();
  EXPECT_EQ(device.call("accounts_status", json::object())["ok"]["signed_in"], false);
  EXPECT_EQ(device.call("my_identity", json::object())["ok"]["name"], "Ana Admin");
}

}  // namespace
}  // namespace tarvo::app
