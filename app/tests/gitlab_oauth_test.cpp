// The OAuth run of connect_gitlab: the loopback wait against raw requests, then the whole
// command with Debian's Chromium (headless) following the fake GitLab's redirect to the
// listener. Every test here binds the fixed ports 43117/43119 and runs under one ctest lock.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/accounts/session_store.hpp"
#include "net/http_client.hpp"
#include "trust/signing/device_key.hpp"
#include "provider/gitlab_settings.hpp"
#include "provider/oauth_flow.hpp"
#include "support/command_harness.hpp"
#include "support/fake_gitlab.hpp"
#include "support/https_remote.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"
#include "frame/url_opener.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

using Clock = std::chrono::steady_clock;

constexpr const char* kClient = "5f1e7c0d2b9a4e6f8c3d1a0b7e9f2c4d6a8b0c1d3e5f7a9b2c4d6e8f0a1b3c5d";
constexpr const char* kProject = "quality/handbook";

// A socket bound to one of the fixed ports, held by the test.
class HeldPort {
 public:
  explicit HeldPort(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    (void)::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "port " << port;
    ::listen(fd_, 1);
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

 private:
  int fd_ = -1;
};

struct Exchange {
  bool connected = false;
  std::string answer;  // everything the listener wrote before closing
  std::chrono::milliseconds took{};
};

// Sends `request` (possibly nothing) to the port and reads until the listener closes.
Exchange talk(std::uint16_t port, const std::string& request) {
  Exchange out;
  const auto start = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return out;
  }
  out.connected = true;
  if (!request.empty()) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 8000) <= 0) break;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    out.answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return out;
}

