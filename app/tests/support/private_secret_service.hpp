#pragma once
// A Secret Service of one test alone: a private session bus with its own unlocked
// gnome-keyring in a fresh folder, so that devices of the test keep their secrets across
// processes (a restart, a kill) and no other test's entries can meet theirs.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_env.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::test {

inline bool on_path(const std::string& program) { return run({"sh", "-c", "command -v " + program}).exit_code == 0; }

// A session bus of this test alone (so no other test's keyring entries can meet these) with
// an unlocked keyring in a fresh folder. The keyring daemon leaves with its bus.
class PrivateSecretService {
 public:
  PrivateSecretService() {
    if (!on_path("dbus-daemon") || !on_path("gnome-keyring-daemon") || !on_path("secret-tool")) return;
    bus_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    if (bus_->first_line().empty()) return;
    if (const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = before;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->first_line().c_str(), 1);
    write_file(dir_ / "password", "tarvo-test");
    const auto started = run({"sh", "-c",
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
    auto found = run({"secret-tool", "lookup", "service", std::string(core::kCredentialService), "account",
                            std::string(account)});
    if (found.exit_code != 0 || found.out.empty()) return std::nullopt;
    return found.out;
  }

 private:
  TempDir dir_;
  std::unique_ptr<BackgroundProcess> bus_;
  std::optional<std::string> saved_;
  bool ready_ = false;
};

}  // namespace tarvo::test
