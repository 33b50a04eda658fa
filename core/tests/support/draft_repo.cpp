#include "support/draft_repo.hpp"

#include <gtest/gtest.h>

#include "git/commits.hpp"
#include "support/signing_tools.hpp"

namespace tarvo::test {

DraftRepo::DraftRepo() {
  commit_file("README.md", "# QMS\n", "Initialize");
  auto public_key = keyring_.load_device_public_key();
  EXPECT_TRUE(public_key);
  allowed_signers_ = write_allowed_signers(keys_.path(), std::string(core::kCommitEmail), public_key.value_or(""));
}

std::string DraftRepo::git_text(const std::vector<std::string>& args) const {
  std::string text = git(args);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

CommandResult DraftRepo::verify_commit(const std::string& rev) const {
  return run({"git", "-C", path().string(), "-c", "gpg.format=ssh", "-c",
              "gpg.ssh.allowedSignersFile=" + allowed_signers_.string(), "verify-commit", rev});
}

void DraftRepo::commit_on_main(const std::string& name, const std::string& bytes) {
  const std::string current = git_text({"rev-parse", "--abbrev-ref", "HEAD"});
  if (current != "main") git({"checkout", "-q", "main"});
  commit_file(name, bytes, "add " + name);
  if (current != "main") git({"checkout", "-q", current});
}

}  // namespace tarvo::test
