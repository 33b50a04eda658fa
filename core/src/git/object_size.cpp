/*
 * Asks the repository's object database for one object's header and returns the size; the type,
 * which libgit2 fills in as well, is dropped.
 */
#include "git/object_size.hpp"

#include "git/git_call.hpp"
#include "git/git_ptr.hpp"

namespace tarvo::core {

Result<std::size_t> stored_object_size(git_repository* repo, const git_oid& id) {
  auto db = git_find(git_repository_odb, repo);
  if (!db) return git_failure("open the object database");
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, db.get(), &id) != 0) return git_failure("read an object's header");
  return size;
}

}  // namespace tarvo::core
