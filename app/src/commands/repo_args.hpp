#pragma once
// Argument declarations that several commands share: none at all, and the repository alone.

#include <string>
#include <tuple>

#include "frame/dispatcher.hpp"

namespace tarvo::app {

struct NoArgs {
  static constexpr auto fields = std::tuple{};
};

struct RepoArgs {
  std::string repo_path;
  static constexpr auto fields = std::tuple{arg("repoPath", &RepoArgs::repo_path)};
};

}  // namespace tarvo::app
