#pragma once
// Checks the team tests share: an answer that must be ok, and a repository git finds sound.

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_env.hpp"

namespace tarvo::test {

// The answer's value; a failure (and null) when the command did not answer ok.
inline nlohmann::json ok_of(const nlohmann::json& answer) {
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.contains("ok") ? answer["ok"] : nlohmann::json();
}

inline void expect_fsck(const std::filesystem::path& repo) {
  const CommandResult checked = run({"git", "-C", repo.string(), "fsck", "--strict"});
  EXPECT_EQ(checked.exit_code, 0) << repo << "\n" << checked.out << checked.err;
}

}  // namespace tarvo::test
