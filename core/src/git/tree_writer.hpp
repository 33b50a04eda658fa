#pragma once
// Writing tree objects as git_odb_write does — through libgit2's own loose-object backend, with
// the same compression, modes and atomic rename — but hashed with base/sha1 (the processor's SHA
// instructions): the root tree of thousands of documents costs libgit2's collision-detecting
// hash several milliseconds per command.
//
// A tree of kStoredTreeBytes or more (a root tree of thousands of documents) is stored without
// compression: deflating it cost a command more than the rest of its work, and the next command
// that reads it inflates it again. The file is still a zlib stream (of stored blocks), which git
// and libgit2 read as any other loose object, and `git gc` packs it as usual; it is about half
// as large again as a compressed one.

#include <git2.h>

#include <cstddef>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::core {

constexpr std::size_t kStoredTreeBytes = 64 * 1024;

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
  Result<void> write_uncompressed(const git_oid& id, std::string_view header, std::string_view tree);

  git_repository* repo_;
  git_odb* odb_;
  git_odb_backend* loose_ = nullptr;
  bool fsync_ = false;
};

}  // namespace tarvo::core
