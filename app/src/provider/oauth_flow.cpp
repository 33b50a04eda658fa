/*
 * Signs a user in to GitLab through the browser, using the OAuth authorization code flow with
 * PKCE. run_gitlab_oauth binds a loopback port, opens the authorize page, and waits on the
 * blocking pool while gitlab_oauth_flow answers local connections until the matching redirect
 * arrives or time runs out. The code is then exchanged for tokens, the user name is fetched with
 * the new token, and a connection record is returned to the caller, unsaved. The order matters:
 * the redirect address contains the bound port, and the exchange must repeat that address and
 * present the verifier behind the challenge.
 */
#include "provider/oauth_flow.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/text.hpp"
#include "error/error_codes.hpp"
#include "features/accounts/account_service.hpp"
#include "features/provider/gitlab_records.hpp"
#include "provider/gitlab_settings.hpp"
#include "trust/signing/secret.hpp"
#include "frame/file_services.hpp"

namespace tarvo::app {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The longest sleep between two accept attempts; a waiting connection ends the poll sooner.
constexpr auto kAcceptPause = 50ms;
constexpr auto kReadLimit = 2s;
constexpr std::size_t kMaxFurtherLines = 64;
// Longer lines are no browser's redirect; they end the reading of that request.
constexpr std::size_t kMaxLineBytes = 16 * 1024;

// A passed deadline gives 0, so poll returns at once; a negative number would make it wait without
// limit. The upper bound keeps the value within an int.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Reads an accepted connection line by line, the whole request bounded by one deadline.
class LineReader {
 public:
  // The descriptor is borrowed: whoever accepted the connection closes it.
  LineReader(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

  // The next line without its line ending; none when the connection ended, failed or was too slow.
  std::optional<std::string> line() {
    for (;;) {
      // The buffer is searched before the socket is touched, because one recv can bring several
      // lines. What follows the line feed stays for the next call.
      if (const std::size_t lf = buffer_.find('\n'); lf != std::string::npos) {
        std::string out = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return out;
      }
      // Reached only when the buffer has no line feed, so this bounds how much an unfinished line
      // can accumulate.
      if (buffer_.size() > kMaxLineBytes) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, remaining_ms(deadline_));
      // A signal only restarts the wait. The deadline is a fixed point in time, so repeated
      // interruptions do not extend it.
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char chunk[2048];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the peer closed its side; an unfinished line still in the buffer is dropped.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  Clock::time_point deadline_;
  std::string buffer_;
};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the browser has closed would raise SIGPIPE,
    // which ends the process by default. send may also take only part of the bytes, hence the
    // loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a browser that went away is told nothing more
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Content-Length counts bytes, which is what size() gives for the UTF-8 page. An empty body sends
// 0.
void write_loopback_answer(int fd, std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  write_all(fd, out);
}

struct Request {
  std::string target;
  std::optional<std::string> host;
};

// The request line and up to 64 further lines; none when even the request line did not come.
std::optional<Request> read_request(int fd) {
  LineReader reader(fd, Clock::now() + kReadLimit);
  auto request_line = reader.line();
  if (!request_line) return std::nullopt;
  Request request;
  const auto words = core::split_unicode_whitespace(*request_line);
  // For "GET /callback?code=a&state=b HTTP/1.1" the target is "/callback?code=a&state=b". With
  // fewer than two words it stays empty, and the caller answers 404.
  if (words.size() >= 2) request.target = std::string(words[1]);
  for (std::size_t i = 0; i < kMaxFurtherLines; ++i) {
    auto line = reader.line();
    // A connection that ends or stalls after the request line still yields a request, with the
    // headers read so far. Without a Host among them it fails the caller's host check.
    if (!line) break;
    const std::string_view text = core::trim_unicode_whitespace(*line);
    if (text.empty()) break;
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && core::equals_ascii_ci(text.substr(0, colon), "host")) {
      request.host = std::string(core::trim_unicode_whitespace(text.substr(colon + 1)));
    }
  }
  return request;
}

struct Query {
  std::optional<std::string> code;
  std::optional<std::string> state;
};

// `code` and `state` of the query, taken as they stand (no decoding); a later piece wins.
Query read_query(std::string_view query) {
  Query out;
  for (std::string_view piece : core::split(query, '&')) {
    // The split is at the first equals sign, so "code=a=b" gives the value "a=b". A piece without
    // one is ignored.
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = piece.substr(eq + 1);
    if (key == "code") out.code = std::string(value);
    else if (key == "state") out.state = std::string(value);
  }
  return out;
}

std::string redirect_uri_for(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/callback"; }

}  // namespace

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

// Ports are tried in the given order and the first that both binds and listens is used. The
// returned listener takes over the descriptor; a failed attempt closes its own before the next
// port.
std::optional<LoopbackListener> bind_loopback_listener(std::span<const std::uint16_t> ports) {
  for (std::uint16_t port : ports) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    // Connections of an earlier run linger in TIME_WAIT on the port; they must not make it look
    // busy. (A port another program listens on stays refused.)
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Binding to the loopback address keeps the port unreachable from other machines.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 16) == 0) {
      return LoopbackListener(fd, port);
    }
    ::close(fd);
  }
  return std::nullopt;
}

