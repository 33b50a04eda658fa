#include "features/remote/callbacks.hpp"

#include "features/remote/remote_errors.hpp"

namespace tarvo::core {

RemoteCallbacks::RemoteCallbacks(const Credential& credential, std::optional<RemoteEndpoint> endpoint,
                                 std::vector<std::string>* refused)
    : credential_(credential), endpoint_(std::move(endpoint)), refused_(refused) {
  git_remote_init_callbacks(&callbacks_, GIT_REMOTE_CALLBACKS_VERSION);
  callbacks_.credentials = &RemoteCallbacks::credential;
  if (refused_ != nullptr) callbacks_.push_update_reference = &RemoteCallbacks::push_update_reference;
  callbacks_.payload = this;
}

int RemoteCallbacks::credential(git_credential** out, const char* url, const char* /*username_from_url*/,
                                unsigned int /*allowed_types*/, void* payload) {
  auto* self = static_cast<RemoteCallbacks*>(payload);
  const auto asking = url ? remote_endpoint(url) : std::nullopt;
  if (!self->endpoint_ || !asking || *asking != *self->endpoint_) {
    git_error_set_str(GIT_ERROR_HTTP, "a server other than the company remote asked for the credential");
    return GIT_EAUTH;
  }
  if (++self->asked_ > 1) {
    // The server refused what we sent; asking again would only replay it.
    git_error_set_str(GIT_ERROR_HTTP, "the company remote refused the stored credential");
    return GIT_EAUTH;
  }
  return git_credential_userpass_plaintext_new(out, self->credential_.username.c_str(),
                                               self->credential_.token.c_str());
}

int RemoteCallbacks::push_update_reference(const char* refname, const char* status, void* payload) {
  auto* self = static_cast<RemoteCallbacks*>(payload);
  if (status != nullptr && refname != nullptr) self->refused_->push_back(short_ref_name(refname));
  return 0;
}

}  // namespace tarvo::core
