#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "trust/signing/digest.hpp"
#include "trust/signing/ssh_key.hpp"
#include "trust/signing/ssh_wire.hpp"
#include "trust/signing/armour.hpp"
#include "support/signing_tools.hpp"
#include "support/test_env.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace {

using test::read_file;
using test::run;
using test::TempDir;
using test::write_file;

std::string trim_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (auto part : split(text, '\n')) out.emplace_back(part);
  return out;
}

// ---- the program's own key, judged by ssh-keygen -----------------------------------------

TEST(OpenSshPrivateKey, OurTextIsAcceptedBySshKeygenAndGivesOurPublicText) {
  TempDir dir;
  const DeviceKey key = generate_device_key();
  const SecretString text = openssh_private_key_text(key);
  const auto key_file = dir / "device";
  write_file(key_file, text.str());
  std::filesystem::permissions(key_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto r = run({"ssh-keygen", "-y", "-f", key_file.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, public_key_text(key.public_key()) + "\n");

  // Fingerprint as ssh-keygen -lf prints it: "256 SHA256:... no comment (ED25519)".
  write_file(dir / "device.pub", public_key_text(key.public_key()) + "\n");
  auto lf = run({"ssh-keygen", "-lf", (dir / "device.pub").string()});
  ASSERT_EQ(lf.exit_code, 0) << lf.err;
  EXPECT_EQ(lines_of(lf.out)[0].substr(4, 50), public_key_fingerprint(key.public_key()));
}

TEST(OpenSshPrivateKey, OurTextHasTheArmourOpenSshWrites) {
  const DeviceKey key = generate_device_key();
  const std::string text = openssh_private_key_text(key).str();
  ASSERT_TRUE(text.ends_with("-----END OPENSSH PRIVATE KEY-----\n"));
  EXPECT_TRUE(text.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  const auto lines = lines_of(text);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "");  // the text ends with a line feed
  for (std::size_t i = 1; i + 2 < lines.size(); ++i) {
    // Body lines are 70 wide, the last one may be shorter.
    if (i + 3 < lines.size()) {
      EXPECT_EQ(lines[i].size(), 70u) << i;
    }
    EXPECT_LE(lines[i].size(), 70u) << i;
  }

  const std::string public_text = public_key_text(key.public_key());
  EXPECT_EQ(public_text.size(), 80u);
  EXPECT_TRUE(public_text.starts_with("ssh-ed25519 "));
  EXPECT_EQ(split_unicode_whitespace(public_text).size(), 2u);
}

TEST(OpenSshPrivateKey, KeyMadeBySshKeygenIsReadWithItsCommentAndWrittenBackByteForByte) {
  TempDir dir;
  const auto files = test::ssh_keygen_ed25519(dir.path(), "alice", "alice@example.com laptop");
  const std::string private_text = read_file(files.private_key);

  auto key = read_openssh_private_key(private_text);
  ASSERT_TRUE(key) << key.error().detail;
  EXPECT_EQ(key->comment(), "alice@example.com laptop");
  EXPECT_EQ(public_key_text(key->public_key()), trim_line_end(read_file(files.public_key)));
  // Same check integer, comment and padding: the encoder reproduces OpenSSH's file.
  EXPECT_EQ(openssh_private_key_text(*key).str(), private_text);

  auto lf = run({"ssh-keygen", "-lf", files.public_key.string()});
  ASSERT_EQ(lf.exit_code, 0);
  EXPECT_EQ(split_unicode_whitespace(lf.out)[1], public_key_fingerprint(key->public_key()));
}

TEST(OpenSshPrivateKey, TextThatIsNotOneUnencryptedKeyIsRefused) {
  TempDir dir;
  const DeviceKey key = generate_device_key();
  const std::string good = openssh_private_key_text(key).str();
  const auto encrypted = test::ssh_keygen_ed25519(dir.path(), "locked", "", "a passphrase");

  // The blob of our own key, rebuilt with one part changed.
  auto blob = detail::dearmour("OPENSSH PRIVATE KEY", good);
  ASSERT_TRUE(blob);
  const std::string raw(blob->view());
  auto rearmour = [](std::string bytes) { return detail::armour("OPENSSH PRIVATE KEY", bytes); };
  std::string wrong_check = raw;
  // The first check integer sits after magic(15) + none(8) + none(8) + kdfopts(4) + count(4)
  // + public blob(4+51) + section length(4).
  wrong_check[15 + 8 + 8 + 4 + 4 + 55 + 4] ^= 0x01;
  std::string wrong_public = raw;
  wrong_public[15 + 8 + 8 + 4 + 4 + 4 + 19 + 5] ^= 0x01;  // a byte of the header's key
  std::string trailing = raw + std::string("\0", 1);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"public key", public_key_text(key.public_key())},
      {"other armour", "-----BEGIN SSH SIGNATURE-----\n" + good.substr(36)},
      {"encrypted", read_file(encrypted.private_key)},
      {"text after the end line", good + "more\n"},
      {"no end line", good.substr(0, good.size() - 35)},
      {"short middle line", good.substr(0, 40) + "\n" + good.substr(40)},
      {"check integers differ", rearmour(wrong_check)},
      {"header key differs", rearmour(wrong_public)},
      {"bytes after the keys", rearmour(trailing)},
  };
  for (const auto& [name, text] : cases) {
    auto read = read_openssh_private_key(text);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error().code, CoreErrorCode::signing_failed) << name;
  }
}