std::string oauth_done_page(std::string_view locale) {
  struct Words {
    std::string_view lang, title, line;
  };
  static constexpr Words kWords[] = {
      {"en", "All set", "You can close this tab and return to tarvo."},
      {"de", "Alles erledigt", "Sie können diesen Tab schließen und zu tarvo zurückkehren."},
      {"fr", "C’est fait", "Vous pouvez fermer cet onglet et revenir à tarvo."},
      {"it", "Tutto pronto", "Puoi chiudere questa scheda e tornare a tarvo."},
      {"es", "Todo listo", "Puede cerrar esta pestaña y volver a tarvo."},
  };
  const Words* words = &kWords[0];
  // Only an exact match changes the language, so "de" gives German while "de-AT" or an unknown
  // locale keeps English.
  for (const Words& candidate : kWords) {
    if (candidate.lang == locale) words = &candidate;
  }
  return "<!DOCTYPE html>\n<html lang=\"" + std::string(words->lang) + "\"><head><meta charset=\"utf-8\"><title>" +
         std::string(words->title) + "</title></head><body><h1>" + std::string(words->title) + "</h1><p>" +
         std::string(words->line) + "</p></body></html>\n";
}

// Serves connections one at a time and takes ownership of the listener, so the port is released
// when this returns. Requests that do not match are answered and the wait goes on, so a stray
// request for an icon cannot end the sign-in.
CallbackOutcome gitlab_oauth_flow(LoopbackListener listener, std::string_view state, std::string_view locale,
                                  std::chrono::milliseconds limit) {
  const int flags = ::fcntl(listener.fd(), F_GETFL);
  // In blocking mode accept4 could hang beyond the deadline when no connection is pending;
  // non-blocking mode returns control to the loop.
  if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return {};
  const std::string expected_host = "127.0.0.1:" + std::to_string(listener.port());
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    const int connection = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // These errors mean nothing is ready, a signal arrived or a client gave up before being
      // accepted, so waiting continues. Another error ends the flow.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        const int left = remaining_ms(deadline);
        if (left == 0) return {};
        pollfd p{listener.fd(), POLLIN, 0};
        (void)::poll(&p, 1, std::min<int>(left, static_cast<int>(kAcceptPause.count())));
        continue;
      }
      return {};
    }
    auto request = read_request(connection);
    if (!request) {
      ::close(connection);
      // A connection that sent no request line within the read limit is dropped without using up
      // the wait, as browsers may open connections they never use.
      continue;
    }
    const std::string_view target = request->target;
    const std::size_t mark = target.find('?');
    // Without a question mark the position is npos, and substr then takes the whole target as the
    // path.
    const std::string_view path = target.substr(0, mark);
    const Query query = read_query(mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1));
    if (path != "/callback") {
      write_loopback_answer(connection, "404 Not Found", {});
    } else if (request->host != expected_host || query.state != state) {
      write_loopback_answer(connection, "400 Bad Request", {});
    } else {
      write_loopback_answer(connection, "200 OK", oauth_done_page(locale));
      ::close(connection);
      // A matching state without a code is GitLab's redirect for a refused sign-in. It ends the
      // wait as an error, though the browser has received the same closing page.
      if (query.code) return CallbackOutcome{CallbackOutcome::Kind::code, *query.code};
      return CallbackOutcome{CallbackOutcome::Kind::error, std::string(codes::code_text(codes::kOauthAccessDenied))};
    }
    ::close(connection);
  }
}

std::string gitlab_authorize_url(std::string_view host, std::string_view client_id, std::string_view redirect_uri,
                                 std::string_view state, std::string_view challenge) {
  // The values are percent-encoded because the redirect address contains colons and slashes, and a
  // stray ampersand would start a new parameter. Only the challenge goes into the address, never
  // the verifier.
  return "https://" + std::string(host) + "/oauth/authorize?client_id=" + core::percent_encode(client_id) +
         "&redirect_uri=" + core::percent_encode(redirect_uri) + "&response_type=code&state=" +
         core::percent_encode(state) + "&scope=api&code_challenge=" + core::percent_encode(challenge) +
         "&code_challenge_method=S256";
}

