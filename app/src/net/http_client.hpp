#pragma once
// The one HTTP client of the process (libcurl), shared by the account service, the GitLab API
// and the sync's credential renewal. Created on first use; connections and TLS sessions are
// reused across requests. Every request is bounded: 10 seconds from sending until the whole
// answer has been read. TLS is always verified, only https is spoken, redirects are never
// followed (a bearer token must reach only the address it was meant for), and a request with
// an effect (anything but GET and HEAD) is sent exactly once, on a fresh connection.

#include <chrono>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace tarvo::app {

inline constexpr std::chrono::milliseconds kHttpTimeLimit{10'000};
// Answers larger than this are no answer of the services we talk to.
inline constexpr std::size_t kHttpBodyLimit = 4u << 20;

// The HTTP layer's words for a success whose body is no readable record, and that failure,
// which answers those words.
inline constexpr std::string_view kUndecodableBody = "error decoding response body";
inline std::unexpected<AppError> undecodable_body() {
  return app_fail(AppError::described(core::CoreErrorCode::read_failed, std::string(kUndecodableBody)));
}

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"; may hold a secret, never logged
  std::string body;                  // sent when not empty
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // The wait a Retry-After header asks for, in seconds (an HTTP date already turned into the
  // seconds from now); none without the header.
  std::optional<std::int64_t> retry_after_s;
};

// A streamed download (the updater's): bounded in size and by a stall limit instead of the
// 10-second limit, since a package may take minutes on a slow line.
struct HttpDownload {
  std::string url;
  std::uint64_t max_bytes = 0;                       // more is refused, announced or not
  std::chrono::milliseconds connect_limit{15'000};  // name, connection and TLS handshake
  std::chrono::milliseconds total_limit{0};          // 0: none
  std::chrono::seconds stall_limit{30};              // less than a byte a second for this long
  bool allow_loopback_http = false;                  // tests only: http to 127.0.0.1 as well
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The answer, whatever its status; a failure before a complete answer arrived (name, connection,
  // TLS, the time limit, an unusable address, an oversized body) is `remote_unreachable` with the
  // transport's description.
  AppResult<HttpResponse> send(const HttpRequest& request);

  // GETs the address, handing each piece of the body to `on_data` (false stops the transfer);
  // `on_started` is told the announced length (none when not announced) before the first
  // piece. Anything but status 200 is a failure; so is a body larger than `max_bytes`. Failure:
  // `remote_unreachable` with the description.
  AppResult<void> download(const HttpDownload& request,
                           const std::function<void(std::optional<std::uint64_t>)>& on_started,
                           const std::function<bool(std::string_view)>& on_data);

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

// The shared client; the first call creates it, concurrent first calls create exactly one.
HttpClient& account_http_client();

// ---- test setting ---------------------------------------------------------------------------
// Trusts exactly this CA file instead of the system's for every later request of the process.
// Only tests and the testing driver call it.
void trust_http_test_certificate_authority(const std::filesystem::path& ca_file);

}  // namespace tarvo::app
