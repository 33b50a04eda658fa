#include "support/signing_tools.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/test_env.hpp"

namespace tarvo::test {

namespace fs = std::filesystem;

OpenSshKeyFiles ssh_keygen_ed25519(const fs::path& dir, const std::string& name, const std::string& comment,
                                   const std::string& passphrase) {
  OpenSshKeyFiles files{dir / name, dir / (name + ".pub")};
  auto r = run({"ssh-keygen", "-q", "-t", "ed25519", "-N", passphrase, "-C", comment, "-f", files.private_key.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return files;
}

fs::path write_allowed_signers(const fs::path& dir, const std::string& principal, const std::string& public_key_text,
                               const std::string& namespaces) {
  const fs::path path = dir / "allowed_signers";
  std::string line = principal + " ";
  if (!namespaces.empty()) line += "namespaces=\"" + namespaces + "\" ";
  write_file(path, line + public_key_text + "\n");
  return path;
}

bool ssh_keygen_verify(const fs::path& dir, const fs::path& allowed_signers, const std::string& principal,
                       const std::string& ns, const std::string& signature, const std::string& message) {
  const fs::path sig = dir / "verify.sig";
  write_file(sig, signature);
  auto r = run({"ssh-keygen", "-Y", "verify", "-f", allowed_signers.string(), "-I", principal, "-n", ns, "-s",
                sig.string()},
               dir, message);
  return r.exit_code == 0;
}

bool ssh_keygen_check_novalidate(const fs::path& dir, const std::string& ns, const std::string& signature,
                                 const std::string& message) {
  const fs::path sig = dir / "check.sig";
  write_file(sig, signature);
  auto r = run({"ssh-keygen", "-Y", "check-novalidate", "-n", ns, "-s", sig.string()}, dir, message);
  return r.exit_code == 0;
}

std::string ssh_keygen_sign(const fs::path& dir, const fs::path& key, const std::string& ns, const std::string& message,
                            const std::string& option) {
  const fs::path file = dir / "message.txt";
  write_file(file, message);
  std::vector<std::string> argv{"ssh-keygen", "-q", "-Y", "sign", "-f", key.string(), "-n", ns};
  if (!option.empty()) argv.insert(argv.end(), {"-O", option});
  argv.push_back(file.string());
  auto r = run(argv, dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string signature = read_file(dir / "message.txt.sig");
  fs::remove(dir / "message.txt.sig");
  return signature;
}

core::Result<std::optional<std::string>> ProbeCredentialStore::read(std::string_view service, std::string_view account) {
  ++reads;
  if (read_delay.count() > 0) std::this_thread::sleep_for(read_delay);
  if (refuse_reads) return core::fail(core::CoreErrorCode::key_storage_failed, "read refused");
  return inner.read(service, account);
}

core::Result<void> ProbeCredentialStore::write(std::string_view service, std::string_view account,
                                               std::string_view secret) {
  ++writes;
  if (refuse_writes) return core::fail(core::CoreErrorCode::key_storage_failed, "write refused");
  return inner.write(service, account, secret);
}

core::Result<void> ProbeCredentialStore::remove(std::string_view service, std::string_view account) {
  return inner.remove(service, account);
}

}  // namespace tarvo::test