ProviderOutcome<core::ProviderConnection> run_gitlab_oauth(const AppContext& app, const core::GitLabRemote& project,
                                                           const std::string& locale) {
  const std::string host = public_gitlab_host();
  // Checked before a port is bound or a browser opened, so a project on another host fails without
  // side effects.
  if (project.host != host) return app_fail(codes::kOauthPublicGitlabOnly);
  const std::optional<std::string> client_id = gitlab_client_id();
  if (!client_id) return app_fail(codes::kOauthUnconfigured);
  // The socket must listen before the browser opens. A redirect that arrives before the pool task
  // starts then waits in the listen queue instead of being refused.
  auto listener = bind_loopback_listener(kOAuthPorts);
  if (!listener) return app_fail(codes::kOauthPortBusy);
  const std::string redirect_uri = redirect_uri_for(listener->port());
  core::PkcePair pkce = core::new_pkce_pair();
  core::SecretString verifier(std::move(pkce.verifier));
  // A second pair is generated just for its random verifier, which serves as the state. It must
  // differ from the PKCE verifier, because the state is visible in the browser's address.
  core::SecretString state(core::new_pkce_pair().verifier);

  UrlOpener* opener = app.services.find<UrlOpener>();
  if (opener == nullptr) return app_fail(AppError::described(core::CoreErrorCode::read_failed, "no browser can be opened from here"));
  if (auto opened = opener->open_url(gitlab_authorize_url(host, *client_id, redirect_uri, state.view(), pkce.challenge));
      !opened) {
    return std::unexpected(std::move(opened).error());
  }

  // The task owns the listener and its own copies of state and locale. It must be mutable to move
  // the listener out and wipe its plain copy of the state.
  auto outcome = on_blocking_pool(app, [l = std::move(*listener), expected = state.str(), locale,
                                        limit = oauth_wait_limit()]() mutable -> ProviderOutcome<CallbackOutcome> {
    CallbackOutcome result = gitlab_oauth_flow(std::move(l), expected, locale, limit);
    core::wipe_string(expected);
    return result;
  });
  if (!outcome) return std::unexpected(std::move(outcome).error());
  // No outcome is reported as a timeout, including when the listener could not be used, since the
  // flow returns the same empty result for both.
  if (outcome->kind == CallbackOutcome::Kind::none) return app_fail(codes::kBrowserTimeout);
  if (outcome->kind == CallbackOutcome::Kind::error) return app_fail(codes::kOauthAccessDenied);

  core::SecretString code(std::move(outcome->value));
  // OAuth requires the same redirect address here as in the authorize request. GitLab hashes the
  // verifier and compares it with the challenge sent earlier, so an intercepted code alone is not
  // enough.
  GitLabRequest exchange{"POST", "https://" + host + "/oauth/token",
                         "client_id=" + core::percent_encode(*client_id) +
                             "&grant_type=authorization_code&code=" + core::percent_encode(code.view()) +
                             "&redirect_uri=" + core::percent_encode(redirect_uri) +
                             "&code_verifier=" + core::percent_encode(verifier.view()),
                         "application/x-www-form-urlencoded"};
  auto answer = send_to_gitlab(exchange, std::nullopt);
  // Wiped before the answer is examined, so the code and verifier are cleared from the body on the
  // failure paths as well.
  core::wipe_string(exchange.body);
  if (!answer) return std::unexpected(std::move(answer).error());
  if (answer->status < 200 || answer->status > 299) {
    // Here a 401 refuses this program's client registration, not a token of the user's.
    if (answer->status == 401) {
      return app_fail(AppError::with_shown_detail(codes::kProviderDenied, core::gitlab_error_message(answer->body)));
    }
    return std::unexpected(map_provider_http_error(*answer));
  }
  auto tokens = core::read_gitlab_tokens(answer->body);
  // The tokens have been parsed out by now; wiping before the check also covers an undecodable
  // body.
  core::wipe_string(answer->body);
  if (!tokens) return undecodable_body();

  // The token's first use. If it fails, the whole sign-in fails, so no connection is returned
  // without a user name.
  auto username = fetch_gitlab_user(project.api_base, tokens->access_token);
  if (!username) return std::unexpected(std::move(username).error());
  core::ProviderConnection connection;
  connection.host = host;
  connection.username = std::move(*username);
  connection.method = "oauth";
  connection.access_token = tokens->access_token;
  connection.refresh_token = tokens->refresh_token;
  // GitLab sends a lifetime, while the record holds a point in time: 7200 seconds received at
  // clock value 1000 become 8200. Without a lifetime the field keeps its default.
  if (tokens->expires_in) connection.expires_at_s = expiry_after(*tokens->expires_in);
  return connection;
}

}  // namespace tarvo::app
