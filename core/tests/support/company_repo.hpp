#pragma once
// Helpers for the company and repository-creation tests: the git command as the judge of what
// the core committed.

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::test {

// `git -C <repo> args...`; fails the test when git fails. Output as git printed it.
std::string git_in(const std::filesystem::path& repo, const std::vector<std::string>& args);

// The subjects of the commits reachable from `rev`, oldest first.
std::vector<std::string> commit_subjects(const std::filesystem::path& repo, const std::string& rev = "HEAD");

// Author name and e-mail of `rev`, as "Name <email>".
std::string commit_author(const std::filesystem::path& repo, const std::string& rev = "HEAD");

// An allowed-signers file in `dir` with one line per entry of the repository's working-folder
// `.tarvo-signers.json`, each for the namespace "git".
std::filesystem::path allowed_signers_from_roster(const std::filesystem::path& repo, const std::filesystem::path& dir);

// `git verify-commit` of `rev` with SSH signatures and the given allowed-signers file.
bool git_verify_commit(const std::filesystem::path& repo, const std::string& rev,
                       const std::filesystem::path& allowed_signers);

}  // namespace tarvo::test
