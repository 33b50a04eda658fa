#pragma once
// Helpers shared by the core tests: temporary folders, running tools, reading files.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::test {

// A fresh private folder under the system temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct CommandResult {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a program (no shell) with the given arguments in `cwd`, feeding `input` on stdin.
CommandResult run(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
                  const std::string& input = {});

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Python's json.dumps(indent=2, ensure_ascii=False) of the JSON value `text` holds, keys kept
// in order: the reference our two-space writers are compared with.
std::string python_json_pretty(const std::string& text);

// ../shared/testdata when it exists next to the source tree.
std::optional<std::filesystem::path> shared_testdata();

class TestRepo;  // support/test_repo.hpp: the one repository builder

// A git repository in a temporary folder, made with the git command, with a fixed identity:
// the builder's plain start (`TestRepo()`), kept light for the tests that need only git.
class GitRepo {
 public:
  GitRepo();
  ~GitRepo();  // neither copied nor moved: the folder goes with the object
  const std::filesystem::path& path() const;
  // Runs `git -C <repo> args...`; fails the test when git fails.
  std::string git(const std::vector<std::string>& args) const;
  // Writes a file in the working folder and commits it on the current branch.
  void commit_file(const std::string& name, const std::string& bytes, const std::string& message = "add");
  // The builder behind it, for every other step.
  TestRepo& builder() const { return *repo_; }

 private:
  std::unique_ptr<TestRepo> repo_;
};

}  // namespace tarvo::test
