#include "support/https_remote.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "features/remote/transport.hpp"

extern char** environ;

namespace tarvo::test {
namespace fs = std::filesystem;

namespace {

void must(const CommandResult& result, const std::string& what) {
  if (result.exit_code != 0) throw std::runtime_error(what + " failed: " + result.err);
}

struct Certificates {
  TempDir dir;
  fs::path ca;
  fs::path cert;
  fs::path key;
  Certificates() {
    ca = dir / "ca.pem";
    cert = dir / "server.pem";
    key = dir / "server.key";
    const fs::path ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "san.ext";
    write_file(ext, "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\n");
    must(run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
              ca_key.string(), "-out", ca.string(), "-days", "2", "-subj", "/CN=tarvo test CA"}),
         "openssl CA");
    must(run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
              key.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"}),
         "openssl server key");
    must(run({"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca.string(), "-CAkey", ca_key.string(),
              "-CAcreateserial", "-out", cert.string(), "-days", "2", "-extfile", ext.string()}),
         "openssl server certificate");
    if (!core::trust_test_certificate_authority(ca)) throw std::runtime_error("libgit2 refused the test CA");
  }
};

const Certificates& certificates() {
  static Certificates made;
  return made;
}

}  // namespace

const fs::path& test_ca_file() { return certificates().ca; }
const fs::path& test_server_certificate_file() { return certificates().cert; }
const fs::path& test_server_key_file() { return certificates().key; }

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') first_line_ += c;
  close(out[0]);
}

void BackgroundProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

BackgroundProcess::~BackgroundProcess() { stop(); }

namespace {
std::vector<std::string> server_argv(const TempDir& dir, bool silent) {
  const auto& certs = certificates();
  std::vector<std::string> argv{"python3", std::string(TARVO_FIXTURES_DIR) + "/remote/git_https_server.py",
                                "--root", dir.path().string(), "--cert", certs.cert.string(),
                                "--key", certs.key.string(), "--auth", (dir / "auth").string()};
  if (silent) argv.push_back("--silent");
  return argv;
}

fs::path prepare(const TempDir& dir, const std::string& token) {
  write_file(dir / "auth", std::string(HttpsRemote::kUser) + ":" + token + "\n");
  const fs::path bare = dir / "company.git";
  must(run({"git", "init", "-q", "--bare", "-b", "main", bare.string()}), "git init --bare");
  must(run({"git", "-C", bare.string(), "config", "http.receivepack", "true"}), "git config");
  // Refuses each ref named in ../refused (one a line), so one ref of a push can fail alone.
  const fs::path hook = bare / "hooks" / "update";
  write_file(hook, "#!/bin/sh\nif grep -qxF \"$1\" \"$GIT_DIR/../refused\" 2>/dev/null; then\n"
                   "  echo \"policy: $1 is refused\" >&2\n  exit 1\nfi\nexit 0\n");
  fs::permissions(hook, fs::perms::owner_all);
  return bare;
}
}  // namespace

HttpsRemote::HttpsRemote(const std::string& token, bool silent)
    : bare_(prepare(dir_, token)), server_(server_argv(dir_, silent)), token_(token) {
  auth_file_ = dir_ / "auth";
  credential_file_ = dir_ / "git-credentials";
  port_ = std::stoi(server_.first_line());
  write_file(credential_file_, "https://" + std::string(kUser) + ":" + token_ + "@127.0.0.1:" + std::to_string(port_) + "\n");
}

std::string HttpsRemote::url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/company.git"; }

void HttpsRemote::accept_token(const std::string& token) {
  token_ = token;
  const fs::path next = dir_ / "auth.next";
  write_file(next, std::string(kUser) + ":" + token + "\n");
  fs::rename(next, auth_file_);
  write_file(credential_file_, "https://" + std::string(kUser) + ":" + token_ + "@127.0.0.1:" + std::to_string(port_) + "\n");
}

void HttpsRemote::deny_push(bool denied) {
  if (denied) write_file(dir_ / "deny-push", "");
  else fs::remove(dir_ / "deny-push");
}

void HttpsRemote::refuse_refs(const std::vector<std::string>& refs) {
  std::string text;
  for (const auto& r : refs) text += r + "\n";
  write_file(dir_ / "refused", text);
}

std::string HttpsRemote::bare_git(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"git", "-C", bare_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = run(argv);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return result.out;
}

std::string HttpsRemote::git_over_https(const fs::path& cwd, const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"env", "GIT_SSL_CAINFO=" + test_ca_file().string(), "GIT_TERMINAL_PROMPT=0",
                                "git", "-c", "credential.helper=", "-c",
                                "credential.helper=store --file=" + credential_file_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = run(argv, cwd);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return result.out;
}

std::string HttpsRemote::ls_remote() const { return git_over_https(dir_.path(), {"ls-remote", url()}); }

void HttpsRemote::expect_fsck() const {
  auto result = run({"git", "-C", bare_.string(), "fsck", "--strict"});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
}

std::vector<std::string> HttpsRemote::requests() const {
  std::vector<std::string> lines;
  std::ifstream in(dir_ / "requests.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void HttpsRemote::clear_requests() const {
  std::error_code ec;
  fs::remove(dir_ / "requests.log", ec);
}

void expect_fsck_strict(const fs::path& repo) {
  auto result = run({"git", "-C", repo.string(), "fsck", "--strict"});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
}

}  // namespace tarvo::test
