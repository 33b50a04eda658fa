#pragma once
// Helpers for the signing tests: OpenSSH's own tools as the judge, and a credential store
// that counts and refuses.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "base/credential_store.hpp"

namespace tarvo::test {

// A key pair made by `ssh-keygen -t ed25519 -N ''` in `dir`; `name` and `name.pub`.
struct OpenSshKeyFiles {
  std::filesystem::path private_key;
  std::filesystem::path public_key;
};
OpenSshKeyFiles ssh_keygen_ed25519(const std::filesystem::path& dir, const std::string& name,
                                   const std::string& comment, const std::string& passphrase = "");

// One line "<principal> namespaces="<ns>" <key text>" in a new allowed-signers file.
std::filesystem::path write_allowed_signers(const std::filesystem::path& dir, const std::string& principal,
                                            const std::string& public_key_text,
                                            const std::string& namespaces = "");

// `ssh-keygen -Y verify` of an armoured signature over `message`: exit code 0 means valid.
bool ssh_keygen_verify(const std::filesystem::path& dir, const std::filesystem::path& allowed_signers,
                       const std::string& principal, const std::string& ns, const std::string& signature,
                       const std::string& message);
// `ssh-keygen -Y check-novalidate`: the signature is good for its own key.
bool ssh_keygen_check_novalidate(const std::filesystem::path& dir, const std::string& ns, const std::string& signature,
                                 const std::string& message);
// `ssh-keygen -Y sign` with a key file; extra options such as "hashalg=sha256".
std::string ssh_keygen_sign(const std::filesystem::path& dir, const std::filesystem::path& key, const std::string& ns,
                            const std::string& message, const std::string& option = "");

// A memory store that counts its calls, can refuse reads or writes on their own, and can
// hold each read for a while (to let concurrent callers meet).
class ProbeCredentialStore final : public core::CredentialStore {
 public:
  core::Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override;
  core::Result<void> write(std::string_view service, std::string_view account, std::string_view secret) override;
  core::Result<void> remove(std::string_view service, std::string_view account) override;

  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  std::atomic<bool> refuse_reads{false};
  std::atomic<bool> refuse_writes{false};
  std::chrono::milliseconds read_delay{0};
  core::MemoryCredentialStore inner;
};

}  // namespace tarvo::test
