/*
 * Takes a browser's return over plain HTTP on a local port: account_signin_listener accepts
 * connections one after another and hands each to serve, which reads the request line and headers
 * with read_line, checks the Host header and the id, and answers with a page or a 404. A
 * connection that does not match leaves the loop running; the first match ends it. The caller
 * binds a LoopbackSocket first and keeps it alive during the wait, because the listener only
 * borrows its descriptor and port. Two process-wide atomics link the calls: the wait limit, read
 * once when a wait starts, and the listener counter, by which a newer wait displaces an older one.
 */
#include "net/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/text.hpp"

namespace tarvo::app {
namespace {

using Clock = std::chrono::steady_clock;
// Upper bound on how long an idle listener takes to notice a new connection, its deadline or a
// newer listener.
constexpr std::chrono::milliseconds kPollInterval{50};
constexpr std::chrono::milliseconds kReadLimit{2000};
// Counts the lines after the request line. Reading stops after 64 of them even if the blank line
// has not come, so a Host header further down goes unseen and the request gets the 404.
constexpr int kHeaderLines = 64;
constexpr std::size_t kLineLimit = 16 * 1024;

// Held as a plain millisecond count so that it can be atomic; the default of 300 seconds is stored
// as 300000.
std::atomic<std::int64_t> g_wait_limit_ms{std::chrono::duration_cast<std::chrono::milliseconds>(kBrowserWaitLimit).count()};
// Each listener takes the next number; a listener whose number is no longer the latest ends.
std::atomic<std::uint64_t> g_latest_listener{0};

// Closes the descriptor on every way out of the scope that holds it. Keep one instance per
// descriptor, since a copy would close the same number twice.
struct Connection {
  int fd;
  ~Connection() { ::close(fd); }
};

// One line up to and including "\n" (or the end of the stream), read within the read limit.
// None when the read fails, times out or the line is no UTF-8.
std::optional<std::string> read_line(int fd, std::string& buffered) {
  // The deadline covers the whole line, not each recv, so a client sending one byte at a time
  // cannot extend it. The next line starts with a fresh 2 seconds.
  const auto deadline = Clock::now() + kReadLimit;
  for (;;) {
    // The buffer is searched before the socket is read, because one recv may bring several lines.
    // What follows the newline stays in `buffered` for the next call, so all calls for a
    // connection must share the same string.
    if (const auto end = buffered.find('\n'); end != std::string::npos) {
      std::string line = buffered.substr(0, end + 1);
      buffered.erase(0, end + 1);
      if (!core::is_valid_utf8(line)) return std::nullopt;
      return line;
    }
    // Reached only when the buffer holds no newline. A buffer of exactly 16384 bytes still gets
    // one more recv of up to 2048, so a line can grow to 18432 bytes before an unfinished one is
    // refused.
    if (buffered.size() > kLineLimit) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Must come before poll, which takes a negative timeout as "wait forever". The cast drops
    // fractions, so less than a whole millisecond left also counts as expired.
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    // A signal is no timeout: the loop goes round again and works out the remaining time anew.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[2048];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) {
      // At the end of the stream an unfinished last line still counts as a line. The call after it
      // finds the buffer empty and returns none, which ends the header loop in serve.
      if (buffered.empty()) return std::nullopt;
      std::string line = std::move(buffered);
      // A moved-from string has unspecified content; clearing it makes sure the next call starts
      // from an empty buffer.
      buffered.clear();
      if (!core::is_valid_utf8(line)) return std::nullopt;
      return line;
    }
    buffered.append(chunk, static_cast<std::size_t>(n));
  }
}

// Repeats send until all bytes are out, since a socket may take only part of them. MSG_NOSIGNAL
// turns a connection closed by the browser into an error return; without it SIGPIPE would end the
// process by default.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_not_found(int fd) {
  write_all(fd,
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
}

// The Host header names this listener exactly: a browser that followed the redirect always sends
// it, and a page that reached the port under another name (or a client without one) is no
// browser returning from the service.
bool expected_host(std::string_view header_value, std::string_view expected) {
  return core::trim_unicode_whitespace(header_value) == expected;
}

// `request` only decides whether the connection is the expected one; `callback` is what the caller
// receives. None means the parameter was absent, whereas "code=" gives an empty string.
struct ParsedRequest {
  std::optional<std::string> request;
  BrowserCallback callback;
};

// For "GET /?request=a1&code=x HTTP/1.1" the second piece is the target, and the text after "?"
// yields request "a1" and code "x". The path and the method are not looked at. Values are taken as
// sent, without percent-decoding, and a repeated key keeps its last value.
ParsedRequest parse_query(std::string_view request_line) {
  ParsedRequest parsed;
  const std::vector<std::string_view> pieces = core::split_unicode_whitespace(request_line);
  const std::string_view target = pieces.size() >= 2 ? pieces[1] : std::string_view{};
  const auto question = target.find('?');
  if (question == std::string_view::npos) return parsed;
  for (std::string_view piece : core::split(target.substr(question + 1), '&')) {
    // Splits at the first "=" only, so "code=ab=" gives the value "ab=".
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = piece.substr(0, equals);
    std::string value(piece.substr(equals + 1));
    if (key == "request") parsed.request = std::move(value);
    else if (key == "code") parsed.callback.code = std::move(value);
    else if (key == "outcome") parsed.callback.outcome = std::move(value);
  }
  return parsed;
}

// Serves one accepted connection: the callback when it was the expected return.
std::optional<BrowserCallback> serve(int fd, std::string_view host, std::string_view expected_id, std::string_view locale) {
  // Takes ownership of the accepted socket, so the early returns below need no close of their own.
  Connection connection{fd};
  std::string buffered;
  auto request_line = read_line(fd, buffered);
  if (!request_line) return std::nullopt;  // dropped without an answer
  bool host_seen = false;
  bool host_ok = true;
  for (int i = 0; i < kHeaderLines; ++i) {
    auto line = read_line(fd, buffered);
    if (!line) break;
    const std::string_view header = core::trim_unicode_whitespace(*line);
    if (header.empty()) break;
    const auto colon = header.find(':');
    if (colon != std::string_view::npos && core::equals_ascii_ci(header.substr(0, colon), "host")) {
      host_seen = true;
      // One mismatch sticks: with two Host headers both must match, and a good one cannot make up
      // for a bad one in either order.
      host_ok = host_ok && expected_host(header.substr(colon + 1), host);
    }
  }
  ParsedRequest parsed = parse_query(*request_line);
  // `host_seen` is needed besides `host_ok`, which starts out true and would let a request without
  // a Host header pass.
  if (host_seen && host_ok && parsed.request && *parsed.request == expected_id) {
    write_loopback_response(fd, signin_done_page(locale));
    return std::move(parsed.callback);
  }
  write_not_found(fd);
  return std::nullopt;
}

// The product's wordmark, drawn for these pages: three letters in ink, the "o" in the brand colour.
constexpr std::string_view kWordmark =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="277" height="70" viewBox="0 0 277.25 70.48" role="img" aria-label="tarvo">)"
    R"(<path fill="#12151B" d="M14 6h11v14h13v10H25v22c0 5 2 7 7 7h6v10h-8c-11 0-16-5-16-16V30H4V20h10z"/>)"
    R"(<path fill="#12151B" d="M68 19c14 0 22 7 22 20v30H79v-6c-3 5-8 7-15 7-11 0-18-6-18-15s7-15 20-15h13v-1c0-6-4-10-11-10-6 0-10 2-13 6l-7-7c5-6 12-9 20-9zm-2 26c-6 0-9 2-9 6s3 6 8 6c8 0 14-4 14-11v-1z"/>)"
    R"(<path fill="#12151B" d="M104 20h11v8c3-6 9-9 17-9v11c-10 0-17 5-17 15v24h-11zM136 20h12l13 35 13-35h12l-19 49h-12z"/>)"
    R"(<path fill="#0F4C91" d="M222 19c15 0 26 11 26 25s-11 26-26 26-26-11-26-26 11-25 26-25zm0 11c-8 0-14 6-14 14s6 15 14 15 14-7 14-15-6-14-14-14z"/>)"
    R"(</svg>)";

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, as an empty match would be found at every step and the loop
// would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::optional<LoopbackSocket> LoopbackSocket::bind(std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 asks the system for a free port; getsockname below reads back which one it chose.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The message is taken before close, which may overwrite errno.
    error = std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  return LoopbackSocket(fd, ntohs(address.sin_port));
}

