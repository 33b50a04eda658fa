#include "support/company_repo.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_env.hpp"

namespace tarvo::test {

std::string git_in(const std::filesystem::path& repo, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git", "-C", repo.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run(argv);
  EXPECT_EQ(r.exit_code, 0) << "git failed: " << r.err;
  return r.out;
}

std::vector<std::string> commit_subjects(const std::filesystem::path& repo, const std::string& rev) {
  const std::string out = git_in(repo, {"log", "--reverse", "--format=%s", rev});
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string commit_author(const std::filesystem::path& repo, const std::string& rev) {
  std::string out = git_in(repo, {"log", "-1", "--format=%an <%ae>", rev});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::filesystem::path allowed_signers_from_roster(const std::filesystem::path& repo, const std::filesystem::path& dir) {
  const auto roster = nlohmann::json::parse(read_file(repo / ".tarvo-signers.json"));
  std::string lines;
  int n = 0;
  for (const auto& entry : roster) {
    lines += "signer" + std::to_string(++n) + "@tarvo namespaces=\"git\" " + entry.at("public_key").get<std::string>() +
             "\n";
  }
  const auto path = dir / "allowed_signers";
  write_file(path, lines);
  return path;
}

bool git_verify_commit(const std::filesystem::path& repo, const std::string& rev,
                       const std::filesystem::path& allowed_signers) {
  auto r = run({"git", "-C", repo.string(), "-c", "gpg.format=ssh", "-c",
                "gpg.ssh.allowedSignersFile=" + allowed_signers.string(), "verify-commit", rev});
  return r.exit_code == 0;
}

}  // namespace tarvo::test
