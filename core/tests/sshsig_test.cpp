#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trust/signing/armour.hpp"
#include "trust/signing/ssh_key.hpp"
#include "trust/signing/ssh_wire.hpp"
#include "trust/signing/sshsig.hpp"
#include "support/signing_tools.hpp"
#include "support/test_env.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace {

using test::read_file;
using test::TempDir;

const std::string kPrincipal = "device@example.com";

// A message with bytes that any normalisation would change.
const std::string kMessage = std::string("{\"doc_id\":\"POL-001\"}\r\n\ttrailing space \0end", 42);

std::string sign(const DeviceKey& key, std::string_view ns, std::string_view message) {
  auto signature = sign_message(key, ns, message);
  EXPECT_TRUE(signature) << signature.error().detail;
  return signature.value_or("");
}

bool verifies(const std::string& armoured, const PublicKey& key, std::string_view ns, std::string_view message) {
  auto signature = read_signature(armoured);
  return signature && verify_signature(key, ns, message, *signature);
}

TEST(SshSignature, OursVerifyWithSshKeygenInEveryNamespace) {
  TempDir dir;
  const DeviceKey key = generate_device_key();
  const std::string key_text = public_key_text(key.public_key());
  const auto allowed = test::write_allowed_signers(dir.path(), kPrincipal, key_text);

  for (std::string_view ns : {kApprovalNamespace, kReleaseNamespace, kGitNamespace}) {
    const std::string signature = sign(key, ns, kMessage);
    EXPECT_TRUE(test::ssh_keygen_verify(dir.path(), allowed, kPrincipal, std::string(ns), signature, kMessage)) << ns;
    EXPECT_TRUE(test::ssh_keygen_check_novalidate(dir.path(), std::string(ns), signature, kMessage)) << ns;
    EXPECT_TRUE(verifies(signature, key.public_key(), ns, kMessage)) << ns;
  }

  // And ssh-keygen refuses what must be refused: another namespace, a changed message.
  const std::string signature = sign(key, kApprovalNamespace, kMessage);
  EXPECT_FALSE(test::ssh_keygen_verify(dir.path(), allowed, kPrincipal, std::string(kReleaseNamespace), signature, kMessage));
  EXPECT_FALSE(test::ssh_keygen_check_novalidate(dir.path(), std::string(kApprovalNamespace), signature, kMessage + "\n"));
  // The empty message is a message too.
  EXPECT_TRUE(test::ssh_keygen_check_novalidate(dir.path(), "git", sign(key, kGitNamespace, ""), ""));
}

TEST(SshSignature, SshKeygenSignaturesVerifyWithOurs) {
  TempDir dir;
  const auto files = test::ssh_keygen_ed25519(dir.path(), "signer", "signer@example.com");
  const auto key = parse_public_key(read_file(files.public_key));
  ASSERT_TRUE(key);

  for (const std::string option : {"", "hashalg=sha256"}) {
    const std::string armoured = test::ssh_keygen_sign(dir.path(), files.private_key, "tarvo.release.v1", kMessage, option);
    auto signature = read_signature(armoured);
    ASSERT_TRUE(signature) << armoured;
    EXPECT_EQ(signature->hash_algorithm, option.empty() ? "sha512" : "sha256");
    EXPECT_TRUE(same_public_key(signature_public_key(*signature), *key));
    EXPECT_EQ(signature_public_key(*signature).comment, "");
    EXPECT_TRUE(verify_signature(*key, kReleaseNamespace, kMessage, *signature)) << option;
    EXPECT_FALSE(verify_signature(*key, kApprovalNamespace, kMessage, *signature)) << option;
    EXPECT_FALSE(verify_signature(*key, kReleaseNamespace, kMessage + "\n", *signature)) << option;
  }
}

TEST(SshSignature, ArmourHasLfLinesOfSeventyAndAFinalLineFeed) {
  const std::string armoured = sign(generate_device_key(), kApprovalNamespace, kMessage);
  EXPECT_TRUE(armoured.starts_with("-----BEGIN SSH SIGNATURE-----\n"));
  EXPECT_TRUE(armoured.ends_with("\n-----END SSH SIGNATURE-----\n"));
  EXPECT_EQ(armoured.find('\r'), std::string::npos);
  for (auto line : split(armoured, '\n')) EXPECT_LE(line.size(), 70u) << line;
  auto signature = read_signature(armoured);
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->version, 1u);
  EXPECT_EQ(signature->hash_algorithm, "sha512");
  EXPECT_EQ(signature->signature_namespace, kApprovalNamespace);
  EXPECT_EQ(signature->reserved, "");
}

