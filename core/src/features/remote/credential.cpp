#include "features/remote/credential.hpp"

#include <utility>

#include "trust/signing/device_key.hpp"
#include "trust/signing/secret.hpp"
#include "base/json.hpp"

namespace tarvo::core {

Credential::Credential(Credential&& other) noexcept : username(other.username), token(other.token) {
  wipe_string(other.token);
  other.username.clear();
}

Credential& Credential::operator=(Credential&& other) noexcept {
  if (this != &other) {
    wipe_string(token);
    username = other.username;
    token = other.token;
    wipe_string(other.token);
    other.username.clear();
  }
  return *this;
}

Credential::~Credential() { wipe_string(token); }

std::string serialize_credential(const Credential& credential) {
  std::string token = json_quote(credential.token);
  std::string out = "{\"username\":" + json_quote(credential.username) + ",\"token\":" + token + "}";
  wipe_string(token);
  return out;
}

Result<Credential> parse_credential(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return fail(CoreErrorCode::release_invalid, "stored credential is not a JSON object");
  auto user = parsed->find("username");
  auto token = parsed->find("token");
  if (user == parsed->end() || !user->is_string() || token == parsed->end() || !token->is_string()) {
    return fail(CoreErrorCode::release_invalid, "stored credential lacks a text username or token");
  }
  Credential credential(user->get<std::string>(), token->get<std::string>());
  std::string& held = token->get_ref<std::string&>();
  wipe_string(held);
  return credential;
}

Result<void> check_credential_fields(std::string_view username, std::string_view token) {
  auto has_break = [](std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; };
  if (has_break(username) || username.find(':') != std::string_view::npos) {
    return fail(CoreErrorCode::remote_auth, "the user name holds a line break, NUL or colon");
  }
  if (has_break(token)) return fail(CoreErrorCode::remote_auth, "the token holds a line break or NUL");
  return {};
}

Result<std::optional<Credential>> RemoteCredentials::load() {
  {
    std::lock_guard lock(mutex_);
    if (cache_) return std::optional<Credential>(*cache_);
  }
  auto stored = TRY(store_.read(kCredentialService, kGitCredentialAccount));
  if (!stored) return std::optional<Credential>{};
  SecretString text(std::move(*stored));
  Credential credential = TRY(parse_credential(text.view()));
  std::lock_guard lock(mutex_);
  cache_ = credential;
  return std::optional<Credential>(std::move(credential));
}

Result<void> RemoteCredentials::save(const Credential& credential) {
  const SecretString text(serialize_credential(credential));
  TRY(store_.write(kCredentialService, kGitCredentialAccount, text.view()));
  std::lock_guard lock(mutex_);
  cache_ = credential;
  return {};
}

Result<void> RemoteCredentials::forget() {
  {
    std::lock_guard lock(mutex_);
    cache_.reset();
  }
  return store_.remove(kCredentialService, kGitCredentialAccount);
}

}  // namespace tarvo::core
