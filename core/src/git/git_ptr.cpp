/*
 * Starts libgit2 once and turns its last error into text.
 */
#include "git/git_ptr.hpp"

#include <mutex>

namespace tarvo::core {

void ensure_git_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

std::string git_error_text() {
  const git_error* e = git_error_last();
  // Copied, because later libgit2 calls can overwrite the message.
  return e && e->message ? std::string(e->message) : std::string("unknown git error");
}

}  // namespace tarvo::core
