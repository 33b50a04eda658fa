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
using test::requests_to;

bool on_path(const std::string& program) { return test::run({"sh", "-c", "command -v " + program}).exit_code == 0; }

// A session bus of this test alone (so no other test's keyring entries can meet these) with
// an unlocked keyring in a fresh folder. The keyring daemon leaves with its bus.
class PrivateSecretService {
 public:
  PrivateSecretService() {
    if (!on_path("dbus-daemon") || !on_path("gnome-keyring-daemon") || !on_path("secret-tool")) return;
    bus_ = std::make_unique<test::BackgroundProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    if (bus_->first_line().empty()) return;
    if (const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = before;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->first_line().c_str(), 1);
    test::write_file(dir_ / "password", "tarvo-test");
    const auto started = test::run({"sh", "-c",
                                    "XDG_DATA_HOME=\"$1\" gnome-keyring-daemon --unlock --components=secrets "
                                    "<\"$1/password\" >/dev/null 2>&1",
                                    "sh", dir_.path().string()});
    ready_ = started.exit_code == 0;
  }
  ~PrivateSecretService() {
    bus_.reset();
    if (saved_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  bool ready() const { return ready_; }

  // The secret stored under the program's service and `account`, as secret-tool reads it.
  std::optional<std::string> lookup(std::string_view account) const {
    auto found = test::run({"secret-tool", "lookup", "service", std::string(core::kCredentialService), "account",
                            std::string(account)});
    if (found.exit_code != 0 || found.out.empty()) return std::nullopt;
    return found.out;
  }

 private:
  test::TempDir dir_;
  std::unique_ptr<test::BackgroundProcess> bus_;
  std::optional<std::string> saved_;
  bool ready_ = false;
};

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
