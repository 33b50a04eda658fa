#pragma once
// The company remote's HTTPS credential: a user name and a token, kept in the OS credential
// store as one compact JSON object and cached in this process behind a lock.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/credential_store.hpp"

namespace tarvo::core {

inline constexpr std::string_view kGitCredentialAccount = "git-credential";

// The token is a secret: it is wiped when a Credential goes away and never written anywhere
// but the credential store.
struct Credential {
  std::string username;
  std::string token;

  Credential() = default;
  Credential(std::string user, std::string secret) : username(std::move(user)), token(std::move(secret)) {}
  Credential(const Credential&) = default;
  Credential& operator=(const Credential&) = default;
  Credential(Credential&& other) noexcept;
  Credential& operator=(Credential&& other) noexcept;
  ~Credential();
};

// {"username":"…","token":"…"}, compact.
std::string serialize_credential(const Credential& credential);
// Both keys with text values in any order; nothing but white space after the object. Anything
// else is `release_invalid` (the detail never holds the text).
Result<Credential> parse_credential(std::string_view text);

// A user name and token that can be sent in a basic-auth header: no CR, LF or NUL in either,
// no colon in the user name. Failure `remote_auth` (what the user must correct is the
// credential), with a detail that names the field but never its value.
Result<void> check_credential_fields(std::string_view username, std::string_view token);

// The stored credential with its cache. The program keeps one for the life of the process;
// the lock is held only while the cache is read or replaced, never across the store.
class RemoteCredentials {
 public:
  explicit RemoteCredentials(CredentialStore& store) : store_(store) {}
  RemoteCredentials(const RemoteCredentials&) = delete;
  RemoteCredentials& operator=(const RemoteCredentials&) = delete;

  // The cached credential, else the stored one; none when nothing is stored.
  // `key_storage_failed`, `release_invalid` (unreadable stored text; the cache stays empty).
  Result<std::optional<Credential>> load();
  // Writes the entry, then replaces the cache. A refused write leaves the cache as it was.
  Result<void> save(const Credential& credential);
  // Empties the cache and deletes the entry (a missing entry is fine).
  Result<void> forget();

 private:
  CredentialStore& store_;
  std::mutex mutex_;
  std::optional<Credential> cache_;
};

}  // namespace tarvo::core
