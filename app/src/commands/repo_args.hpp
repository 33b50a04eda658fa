#pragma once
// The arguments of every command that names only its repository.

#include <string>
#include <tuple>

#include "dispatcher.hpp"

namespace tarvo::app {

struct RepoArgs {
  std::string repo_path;
  static constexpr auto fields = std::tuple{arg("repoPath", &RepoArgs::repo_path)};
};

}  // namespace tarvo::app