std::string get(const std::string& target, const std::string& host) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: test\r\nAccept: */*\r\n\r\n";
}

TEST(OAuthWait, AnswersOnlyItsOwnRedirect) {
  auto listener = bind_loopback_listener(kOAuthPorts);
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->port();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string state = "Zq8kO2mD0v1tLr3n5bY7xW9aC4eG6iK8sU0wQ2yT4uA";
  CallbackOutcome outcome;
  std::thread wait([&, l = std::move(*listener)]() mutable { outcome = gitlab_oauth_flow(std::move(l), state, "de", 30s); });

  struct Row {
    const char* name;
    std::string request;
    const char* status_line;  // nullptr: closed without an answer
  };
  const Row rows[] = {
      {"another resource", get("/favicon.ico", host), "HTTP/1.1 404 Not Found\r\n"},
      {"the right state on another path", get("/other?code=c&state=" + state, host), "HTTP/1.1 404 Not Found\r\n"},
      {"no state", get("/callback?code=c", host), "HTTP/1.1 400 Bad Request\r\n"},
      {"a wrong state", get("/callback?code=c&state=wrong", host), "HTTP/1.1 400 Bad Request\r\n"},
      {"the state in other case", get("/callback?code=c&state=zq8kO2mD0v1tLr3n5bY7xW9aC4eG6iK8sU0wQ2yT4uA", host),
       "HTTP/1.1 400 Bad Request\r\n"},
      {"the state one longer", get("/callback?code=c&state=" + state + "A", host), "HTTP/1.1 400 Bad Request\r\n"},
      {"the state with an escape", get("/callback?code=c&state=%5Aq8kO2mD0v1tLr3n5bY7xW9aC4eG6iK8sU0wQ2yT4uA", host),
       "HTTP/1.1 400 Bad Request\r\n"},
      {"another Host", get("/callback?code=c&state=" + state, "localhost:" + std::to_string(port)),
       "HTTP/1.1 400 Bad Request\r\n"},
      {"no Host", "GET /callback?code=c&state=" + state + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"a request line without end", "GET /callback?code=c&state=" + state, nullptr},
      {"a connection that says nothing", "", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Exchange e = talk(port, row.request);
    ASSERT_TRUE(e.connected);
    if (row.status_line == nullptr) {
      EXPECT_EQ(e.answer, "");
      EXPECT_GE(e.took, 1900ms);
      EXPECT_LT(e.took, 4000ms);
    } else {
      EXPECT_THAT(e.answer, StartsWith(row.status_line));
      EXPECT_THAT(e.answer, HasSubstr("Content-Length: 0\r\nConnection: close\r\n\r\n"));
    }
  }
  // The right one, with the later of two codes; the page is in the asked language.
  const Exchange done = talk(port, get("/callback?code=first&state=" + state + "&code=second", host));
  wait.join();
  EXPECT_THAT(done.answer, StartsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"));
  EXPECT_THAT(done.answer, HasSubstr("Alles erledigt"));
  EXPECT_EQ(outcome.kind, CallbackOutcome::Kind::code);
  EXPECT_EQ(outcome.value, "second");
  EXPECT_FALSE(talk(port, get("/callback", host)).connected) << "one redirect, then the listener is gone";
}

TEST(OAuthWait, RefusalLimitAndPorts) {
  // A refusal with the right state shows the page and is access denied; code and error: the code.
  for (const auto& [query, kind, value] :
       {std::tuple{std::string("error=access_denied&error_description=No&state=S"), CallbackOutcome::Kind::error,
                   std::string("oauth_access_denied")},
        std::tuple{std::string("error=x&code=c1&state=S"), CallbackOutcome::Kind::code, std::string("c1")}}) {
    auto listener = bind_loopback_listener(kOAuthPorts);
    ASSERT_TRUE(listener);
    const std::uint16_t port = listener->port();
    CallbackOutcome outcome;
    std::thread wait([&, l = std::move(*listener)]() mutable { outcome = gitlab_oauth_flow(std::move(l), "S", "fr", 30s); });
    const Exchange e = talk(port, get("/callback?" + query, "127.0.0.1:" + std::to_string(port)));
    wait.join();
    EXPECT_THAT(e.answer, HasSubstr("C’est fait"));
    EXPECT_EQ(outcome.kind, kind);
    EXPECT_EQ(outcome.value, value);
  }

  // Nobody comes: the wait ends at its limit and frees the port.
  auto listener = bind_loopback_listener(kOAuthPorts);
  ASSERT_TRUE(listener);
  const auto start = Clock::now();
  const CallbackOutcome none = gitlab_oauth_flow(std::move(*listener), "S", "en", 300ms);
  EXPECT_EQ(none.kind, CallbackOutcome::Kind::none);
  EXPECT_LT(Clock::now() - start, 1500ms);

  // 43117 taken: 43119; both taken: nothing.
  HeldPort first(kOAuthPorts[0]);
  auto second = bind_loopback_listener(kOAuthPorts);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->port(), kOAuthPorts[1]);
  EXPECT_FALSE(bind_loopback_listener(kOAuthPorts));
}

TEST(OAuthWait, AuthorisationAddress) {
  EXPECT_EQ(gitlab_authorize_url("gitlab.example", "id 1", "http://127.0.0.1:43119/callback", "st~_-.", "ch/+"),
            "https://gitlab.example/oauth/authorize?client_id=id%201&redirect_uri=http%3A%2F%2F127.0.0.1%3A43119%2Fcallback"
            "&response_type=code&state=st~_-.&scope=api&code_challenge=ch%2F%2B&code_challenge_method=S256");
}

// ---- connect_gitlab end to end -----------------------------------------------------------

// The base64 SHA-256 of the test server's public key: the one certificate Chromium is told to accept.
std::string server_key_pin() {
  auto pin = test::run({"sh", "-c",
                        "openssl x509 -in '" + test::test_server_certificate_file().string() +
                            "' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64"});
  EXPECT_EQ(pin.exit_code, 0) << pin.err;
  return test::trimmed(pin.out);
}

// Chromium headless in a fresh profile under `dir` per address (a profile in use would hand the
// address to the running browser), printing the page it ends on to `output`.
std::unique_ptr<ProgramUrlOpener> chromium_opener(const fs::path& dir, const fs::path& output) {
  const std::string command = "exec /usr/bin/chromium --headless --no-sandbox --disable-gpu --no-first-run "
                              "--user-data-dir=\"$(mktemp -d -p '" + dir.string() + "')\" "
                              "--ignore-certificate-errors-spki-list=" + server_key_pin() + " --dump-dom \"$1\"";
  return std::make_unique<ProgramUrlOpener>("/bin/sh", std::vector<std::string>{"-c", command, "chromium"}, output);
}

class ConnectGitLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's Chromium is not installed";
    trust_http_test_certificate_authority(test::test_ca_file());
    set_public_gitlab_host_for_tests(gitlab.host());
    set_oauth_wait_limit_for_tests(120s);  // Chromium on a loaded machine can take its time
    ::setenv(kGitLabClientIdVariable.data(), kClient, 1);
    ASSERT_TRUE(admin.call("create_repository", {{"path", repo.string()}, {"companyName", "Acme"}, {"yourName", "Ana"}})
                    .contains("ok"));
    ASSERT_EQ(test::run({"git", "-C", repo.string(), "remote", "add", "origin", gitlab.remote_url(kProject)}).exit_code, 0);
    script("approve", {});
    browser = chromium_opener(dir.path(), dir / "browser.out");
    admin.context.services.provide<UrlOpener>(browser.get());
  }
  void TearDown() override {
    ::unsetenv(kGitLabClientIdVariable.data());
    set_oauth_wait_limit_for_tests(std::chrono::duration_cast<std::chrono::milliseconds>(kOAuthWaitLimit));
  }

  void script(const std::string& decision, json extra) {
    json config = {{"client_id", kClient}, {"oauth", {{"decision", decision}, {"user", "ana.admin"}, {"lifetime", 7200}}}};
    for (auto& [key, value] : extra.items()) config[key] = value;
    gitlab.configure(config);
  }
  json connect(const std::string& locale = "en") { return admin.call("connect_gitlab", {{"repoPath", repo.string()}, {"locale", locale}}); }
  std::string stored_connection() {
    auto text = admin.credentials.read(core::kCredentialService, core::kProviderConnectionAccount);
    return text && *text ? **text : std::string("<none>");
  }
  // The page Chromium ended on: it prints it once loaded, then exits.
  std::string browser_saw(const std::string& file = "browser.out") {
    const auto until = Clock::now() + 15s;
    std::string seen;
    while (Clock::now() < until) {
      seen = fs::exists(dir / file) ? test::read_file(dir / file) : std::string();
      if (seen.find("</html>") != std::string::npos) break;
      std::this_thread::sleep_for(100ms);
    }
    return seen;
  }
  json request_to(const std::string& path_start) {
    for (const json& r : gitlab.requests()) {
      if (r["path"].get<std::string>().starts_with(path_start)) return r;
    }
    return nullptr;
  }

  test::FakeGitLab gitlab;
  test::TempDir dir;
  fs::path repo = dir / "qms";
  test::CommandHarness admin;
  std::unique_ptr<ProgramUrlOpener> browser;
};

TEST_F(ConnectGitLab, SignsInInTheBrowserAndStoresTheConnection) {
  const json answer = connect("it");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"], (json{{"remote_host", gitlab.host()}, {"oauth_available", true}, {"connected", true},
                                {"username", "ana.admin"}, {"method", "oauth"}, {"host_matches", true}}));
  EXPECT_THAT(browser_saw(), HasSubstr("Tutto pronto"));

  const json stored = json::parse(stored_connection());
  EXPECT_EQ(stored["host"], gitlab.host());
  EXPECT_EQ(stored["method"], "oauth");
  EXPECT_TRUE(stored["refresh_token"].is_string());
  EXPECT_NEAR(stored["expires_at_s"].get<double>(), static_cast<double>(unix_now_seconds() + 7200), 60.0);

  // What GitLab saw: the authorisation in the browser, the exchange, the user look-up.
  const json authorize = request_to("/oauth/authorize");
  ASSERT_FALSE(authorize.is_null());
  const std::string target = authorize["path"];
  EXPECT_THAT(target, HasSubstr("redirect_uri=http%3A%2F%2F127.0.0.1%3A43117%2Fcallback&response_type=code&state="));
  EXPECT_THAT(target, HasSubstr("&scope=api&code_challenge="));
  const json token = request_to("/oauth/token");
  EXPECT_EQ(token["body"], std::string("client_id=") + kClient +
                               "&grant_type=authorization_code&code=%3Ccode%3E"
                               "&redirect_uri=http%3A%2F%2F127.0.0.1%3A43117%2Fcallback&code_verifier=%3Ccode_verifier%3E");
  EXPECT_FALSE(token["headers"].contains("Authorization"));
  EXPECT_EQ(request_to("/api/v4/user")["headers"]["Authorization"], "Bearer <oauth>");

  // No token value anywhere in what GitLab was sent, but where it had to be (shown by kind).
  const std::string log = [&] {
    std::string all;
    for (const json& r : gitlab.requests()) all += r.dump() + "\n";
    return all;
  }();
  EXPECT_THAT(log, Not(HasSubstr(stored["access_token"].get<std::string>())));
  EXPECT_THAT(log, Not(HasSubstr(stored["refresh_token"].get<std::string>())));
  EXPECT_THAT(test::read_file(admin.config_dir / "config.json"), Not(HasSubstr(stored["access_token"].get<std::string>())));
}

TEST_F(ConnectGitLab, RefusalTimeLimitPortsAndConfiguration) {
  // Refused in the browser: the page is shown, nothing is stored.
  script("deny", {});
  EXPECT_EQ(connect(), json({{"error", "oauth_access_denied"}}));
  EXPECT_THAT(browser_saw(), HasSubstr("All set"));
  EXPECT_EQ(stored_connection(), "<none>");
  EXPECT_TRUE(request_to("/oauth/token").is_null());

  // 43117 taken: the redirect and the exchange name 43119.
  script("approve", {});
  {
    HeldPort held(kOAuthPorts[0]);
    browser = chromium_opener(dir.path(), dir / "browser2.out");
    admin.context.services.provide<UrlOpener>(browser.get());
    const std::size_t from = gitlab.requests().size();
    ASSERT_EQ(connect()["ok"]["method"], "oauth");
    const auto requests = gitlab.requests();
    std::string seen;
    for (std::size_t i = from; i < requests.size(); ++i) seen += requests[i].dump();
    EXPECT_THAT(seen, HasSubstr("redirect_uri=http%3A%2F%2F127.0.0.1%3A43119%2Fcallback&response_type"));
    EXPECT_THAT(seen, HasSubstr("&redirect_uri=http%3A%2F%2F127.0.0.1%3A43119%2Fcallback&code_verifier"));

    // Both taken: nothing bound, no browser.
    HeldPort also(kOAuthPorts[1]);
    const std::size_t before = gitlab.requests().size();
    EXPECT_EQ(connect(), json({{"error", "oauth_port_busy"}}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(gitlab.requests().size(), before);
  }

  // Nobody comes back within the (shortened) limit.
  set_oauth_wait_limit_for_tests(800ms);
  ProgramUrlOpener nowhere("/bin/true", {});
  admin.context.services.provide<UrlOpener>(&nowhere);
  const auto start = Clock::now();
  EXPECT_EQ(connect(), json({{"error", "browser_timeout"}}));
  EXPECT_LT(Clock::now() - start, 5s);

  // The token endpoint refuses the code: its message; GitLab unreachable for the exchange.
  set_oauth_wait_limit_for_tests(120s);  // Chromium on a loaded machine can take its time
  admin.context.services.provide<UrlOpener>(browser.get());
  script("approve", {{"failures", {{{"method", "POST"}, {"path", "/oauth/token"}, {"status", 401},
                                    {"body", R"({"error":"invalid_client","error_description":"Client authentication failed."})"}}}}});
  EXPECT_EQ(connect(), json({{"error", "provider_denied:Client authentication failed."}}));
  script("approve", {{"failures", {{{"method", "POST"}, {"path", "/oauth/token"}, {"drop", true}}}}});
  EXPECT_EQ(connect(), json({{"error", "provider_unreachable"}}));
  script("approve", {{"failures", {{{"method", "POST"}, {"path", "/oauth/token"}, {"status", 200}, {"body", "[\"only\"]"}}}}});
  EXPECT_EQ(connect(), json({{"error", "error decoding response body"}}));

  // No client identifier: refused before any port or browser.
  ::unsetenv(kGitLabClientIdVariable.data());
  const std::size_t before = gitlab.requests().size();
  EXPECT_EQ(connect(), json({{"error", "oauth_unconfigured"}}));
  ::setenv(kGitLabClientIdVariable.data(), "   ", 1);
  EXPECT_EQ(connect(), json({{"error", "oauth_unconfigured"}}));
  EXPECT_EQ(gitlab.requests().size(), before);
  EXPECT_THAT(stored_connection(), HasSubstr("\"method\":\"oauth\"")) << "the earlier connection stays";
}

// GitLab carries the code exchange out and the line breaks before its answer: the code went out
// once (GitLab has spent it), nothing is stored, and the next attempt starts in the browser again.
TEST_F(ConnectGitLab, ALostExchangeAnswerSendsTheCodeOnce) {
  script("approve", {{"failures", {{{"id", "lost"}, {"method", "POST"}, {"path", "/oauth/token"}, {"drop_after", true},
                                    {"times", 1}}}}});
  const auto exchanges = [&] {
    std::size_t n = 0;
    for (const json& r : gitlab.requests()) n += r["method"] == "POST" && r["path"] == "/oauth/token";
    return n;
  };
  EXPECT_EQ(connect(), json({{"error", "provider_unreachable"}}));
  EXPECT_EQ(exchanges(), 1u);
  EXPECT_EQ(stored_connection(), "<none>");
  EXPECT_TRUE(request_to("/api/v4/user").is_null());

  browser = chromium_opener(dir.path(), dir / "browser2.out");
  admin.context.services.provide<UrlOpener>(browser.get());
  EXPECT_EQ(connect()["ok"]["connected"], true);
  EXPECT_EQ(exchanges(), 2u);
  EXPECT_THAT(stored_connection(), HasSubstr("\"method\":\"oauth\""));
}

}  // namespace
}  // namespace tarvo::app
