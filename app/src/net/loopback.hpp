#pragma once
// The loopback end of a browser round trip: a listener on 127.0.0.1 that waits for the one
// browser request carrying the expected `request` id and hands back its `code` and `outcome`,
// and the small pages it answers the browser with.
//
// Only requests addressed to the loopback address count (a Host header naming anything else is
// answered 404, as is a request with another or no `request` id: a browser's icon request must
// not end the wait). At most one listener waits at a time in the process: a newer one makes an
// older one give up, so a sign-in the user started again never leaves the first attempt holding
// a port for minutes.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::app {

inline constexpr std::chrono::seconds kBrowserWaitLimit{300};

// A listening TCP socket on 127.0.0.1 with a port the system chose; closed with the object.
class LoopbackSocket {
 public:
  // The operating system's message when binding or reading the port fails.
  static std::optional<LoopbackSocket> bind(std::string& error);
  LoopbackSocket(LoopbackSocket&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }
  LoopbackSocket& operator=(LoopbackSocket&&) = delete;
  LoopbackSocket(const LoopbackSocket&) = delete;
  ~LoopbackSocket();
  int fd() const { return fd_; }
  int port() const { return port_; }

 private:
  LoopbackSocket(int fd, int port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  int port_ = 0;
};

struct BrowserCallback {
  std::optional<std::string> code;
  std::optional<std::string> outcome;
};

// Waits until a request carrying `request=<expected_id>` arrives (answered with the done page
// in `locale`), the wait limit passes, a newer listener starts, or the socket fails (no
// callback). One connection at a time; each read waits at most 2 seconds.
std::optional<BrowserCallback> account_signin_listener(const LoopbackSocket& socket, std::string_view expected_id,
                                                       std::string_view locale);

// One "200 OK" HTML answer with Content-Length and Connection: close; write failures ignored.
void write_loopback_response(int connection, std::string_view html);

// The "All set" page in the locale (de, fr, it, es; anything else English).
std::string signin_done_page(std::string_view locale);
// The page frame with the wordmark around an HTML fragment; `lang` is the locale as given.
std::string render_return_page(std::string_view locale, std::string_view content);

// ---- test setting ---------------------------------------------------------------------------
// Replaces the wait limit for this process (the testing driver's time-limit tests).
void set_browser_wait_limit_for_tests(std::chrono::milliseconds limit);

}  // namespace tarvo::app
