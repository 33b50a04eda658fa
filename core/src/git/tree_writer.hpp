#pragma once
// Writing tree objects as git_odb_write does — through libgit2's own loose-object backend, with
// the same compression, modes and atomic rename — but hashed with base/sha1 (the processor's SHA
// instructions): the root tree of thousands of documents costs libgit2's collision-detecting
// hash several milliseconds per command.

#include <git2.h>

#include <string_view>

#include "base/error.hpp"

namespace tarvo::core {

class TreeWriter {
 public:
  TreeWriter(git_repository* repo, git_odb* odb) : repo_(repo), odb_(odb) {}
  TreeWriter(const TreeWriter&) = delete;
  TreeWriter& operator=(const TreeWriter&) = delete;
  ~TreeWriter();

  // Stores the tree of these bytes (entries as git writes them) and answers its id. An object
  // already stored is only freshened, as git_odb_write does it.
  Result<git_oid> write(std::string_view tree);

 private:
  Result<bool> open_loose();

  git_repository* repo_;
  git_odb* odb_;
  git_odb_backend* loose_ = nullptr;
};

}  // namespace tarvo::core
