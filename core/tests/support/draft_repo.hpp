#pragma once
// A repository for the draft lifecycle tests: made with the git command (one commit on main),
// with a device keyring over an in-memory credential store and git's own check of the commits
// that the device signs. A fixed start of the repository builder (support/test_repo.hpp).

#include <string>
#include <vector>

#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::test {

class DraftRepo : public GitRepo {
 public:
  DraftRepo();

  core::DeviceKeyring& keyring() { return builder().keyring(); }
  // `git` with the output's final line feeds and spaces cut off.
  std::string git_text(const std::vector<std::string>& args) const { return builder().git_text(args); }
  // `git verify-commit` of a revision against this device's key: exit code 0 when it holds.
  CommandResult verify_commit(const std::string& rev) const { return builder().verify_commit_by_device(rev); }
  // Writes a file and commits it on main without leaving the current branch's position.
  void commit_on_main(const std::string& name, const std::string& bytes) { builder().commit_on_main(name, bytes); }
};

}  // namespace tarvo::test