TEST(OpenSshPrivateKey, LineEndsMayBeCrLf) {
  const DeviceKey key = generate_device_key();
  const SecretString lf_text = openssh_private_key_text(key);
  std::string text;
  for (char c : lf_text.str()) {
    if (c == '\n') text.push_back('\r');
    text.push_back(c);
  }
  auto read = read_openssh_private_key(text);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->same_private_key(key));
}

// ---- public-key text, comparison, digests ------------------------------------------------

TEST(PublicKeyText, ParsesOpenSshLinesOnly) {
  const DeviceKey key = generate_device_key();
  const std::string text = public_key_text(key.public_key());
  const std::string blob64 = text.substr(12);

  auto with_comment = parse_public_key("  " + text + "\tbob@example.com  work\n");
  ASSERT_TRUE(with_comment);
  EXPECT_EQ(with_comment->comment, "bob@example.com  work");
  EXPECT_EQ(with_comment->ed25519, key.public_key().ed25519);

  detail::WireWriter other_algorithm;
  other_algorithm.string("ssh-rsa");
  other_algorithm.string(std::string(32, 'x'));
  detail::WireWriter long_key;
  long_key.string("ssh-ed25519");
  long_key.string(std::string(33, 'x'));
  const std::vector<std::string> refused = {
      "",
      "ssh-ed25519",
      "ssh-rsa " + blob64,
      "ssh-ed25519 " + base64_encode(other_algorithm.take()),
      "ssh-ed25519 " + base64_encode(long_key.take()),
      "ssh-ed25519 " + blob64 + "AAAA",
      "ssh-ed25519 " + blob64.substr(0, 67),
      "ssh-ed25519 " + blob64 + "\nssh-ed25519 " + blob64,
  };
  for (const auto& bad : refused) EXPECT_FALSE(parse_public_key(bad)) << bad;
}

TEST(PublicKeyText, SameKeyIgnoresCommentsButNeedsParsableText) {
  const DeviceKey a = generate_device_key();
  const DeviceKey b = generate_device_key();
  const std::string a_text = public_key_text(a.public_key());
  EXPECT_TRUE(same_public_key(a_text + " one", a_text + " two"));
  EXPECT_TRUE(same_public_key(a_text, "\t" + a_text + "\n"));
  EXPECT_FALSE(same_public_key(a_text, public_key_text(b.public_key())));
  EXPECT_FALSE(same_public_key("", ""));
  EXPECT_FALSE(same_public_key("not a key", "not a key"));

  struct Entry {
    std::string public_key;
  };
  EXPECT_TRUE(signer_has_key(Entry{a_text + " alice"}, a.public_key()));
  EXPECT_FALSE(signer_has_key(Entry{""}, a.public_key()));
  EXPECT_FALSE(signer_has_key(Entry{a_text.substr(0, 40)}, a.public_key()));
  EXPECT_FALSE(signer_has_key(Entry{public_key_text(b.public_key())}, a.public_key()));
}

TEST(PublicKeyDigest, NormalisedTextAndDigest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ssh-ed25519 AAAA alice@example.com work laptop", "ssh-ed25519 AAAA"},
      {"ssh-ed25519\tAAAA\nrest", "ssh-ed25519 AAAA"},
      {"\u00a0ssh-ed25519\u2003AAAA\u3000", "ssh-ed25519 AAAA"},
      {"  single  ", "single"},
      {"", ""},
      {" \t\n ", ""},
  };
  for (const auto& [text, normalised] : cases) EXPECT_EQ(normalize_public_key(text), normalised) << text;

  const std::string key = public_key_text(generate_device_key().public_key());
  EXPECT_EQ(public_key_digest(key + " a comment"), public_key_digest(key));
  EXPECT_EQ(public_key_digest(key), sha256_hex(key));
  EXPECT_EQ(public_key_digest("  " + key + "\n"), sha256_hex(key));
}

TEST(FileDigest, HashesBytesOrFailsWithReadFailed) {
  TempDir dir;
  const std::string empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(sha256_hex(""), empty_digest);

  write_file(dir / "empty", "");
  EXPECT_EQ(file_sha256_hex(dir / "empty").value(), empty_digest);
  write_file(dir / "crlf", "a\r\nb");
  EXPECT_EQ(file_sha256_hex(dir / "crlf").value(), sha256_hex("a\r\nb"));

  for (const auto& path : {dir / "missing", dir.path()}) {
    auto digest = file_sha256_hex(path);
    ASSERT_FALSE(digest) << path;
    EXPECT_EQ(digest.error().code, CoreErrorCode::read_failed);
  }
}

}  // namespace
}  // namespace tarvo::core
