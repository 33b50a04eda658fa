#pragma once
// An object's bytes straight from the object database's backends, without the hash that
// git_odb_read computes over every object it reads.
//
// A walk over thousands of commits reads each commit's root tree, and a root tree of thousands
// of documents is some 300 KB: hashing it again on every read costs more than the rest of the
// walk. The ids were computed when the objects came in (a fetched pack is indexed by hashing
// every object it holds), and whoever can change the git folder can change its derived data
// too, so the hash adds nothing to a check that already trusts that folder. Use it only where
// such volume is read; everything else reads through git_odb_read.

#include <git2.h>

#include <memory>
#include <string_view>

#include "base/error.hpp"

namespace tarvo::core {

struct StoredObject {
  std::shared_ptr<const void> owner;  // keeps `bytes` alive
  std::string_view bytes;
  git_object_t type = GIT_OBJECT_INVALID;
  bool loose = false;  // read from a loose object's file (the overload with the repository)
};

// The object of `id`. Falls back to git_odb_read (which knows the empty tree and picks up packs
// that arrived since the database was opened) when no backend finds it; `git_failed` when that
// fails too.
Result<StoredObject> read_stored_object(git_odb* odb, const git_oid& id);

// The same, a loose object of the repository's own folder inflated whole with libdeflate (about
// half zlib's time: the new root tree of thousands of documents after a commit is hundreds of
// kilobytes); everything else as above.
Result<StoredObject> read_stored_object(git_repository* repo, git_odb* odb, const git_oid& id);

// Whether `id` is a loose object of the repository's own folder.
bool is_loose_object(git_repository* repo, const git_oid& id);

}  // namespace tarvo::core
