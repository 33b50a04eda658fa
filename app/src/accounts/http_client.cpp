/*
 * Performs HTTP transfers through libcurl, with a fresh easy handle for each and one share handle
 * per HttpClient that carries connections, TLS sessions and DNS entries across them. send gathers
 * a bounded body in memory and returns it with any status, while download passes chunks to the
 * caller's callbacks and accepts only status 200. Both report failure as text and read the test
 * authority path under its mutex before the transfer starts. libcurl keeps raw pointers to several
 * buffers here, so those must live until curl_easy_perform returns.
 */
#include "accounts/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

namespace tarvo::app {
namespace {

std::mutex& test_ca_mutex() {
  static std::mutex m;
  return m;
}
std::string& test_ca() {
  static std::string path;
  return path;
}

// libcurl calls this for each chunk and takes a return other than the chunk's size as an order to
// stop. A body of exactly kHttpBodyLimit bytes still passes; one byte more does not.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t n = size * count;
  if (body->size() + n > kHttpBodyLimit) return 0;  // ends the transfer with a write error
  body->append(data, n);
  return n;
}

// libcurl does not copy the header list, so its owner has to stay alive for the whole transfer.
struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
};

}  // namespace

// The share handle lets every request reuse connections and TLS sessions; libcurl asks us to
// lock each kind of shared data.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  // One mutex for each curl_lock_data value, which serves as the index, so a thread busy with DNS
  // entries does not block one that needs TLS sessions.
  std::mutex locks[CURL_LOCK_DATA_LAST];

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }
};

HttpClient::HttpClient() : shared_(std::make_unique<Shared>()) {
  // Global initialisation must come before the other libcurl calls and is done once, however many
  // clients are built.
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  shared_->share = curl_share_init();
  if (shared_->share != nullptr) {
    curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
}

HttpClient::~HttpClient() {
  // The cleanup itself calls the lock callbacks, so it has to run while the mutexes in Shared
  // still exist.
  if (shared_->share != nullptr) curl_share_cleanup(shared_->share);
}

std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return std::unexpected(std::string("the HTTP client cannot be initialised"));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> owned(easy, &curl_easy_cleanup);

  SList headers;
  for (const auto& header : request.headers) headers.list = curl_slist_append(headers.list, header.c_str());
  HttpResponse response;
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(kHttpTimeLimit.count()));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response.body);
  if (shared_->share != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  {
    std::lock_guard lock(test_ca_mutex());
    // libcurl copies the string, so the path may change once the lock is released.
    if (!test_ca().empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, test_ca().c_str());
  }
  if (headers.list != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  // This only replaces the method word; with a body, POSTFIELDS below sets up the upload and this
  // name still goes on the request line, as for PUT.
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (!request.body.empty()) {
    // The body is not copied and must stay unchanged until the transfer ends. The explicit size
    // keeps a zero byte in it from cutting it short.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }

  const CURLcode rc = curl_easy_perform(easy);
  if (rc != CURLE_OK) return std::unexpected(std::string(error_text[0] ? error_text : curl_easy_strerror(rc)));
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

namespace {

// The host of an address, as libcurl reads it; empty when it does not parse.
std::string host_of(const std::string& url) {
  std::string host;
  CURLU* parsed = curl_url();
  char* text = nullptr;
  if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &text, 0) == CURLUE_OK) {
    host = text;
  }
  curl_free(text);
  curl_url_cleanup(parsed);
  return host;
}

struct DownloadState {
  CURL* easy = nullptr;
  const HttpDownload* request = nullptr;
  const std::function<void(std::optional<std::uint64_t>)>* on_started = nullptr;
  const std::function<bool(std::string_view)>* on_data = nullptr;
  bool started = false;
  long status = 0;
  std::uint64_t received = 0;
  std::string refusal;
};

// The first chunk settles the status and announces the length, nullopt when the server states
// none. Bytes are counted before they are handed on: with max_bytes 100 and chunks of 60 and 50,
// on_data sees the first 60, then the total of 110 ends the transfer.
std::size_t stream(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<DownloadState*>(user);
  const std::size_t n = size * count;
  if (!state->started) {
    state->started = true;
    curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &state->status);
    if (state->status != 200) {
      state->refusal = "the server answered status " + std::to_string(state->status);
      return 0;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(state->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    (*state->on_started)(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  }
  state->received += n;
  if (state->received > state->request->max_bytes) {
    state->refusal = "the download is larger than stated";
    return 0;
  }
  if (!(*state->on_data)(std::string_view(data, n))) {
    state->refusal = "the download was stopped";
    return 0;
  }
  return n;
}

}  // namespace

std::expected<void, std::string> HttpClient::download(
    const HttpDownload& request, const std::function<void(std::optional<std::uint64_t>)>& on_started,
    const std::function<bool(std::string_view)>& on_data) {
  const bool https = request.url.starts_with("https://");
  // Comparing the parsed host, not a prefix, keeps out addresses that merely begin with the
  // loopback digits, such as a longer host name or a user part.
  const bool loopback_http = request.allow_loopback_http && request.url.starts_with("http://") &&
                             (host_of(request.url) == "127.0.0.1" || host_of(request.url) == "[::1]");
  if (!https && !loopback_http) return std::unexpected(std::string("only https addresses are fetched"));
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return std::unexpected(std::string("the HTTP client cannot be initialised"));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> owned(easy, &curl_easy_cleanup);
  char error_text[CURL_ERROR_SIZE] = {};
  DownloadState state;
  state.easy = easy;
  state.request = &request;
  state.on_started = &on_started;
  state.on_data = &on_data;

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, loopback_http ? "http" : "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit.count()));
  if (request.total_limit.count() > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count()));
  // Together these two stop a transfer that stays below 1 byte per second for stall_limit seconds;
  // a slow but steady one goes on.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit.count()));
  // Refuses on the stated length before the body arrives; the count in stream covers a server that
  // states none.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &stream);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  if (shared_->share != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  {
    std::lock_guard lock(test_ca_mutex());
    if (!test_ca().empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, test_ca().c_str());
  }
  const CURLcode rc = curl_easy_perform(easy);
  // Looked at first because a stop by stream reaches us as a plain write error, which would hide
  // the reason.
  if (!state.refusal.empty()) return std::unexpected(state.refusal);
  if (rc == CURLE_FILESIZE_EXCEEDED) return std::unexpected(std::string("the download is larger than stated"));
  if (rc != CURLE_OK) return std::unexpected(std::string(error_text[0] ? error_text : curl_easy_strerror(rc)));
  // With an empty body stream may never have run, so the status check and the on_started call are
  // made here instead, with a length of 0.
  if (!state.started) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &state.status);
    if (state.status != 200) return std::unexpected("the server answered status " + std::to_string(state.status));
    on_started(0);
  }
  return {};
}

HttpClient& account_http_client() {
  static HttpClient client;  // created once, even when several threads ask at once
  return client;
}

// Applies to transfers set up after it returns, on every client, since the path is shared by the
// whole process. An empty path brings back libcurl's default authorities.
void trust_http_test_certificate_authority(const std::filesystem::path& ca_file) {
  std::lock_guard lock(test_ca_mutex());
  test_ca() = ca_file.string();
}

}  // namespace tarvo::app
