#pragma once
// The size of a stored object from its header: for a document that must be refused when it is
// too large, before its bytes are inflated.

#include <git2.h>

#include <cstddef>

#include "base/error.hpp"

namespace tarvo::core {

// `git_failed` when the object is missing or unreadable.
Result<std::size_t> stored_object_size(git_repository* repo, const git_oid& id);

}  // namespace tarvo::core
