#pragma once
// Owned libgit2 handles: each object kind is released in exactly one place.

#include <git2.h>

#include <memory>
#include <string>

namespace tarvo::core {

template <typename T>
struct GitFree;

#define TARVO_GIT_FREE(type, fn) \
  template <>                    \
  struct GitFree<type> {         \
    void operator()(type* p) const { fn(p); } \
  };

TARVO_GIT_FREE(git_repository, git_repository_free)
TARVO_GIT_FREE(git_reference, git_reference_free)
TARVO_GIT_FREE(git_object, git_object_free)
TARVO_GIT_FREE(git_commit, git_commit_free)
TARVO_GIT_FREE(git_tree, git_tree_free)
TARVO_GIT_FREE(git_tree_entry, git_tree_entry_free)
TARVO_GIT_FREE(git_blob, git_blob_free)
TARVO_GIT_FREE(git_tag, git_tag_free)
TARVO_GIT_FREE(git_index, git_index_free)
TARVO_GIT_FREE(git_signature, git_signature_free)
TARVO_GIT_FREE(git_branch_iterator, git_branch_iterator_free)
TARVO_GIT_FREE(git_reference_iterator, git_reference_iterator_free)
TARVO_GIT_FREE(git_revwalk, git_revwalk_free)
TARVO_GIT_FREE(git_treebuilder, git_treebuilder_free)
TARVO_GIT_FREE(git_diff, git_diff_free)
TARVO_GIT_FREE(git_patch, git_patch_free)
TARVO_GIT_FREE(git_remote, git_remote_free)
TARVO_GIT_FREE(git_config, git_config_free)
TARVO_GIT_FREE(git_config_iterator, git_config_iterator_free)
TARVO_GIT_FREE(git_status_list, git_status_list_free)
TARVO_GIT_FREE(git_annotated_commit, git_annotated_commit_free)
TARVO_GIT_FREE(git_odb, git_odb_free)
TARVO_GIT_FREE(git_odb_object, git_odb_object_free)
#undef TARVO_GIT_FREE

template <typename T>
using git_ptr = std::unique_ptr<T, GitFree<T>>;

// git_buf is a value type with its own dispose call.
struct GitBuf {
  git_buf buf = GIT_BUF_INIT;
  GitBuf() = default;
  GitBuf(const GitBuf&) = delete;
  GitBuf& operator=(const GitBuf&) = delete;
  ~GitBuf() { git_buf_dispose(&buf); }
  std::string str() const { return buf.ptr ? std::string(buf.ptr, buf.size) : std::string(); }
};

// libgit2 keeps one process-wide initialisation count; this holds one for the program's life.
void ensure_git_initialised();

// The last libgit2 error message of this thread, for an Error's detail.
std::string git_error_text();

}  // namespace tarvo::core
