// The loopback end of the browser round trip, against real sockets on 127.0.0.1: which browser
// requests end the wait and what they hand back, what the browser is answered, and the pages.

#include "net/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tarvo::app {
namespace {

using namespace std::chrono_literals;

// Sends `bytes` to the port and reads the whole answer ("" when the listener closed silently).
std::string exchange(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "connect failed";
  }
  // An empty `bytes` sends nothing yet keeps the connection open, so the read below blocks until
  // the listener hangs up. MSG_NOSIGNAL turns a write to a peer that already closed into an error
  // instead of a SIGPIPE that would end the test program.
  if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string answer;
  char chunk[4096];
  // The answer is complete only when the listener closes: `recv` gives 0 then, and a negative
  // result ends the loop the same way with whatever had arrived. Content-Length is not looked at.
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// A browser's request to the listener on `port`; `host` replaces the whole Host line's value
// (nullopt: no Host line at all).
std::string get(int port, const std::string& target, std::optional<std::string> host = std::string()) {
  // The target goes out exactly as given, without any escaping, so a row can put a raw `%2B` or
  // `+` on the wire.
  std::string request = "GET " + target + " HTTP/1.1\r\n";
  if (host) request += "Host: " + (host->empty() ? "127.0.0.1:" + std::to_string(port) : *host) + "\r\n";
  return request + "User-Agent: test\r\n\r\n";
}

std::optional<LoopbackSocket> bound() {
  std::string error;
  auto socket = LoopbackSocket::bind(error);
  EXPECT_TRUE(socket) << error;
  return socket;
}

// Runs the listener on its own thread so that the test thread can play the browser. The order of
// the members matters: `result` is destroyed before `socket`, and the destructor of a future from
// `std::async` blocks until its task has returned, so the listener never outlives the socket it
// uses. The task holds `this`, so the object must stay where it was built.
struct Waiting {
  std::optional<LoopbackSocket> socket;
  std::future<std::optional<BrowserCallback>> result;
  explicit Waiting(const std::string& expected, const std::string& locale = "en") : socket(bound()) {
    // `std::launch::async` is required: a deferred task would start only at `result.get()`, after
    // the browser's side was meant to have its answer. Both strings are copied because the
    // constructor's arguments may be temporaries that are gone while the task still runs.
    result = std::async(std::launch::async, [this, expected, locale] {
      return account_signin_listener(*socket, expected, locale);
    });
  }
  int port() const { return socket->port(); }
};

TEST(LoopbackListener, EndsOnTheExpectedRequestOnly) {
  struct Row {
    const char* name;
    std::string target;
    std::optional<std::string> code;
    std::optional<std::string> outcome;
  };
  // A `code` key without `=` yields no value while `code=` yields an empty one, which is why the
  // expected fields are optionals and not plain strings.
  const Row rows[] = {
      {"code and outcome", "/?request=ABC&code=xyz&outcome=registered", "xyz", "registered"},
      {"any path", "/some/where?request=ABC&code=xyz", "xyz", std::nullopt},
      {"later request wins", "/?request=X&request=ABC&code=1", "1", std::nullopt},
      {"no percent-decoding", "/?request=ABC&code=a%2Bb+c", "a%2Bb+c", std::nullopt},
      {"value holding =", "/?request=ABC&code=a=b", "a=b", std::nullopt},
      {"a key without = is skipped", "/?request=ABC&code", std::nullopt, std::nullopt},
      {"empty code", "/?request=ABC&code=", "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A matching request ends the wait for good, so each row needs a listener of its own.
    Waiting waiting("ABC");
    const std::string answer = exchange(waiting.port(), get(waiting.port(), row.target));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_NE(answer.find("<h1>All set</h1>"), std::string::npos);
    auto callback = waiting.result.get();
    ASSERT_TRUE(callback);
    EXPECT_EQ(callback->code, row.code);
    EXPECT_EQ(callback->outcome, row.outcome);
  }
}

// One listener receives all the refused requests and then the right one, so the final success also
// proves that none of the refusals ended the wait.
TEST(LoopbackListener, OtherRequestsGetNotFoundAndTheWaitGoesOn) {
  Waiting waiting("ABC1", "de");
  const std::string not_found =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(exchange(waiting.port(), get(waiting.port(), "/favicon.ico")), not_found);
  // `%31` is an escaped `1`. If the value were decoded before the comparison it would equal `ABC1`
  // and end the wait.
  EXPECT_EQ(exchange(waiting.port(), get(waiting.port(), "/?request=ABC%31&code=x")), not_found);
  EXPECT_EQ(exchange(waiting.port(), get(waiting.port(), "/?request=abc1&code=x")), not_found);
  // A page elsewhere that names the loopback port in a link reaches it under another host name.
  EXPECT_EQ(exchange(waiting.port(), get(waiting.port(), "/?request=ABC1&code=x",
                                           "attacker.example:" + std::to_string(waiting.port()))),
            not_found);
  // Only this listener's own name counts: no Host at all, another port, a second Host line, or
  // another spelling of the loopback address.
  EXPECT_EQ(exchange(waiting.port(), get(waiting.port(), "/?request=ABC1&code=x", std::nullopt)), not_found);
  // The address is right here and only the port differs from the listener's.
  EXPECT_EQ(exchange(waiting.port(), get(waiting.port(), "/?request=ABC1&code=x", "127.0.0.1:1")), not_found);
  EXPECT_EQ(exchange(waiting.port(), get(waiting.port(), "/?request=ABC1&code=x", "localhost:" + std::to_string(waiting.port()))),
            not_found);
  // The line break inside the value ends the first Host line and begins a second. The first one
  // alone would be accepted, so the refusal comes from the extra line.
  EXPECT_EQ(exchange(waiting.port(), get(waiting.port(), "/?request=ABC1&code=x",
                                         "127.0.0.1:" + std::to_string(waiting.port()) + "\r\nHost: evil.test")),
            not_found);
  // A client that connects and says nothing is dropped after about 2 seconds without an answer.
  const auto silent_start = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange(waiting.port(), ""), "");
  EXPECT_LT(std::chrono::steady_clock::now() - silent_start, 4s);
  // A wait of zero only asks for the state: `timeout` means that the listener has not returned
  // yet.
  EXPECT_EQ(waiting.result.wait_for(0ms), std::future_status::timeout);

  const std::string done = exchange(waiting.port(), get(waiting.port(), "/?request=ABC1&code=right"));
  EXPECT_NE(done.find("<h1>Fertig</h1>"), std::string::npos);
  auto callback = waiting.result.get();
  ASSERT_TRUE(callback);
  EXPECT_EQ(callback->code, "right");
}

TEST(LoopbackListener, GivesUpAtTheLimitAndWhenANewerOneStarts) {
  // The limit is shared by the whole process, so it is set before the listener's thread starts and
  // put back after the inner block has ended that listener.
  set_browser_wait_limit_for_tests(400ms);
  {
    Waiting waiting("ABC");
    EXPECT_EQ(waiting.result.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(waiting.result.get());
  }
  set_browser_wait_limit_for_tests(std::chrono::duration_cast<std::chrono::milliseconds>(kBrowserWaitLimit));
  Waiting older("OLD");
  // Starting two tasks guarantees no order between them. Without the pause the newer listener
  // could come first and be the one that is ended.
  std::this_thread::sleep_for(200ms);  // the older one is waiting
  Waiting newer("NEW");
  EXPECT_EQ(older.result.wait_for(5s), std::future_status::ready);
  // Being replaced looks the same to the caller as running out of time: an empty result.
  EXPECT_FALSE(older.result.get());
  exchange(newer.port(), get(newer.port(), "/?request=NEW&code=c"));
  auto callback = newer.result.get();
  ASSERT_TRUE(callback);
  EXPECT_EQ(callback->code, "c");
}

TEST(LoopbackPages, DonePageAndFrame) {
  struct Row {
    const char* locale;
    const char* title;
    const char* message;
  };
  // The language is matched exactly: `DE`, `de-CH` and the empty string get the English text just
  // as the unlisted `pt` does, while the `lang` attribute still repeats the locale as it was
  // passed.
  const Row rows[] = {
      {"de", "Fertig", "Sie können diesen Tab schließen — in tarvo geht es weiter."},
      {"fr", "C'est fait", "Vous pouvez fermer cet onglet — la suite se passe dans tarvo."},
      {"it", "Fatto", "Puoi chiudere questa scheda — si continua in tarvo."},
      {"es", "Listo", "Puedes cerrar esta pestaña — seguimos en tarvo."},
      {"en", "All set", "You can close this tab — everything continues in tarvo."},
      {"pt", "All set", "You can close this tab — everything continues in tarvo."},
      {"DE", "All set", "You can close this tab — everything continues in tarvo."},
      {"de-CH", "All set", "You can close this tab — everything continues in tarvo."},
      {"", "All set", "You can close this tab — everything continues in tarvo."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locale);
    const std::string page = signin_done_page(row.locale);
    EXPECT_TRUE(page.starts_with(std::string("<!doctype html><html lang=\"") + row.locale + "\"><head>"));
    // The searched text runs through the closing `html` tag, so it also pins that nothing stands
    // between the message and the end of the markup.
    EXPECT_NE(page.find(std::string("<h1>") + row.title + "</h1><p>" + row.message + "</p></main></body></html>"),
              std::string::npos);
  }
  const std::string frame = render_return_page("en", "<p>x</p>");
  EXPECT_EQ(frame.find("fill=\"#12151B\""), std::string::npos);
  EXPECT_EQ(frame.find("fill=\"#0F4C91\""), std::string::npos);
  EXPECT_NE(frame.find("class=\"wm-o\""), std::string::npos);
  EXPECT_NE(frame.find("viewBox=\"0 0 277.25 70.48\""), std::string::npos);
  EXPECT_NE(frame.find("@media (prefers-color-scheme: dark)"), std::string::npos);
  EXPECT_NE(frame.find("<title>tarvo</title>"), std::string::npos);
  EXPECT_EQ(frame.find('\n'), std::string::npos);
}

TEST(LoopbackPages, ResponseCountsBytes) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Five characters make seven bytes: three single ones for G, r and e, and two pairs. A count of
  // characters would announce 5 and cut the text short in the browser.
  write_loopback_response(pair[0], "Grüße");  // ü and ß are two bytes each
  ::close(pair[0]);
  // The writing end is closed before this point, so the loop meets an end of stream instead of
  // blocking. Writing first and reading later on one thread works because the short response fits
  // into the socket's buffer.
  std::string written;
  char chunk[512];
  for (ssize_t n; (n = ::read(pair[1], chunk, sizeof chunk)) > 0;) written.append(chunk, static_cast<std::size_t>(n));
  ::close(pair[1]);
  EXPECT_EQ(written,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 7\r\nConnection: close\r\n\r\n"
            "Grüße");
}

}  // namespace
}  // namespace tarvo::app
