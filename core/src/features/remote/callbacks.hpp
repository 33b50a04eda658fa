#pragma once
// The libgit2 callback set of every remote operation: the credential, answered only for the
// host of `origin` and only once per connection (libgit2 1.5 asks again after a refusal and
// would loop until "too many redirects or authentication replays"), and the per-reference
// verdict of a push.

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/remote/credential.hpp"
#include "features/remote/remote_url.hpp"

namespace tarvo::core {

class RemoteCallbacks {
 public:
  // `credential` and `refused` are borrowed and must outlive the libgit2 calls; `endpoint` is
  // where the credential may go (none: it goes nowhere).
  RemoteCallbacks(const Credential& credential, std::optional<RemoteEndpoint> endpoint,
                  std::vector<std::string>* refused = nullptr);
  RemoteCallbacks(const RemoteCallbacks&) = delete;
  RemoteCallbacks& operator=(const RemoteCallbacks&) = delete;

  // The set to hand to libgit2 (its payload is this object).
  const git_remote_callbacks& set() const { return callbacks_; }
  // A new connection may ask once more.
  void new_connection() { asked_ = 0; }

 private:
  static int credential(git_credential** out, const char* url, const char* username_from_url,
                        unsigned int allowed_types, void* payload);
  static int push_update_reference(const char* refname, const char* status, void* payload);

  const Credential& credential_;
  std::optional<RemoteEndpoint> endpoint_;
  std::vector<std::string>* refused_;
  int asked_ = 0;
  git_remote_callbacks callbacks_;
};

}  // namespace tarvo::core
