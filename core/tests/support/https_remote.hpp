#pragma once
// A company remote for the tests: a bare repository served by `git http-backend` behind a
// loopback HTTPS server with basic auth (fixtures/remote/git_https_server.py), a test CA made
// with openssl and trusted through the test setting only, and the git command set up to talk
// to it without prompting.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.hpp"

namespace tarvo::test {

// The CA and server certificate of this test program, made once; trusted by libgit2 through
// the test setting on first use.
const std::filesystem::path& test_ca_file();
// The loopback server certificate signed by that CA, and its key, for other fake servers.
const std::filesystem::path& test_server_certificate_file();
const std::filesystem::path& test_server_key_file();

// A child process started with posix_spawn, ended (SIGKILL) with the object.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  // The first line the process wrote to standard output.
  const std::string& first_line() const { return first_line_; }
  void stop();

 private:
  pid_t pid_ = -1;
  std::string first_line_;
};

class HttpsRemote {
 public:
  static constexpr const char* kUser = "qm-bot";

  // Serves a new empty bare repository `company.git` accepting `token`; `silent` gives a
  // listener that accepts and never answers instead.
  explicit HttpsRemote(const std::string& token = "tok-initial", bool silent = false);

  std::string url() const;                      // https://127.0.0.1:<port>/company.git
  const std::filesystem::path& bare() const { return bare_; }
  void accept_token(const std::string& token);  // rotation: the old token stops working at once
  void deny_push(bool denied);                  // every push's upload answered 403
  void refuse_refs(const std::vector<std::string>& refs);  // refused by the update hook
  void stop() { server_.stop(); }

  // `git <args>` on the bare repository (no network).
  std::string bare_git(const std::vector<std::string>& args) const;
  // `git ls-remote <url>` over HTTPS with the accepted token: "<id>\t<ref>" lines.
  std::string ls_remote() const;
  // `git <args>` in `cwd` with the test CA and the accepted credential; fails the test when
  // git fails. The token is never on a command line.
  std::string git_over_https(const std::filesystem::path& cwd, const std::vector<std::string>& args) const;
  // `git fsck --strict` of the bare repository.
  void expect_fsck() const;
  // The requests the server answered since the last clear: "METHOD PATH STATUS" lines, such as
  // "GET /company.git/info/refs?service=git-upload-pack 200". Each connection of git or libgit2
  // begins with one info/refs GET (two when the first is answered 401).
  std::vector<std::string> requests() const;
  void clear_requests() const;

 private:
  TempDir dir_;
  std::filesystem::path bare_;
  std::filesystem::path auth_file_;
  std::filesystem::path credential_file_;
  BackgroundProcess server_;
  int port_ = 0;
  std::string token_;
};

// `git fsck --strict` of a working repository; fails the test when it complains.
void expect_fsck_strict(const std::filesystem::path& repo);

}  // namespace tarvo::test
