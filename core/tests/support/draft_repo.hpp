#pragma once
// A repository for the draft lifecycle tests: made with the git command (one commit on main),
// with a device keyring over an in-memory credential store and git's own check of the commits
// that the device signs.

#include <filesystem>
#include <string>
#include <vector>

#include "base/credential_store.hpp"
#include "trust/signing/device_key.hpp"
#include "support/test_env.hpp"

namespace tarvo::test {

class DraftRepo : public GitRepo {
 public:
  DraftRepo();

  core::DeviceKeyring& keyring() { return keyring_; }
  // `git` with the output's final line feeds and spaces cut off.
  std::string git_text(const std::vector<std::string>& args) const;
  // `git verify-commit` of a revision against this device's key: exit code 0 when it holds.
  CommandResult verify_commit(const std::string& rev) const;
  // Writes a file and commits it on main without leaving the current branch's position.
  void commit_on_main(const std::string& name, const std::string& bytes);

 private:
  core::MemoryCredentialStore store_;
  core::DeviceKeyring keyring_{store_};
  TempDir keys_;
  std::filesystem::path allowed_signers_;
};

}  // namespace tarvo::test
