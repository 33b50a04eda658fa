/*
 * Hashes a tree in its git object form and asks the object database for that id. A tree already
 * there, or any tree while no loose backend can be opened, goes through git_odb_write; a new one
 * goes to the backend under the id computed here. The backend is opened on first need and kept
 * until destruction.
 */
#include "git/tree_writer.hpp"

#include <git2/sys/odb_backend.h>
#include <git2/sys/repository.h>

#include <string>

#include "base/sha1.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"

namespace tarvo::core {

TreeWriter::~TreeWriter() {
  if (loose_ != nullptr) loose_->free(loose_);
}

Result<git_oid> TreeWriter::write(std::string_view tree) {
  // A git id covers type, length and a NUL before the content: 37 bytes of entries are hashed
  // after "tree 37" and the NUL.
  const std::string header = "tree " + std::to_string(tree.size()) + std::string(1, '\0');
  Sha1 hash;
  hash.update(header);
  hash.update(tree);
  git_oid id;
  git_oid_fromraw(&id, std::move(hash).finish().data());
  if (git_odb_exists(odb_, &id) != 0 || !TRY(open_loose())) {
    if (git_odb_write(&id, odb_, tree.data(), tree.size(), GIT_OBJECT_TREE) != 0) return git_failure("write tree");
    return id;
  }
  if (loose_->write(loose_, &id, tree.data(), tree.size(), GIT_OBJECT_TREE) != 0) return git_failure("write tree");
  return id;
}

// The backend as the repository's object database makes it: default compression and modes,
// and a flush to disk only when the configuration asks for one.
Result<bool> TreeWriter::open_loose() {
  if (loose_ != nullptr) return true;
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo_) != 0) return false;
  git_ptr<git_config> config(raw);
  int fsync = 0;
  if (git_config_get_bool(&fsync, config.get(), "core.fsyncObjectFiles") != 0) fsync = 0;
  const std::string objects = std::string(git_repository_commondir(repo_)) + "objects";
  if (git_odb_backend_loose(&loose_, objects.c_str(), -1, fsync, 0, 0) != 0) {
    // Null again, so the destructor frees nothing and the next new tree tries once more.
    loose_ = nullptr;
    return false;
  }
  return true;
}

}  // namespace tarvo::core