LoopbackSocket::~LoopbackSocket() {
  // A moved-from object holds -1 and closes nothing, so the descriptor is closed once, by its last
  // owner.
  if (fd_ >= 0) ::close(fd_);
}

std::optional<BrowserCallback> account_signin_listener(const LoopbackSocket& socket, std::string_view expected_id,
                                                       std::string_view locale) {
  // Taking a number displaces the listeners before it: they compare their own number with the
  // latest and give up when it differs.
  const std::uint64_t mine = ++g_latest_listener;
  const int flags = ::fcntl(socket.fd(), F_GETFL);
  // With a blocking accept the loop could check neither the deadline nor the counter while no
  // browser connects.
  if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return std::nullopt;
  const auto deadline = Clock::now() + std::chrono::milliseconds(g_wait_limit_ms.load());
  const std::string host = "127.0.0.1:" + std::to_string(socket.port());
  for (;;) {
    const int connection = ::accept4(socket.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // No pending connection and an interrupting signal are the normal idle cases; any other
      // error ends the wait.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return std::nullopt;
      if (Clock::now() >= deadline || g_latest_listener.load() != mine) return std::nullopt;
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    // The accepted socket must block (with the read limit) whatever the listener's mode.
    const int accepted_flags = ::fcntl(connection, F_GETFL);
    if (accepted_flags >= 0) ::fcntl(connection, F_SETFL, accepted_flags & ~O_NONBLOCK);
    if (auto callback = serve(connection, host, expected_id, locale)) return callback;
  }
}

void write_loopback_response(int connection, std::string_view html) {
  // Content-Length counts bytes, which is what size() gives; the dashes and accented letters in
  // the pages take several bytes each in UTF-8.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  head += std::to_string(html.size());
  head += "\r\nConnection: close\r\n\r\n";
  write_all(connection, head);
  write_all(connection, html);
}

std::string signin_done_page(std::string_view locale) {
  std::string_view title = "All set";
  std::string_view message = "You can close this tab — everything continues in tarvo.";
  // Compared exactly: "de-CH" gets the English text, while the page's lang attribute still says
  // "de-CH".
  if (locale == "de") {
    title = "Fertig";
    message = "Sie können diesen Tab schließen — in tarvo geht es weiter.";
  } else if (locale == "fr") {
    title = "C'est fait";
    message = "Vous pouvez fermer cet onglet — la suite se passe dans tarvo.";
  } else if (locale == "it") {
    title = "Fatto";
    message = "Puoi chiudere questa scheda — si continua in tarvo.";
  } else if (locale == "es") {
    title = "Listo";
    message = "Puedes cerrar esta pestaña — seguimos en tarvo.";
  }
  return render_return_page(locale, "<h1>" + std::string(title) + "</h1><p>" + std::string(message) + "</p>");
}

std::string render_return_page(std::string_view locale, std::string_view content) {
  // Swaps the fixed colours for classes, so that the style sheet can recolour the wordmark in dark
  // mode. The search strings must match the fill attributes in kWordmark character for character,
  // or the letters keep their fixed colour.
  std::string wordmark = replace_all(std::string(kWordmark), R"(fill="#12151B")", R"(class="wm-ink")");
  wordmark = replace_all(std::move(wordmark), R"(fill="#0F4C91")", R"(class="wm-o")");
  std::string page = "<!doctype html><html lang=\"";
  page += locale;
  page +=
      "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>tarvo</title><style>"
      ":root{color-scheme:light dark;--brand:#0f4c91;--ink:#12151b;--muted:#565d69;--page:#f6f7f9}"
      "@media (prefers-color-scheme: dark){:root{--brand:#6ea8f0;--ink:#edeff3;--muted:#a6aebb;--page:#0e1116}}"
      "body{margin:0;min-height:100vh;display:grid;place-items:center;background:var(--page);color:var(--ink);"
      "font-family:system-ui,-apple-system,'Segoe UI',Roboto,sans-serif}"
      "main{max-width:26rem;padding:2.5rem 2rem;text-align:center}"
      ".wm-ink{fill:var(--ink)}.wm-o{fill:var(--brand)}"
      "h1{margin:0 0 .45rem;font-size:1.25rem;font-weight:600;letter-spacing:-.01em}"
      "p{margin:0;font-size:.85rem;line-height:1.55;color:var(--muted)}"
      "</style></head><body><main>";
  page += wordmark;
  // Inserted without escaping, so `content` must already be finished HTML.
  page += content;
  page += "</main></body></html>";
  return page;
}

void set_browser_wait_limit_for_tests(std::chrono::milliseconds limit) { g_wait_limit_ms = limit.count(); }

}  // namespace tarvo::app