TEST(SshSignature, AnyChangeOrWrongKeyIsInvalid) {
  const DeviceKey key = generate_device_key();
  const DeviceKey other = generate_device_key();
  const std::string message = "{\"a\":1}";
  const std::string armoured = sign(key, kApprovalNamespace, message);
  auto signature = read_signature(armoured);
  ASSERT_TRUE(signature);

  EXPECT_TRUE(verify_signature(key.public_key(), kApprovalNamespace, message, *signature));
  EXPECT_FALSE(verify_signature(key.public_key(), kApprovalNamespace, message + "\n", *signature));
  EXPECT_FALSE(verify_signature(key.public_key(), kApprovalNamespace, "{\"a\":2}", *signature));
  EXPECT_FALSE(verify_signature(key.public_key(), kReleaseNamespace, message, *signature));
  EXPECT_FALSE(verify_signature(key.public_key(), "tarvo.approval.v1 ", message, *signature));
  // The other key's owner signing the very same message does not make this signature theirs.
  EXPECT_TRUE(verifies(sign(other, kApprovalNamespace, message), other.public_key(), kApprovalNamespace, message));
  EXPECT_FALSE(verify_signature(other.public_key(), kApprovalNamespace, message, *signature));

  // A line feed added when signing does not verify without it.
  EXPECT_FALSE(verifies(sign(key, kApprovalNamespace, message + "\n"), key.public_key(), kApprovalNamespace, message));

  // Every flipped byte of the signature proper is refused.
  for (std::size_t i = 0; i < signature->signature.size(); ++i) {
    SshSignature damaged = *signature;
    damaged.signature[i] ^= 0x40;
    EXPECT_FALSE(verify_signature(key.public_key(), kApprovalNamespace, message, damaged)) << i;
  }
  // So is a changed namespace or reserved field inside the signature.
  SshSignature renamed = *signature;
  renamed.signature_namespace = std::string(kReleaseNamespace);
  EXPECT_FALSE(verify_signature(key.public_key(), kReleaseNamespace, message, renamed));
  SshSignature reserved = *signature;
  reserved.reserved = "x";
  EXPECT_FALSE(verify_signature(key.public_key(), kApprovalNamespace, message, reserved));
}

TEST(SshSignature, EmptyNamespaceCannotSign) {
  auto signature = sign_message(generate_device_key(), "", "message");
  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error().code, CoreErrorCode::signing_failed);
}

TEST(SshSignature, CommitBufferIsSignedInTheGitNamespace) {
  TempDir dir;
  const DeviceKey key = generate_device_key();
  const std::string commit = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nauthor a <a@b> 0 +0000\n\nmsg\n";
  auto armoured = sign_commit_buffer(key, commit);
  ASSERT_TRUE(armoured);
  EXPECT_TRUE(verifies(*armoured, key.public_key(), kGitNamespace, commit));
  EXPECT_TRUE(test::ssh_keygen_check_novalidate(dir.path(), "git", *armoured, commit));
}

// Builds a signature blob field by field, to damage one field at a time.
struct BlobParts {
  std::string magic = "SSHSIG";
  std::uint32_t version = 1;
  std::string key_blob;
  std::string ns = "tarvo.approval.v1";
  std::string reserved;
  std::string hash = "sha512";
  std::string sig_algorithm = "ssh-ed25519";
  std::string sig = std::string(64, '\x01');
  std::string trailing;

  std::string armoured(std::string_view label = "SSH SIGNATURE") const {
    detail::WireWriter proper;
    proper.string(sig_algorithm);
    proper.string(sig);
    detail::WireWriter blob;
    blob.raw(magic);
    blob.u32(version);
    blob.string(key_blob);
    blob.string(ns);
    blob.string(reserved);
    blob.string(hash);
    blob.string(proper.bytes());
    blob.raw(trailing);
    return detail::armour(label, blob.bytes());
  }
};

TEST(SshSignature, UnreadableTexts) {
  const DeviceKey key = generate_device_key();
  BlobParts good;
  good.key_blob = key.public_key().blob();
  ASSERT_TRUE(read_signature(good.armoured()));
  const std::string real = sign(key, kGitNamespace, "m");

  auto with = [&](auto change) {
    BlobParts parts = good;
    change(parts);
    return parts.armoured();
  };
  std::string crlf;
  for (char c : real) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  EXPECT_TRUE(read_signature(crlf));

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"other label", good.armoured("SSH SIGNATUREX")},
      {"private-key label", good.armoured("OPENSSH PRIVATE KEY")},
      {"other magic", with([](BlobParts& p) { p.magic = "SSHSIH"; })},
      {"version 2", with([](BlobParts& p) { p.version = 2; })},
      {"hash sha1", with([](BlobParts& p) { p.hash = "sha1"; })},
      {"hash SHA512", with([](BlobParts& p) { p.hash = "SHA512"; })},
      {"rsa key", with([](BlobParts& p) { p.key_blob = std::string("\0\0\0\7ssh-rsa", 11); })},
      {"signature algorithm", with([](BlobParts& p) { p.sig_algorithm = "ssh-rsa"; })},
      {"short signature", with([](BlobParts& p) { p.sig.resize(63); })},
      {"trailing bytes", with([](BlobParts& p) { p.trailing = "x"; })},
      {"text after end line", real + "x"},
      {"two line ends after", real + "\n"},
      {"missing end line", real.substr(0, real.size() - 28)},
      {"long line", "-----BEGIN SSH SIGNATURE-----\n" + std::string(real.substr(30, 70)) + real.substr(101)},
      {"bad base64", "-----BEGIN SSH SIGNATURE-----\n!!!!\n-----END SSH SIGNATURE-----\n"},
  };
  for (const auto& [name, text] : cases) EXPECT_FALSE(read_signature(text)) << name;
}

}  // namespace
}  // namespace tarvo::core
