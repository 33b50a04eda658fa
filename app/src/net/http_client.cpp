/*
 * Sends HTTPS requests and streams downloads through libcurl, which is loaded at run time on first
 * use. Each call builds a fresh easy handle, performs the transfer on the calling thread and frees
 * the handle on return; `send` gathers the body in memory, while `download` hands it to a callback
 * piece by piece. What outlasts a call is the client's share handle, with its connections, TLS
 * sessions and DNS answers. A failed transfer becomes `remote_unreachable` with a description, but
 * `send` returns a complete answer whatever its status, for the caller to judge.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

#include "base/shared_library.hpp"

namespace tarvo::app {
namespace {

// libcurl, with OpenSSL, Kerberos, LDAP and the rest below it, is loaded by the first request:
// most commands never go on the network.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_share_init) share_init = nullptr;
  decltype(&curl_share_setopt) share_setopt = nullptr;
  decltype(&curl_share_cleanup) share_cleanup = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_free) free = nullptr;
  std::string error;  // empty when every function was found
};

// Initialised once, even when several threads arrive together; a failed load keeps its message for
// the life of the process. The pointers are used after `library` is gone, so libcurl has to stay
// loaded.
const CurlApi& curl_api() {
  static const CurlApi api = [] {
    CurlApi found;
    core::SharedLibrary library("libcurl.so.4");
    library.bind(found.global_init, "curl_global_init");
    library.bind(found.share_init, "curl_share_init");
    library.bind(found.share_setopt, "curl_share_setopt");
    library.bind(found.share_cleanup, "curl_share_cleanup");
    library.bind(found.easy_init, "curl_easy_init");
    library.bind(found.easy_setopt, "curl_easy_setopt");
    library.bind(found.easy_perform, "curl_easy_perform");
    library.bind(found.easy_getinfo, "curl_easy_getinfo");
    library.bind(found.easy_strerror, "curl_easy_strerror");
    library.bind(found.easy_cleanup, "curl_easy_cleanup");
    library.bind(found.slist_append, "curl_slist_append");
    library.bind(found.slist_free_all, "curl_slist_free_all");
    library.bind(found.url, "curl_url");
    library.bind(found.url_set, "curl_url_set");
    library.bind(found.url_get, "curl_url_get");
    library.bind(found.url_cleanup, "curl_url_cleanup");
    library.bind(found.free, "curl_free");
    found.error = library.error();
    return found;
  }();
  return api;
}

std::mutex& test_ca_mutex() {
  static std::mutex m;
  return m;
}
std::string& test_ca() {
  static std::string path;
  return path;
}

// libcurl calls this per chunk and takes a return other than the chunk's size as a failure. The
// check comes before the append, so the body does not grow past kHttpBodyLimit; a body of exactly
// the limit still passes.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t n = size * count;
  if (body->size() + n > kHttpBodyLimit) return 0;  // ends the transfer with a write error
  body->append(data, n);
  return n;
}

// The comparison is exact, so a method in lower case counts as one with an effect and gets a
// connection of its own.
bool is_read_only(std::string_view method) { return method == "GET" || method == "HEAD"; }

// libcurl keeps the pointer to the list instead of copying it, so the list must live until
// easy_perform has returned.
struct SList {
  curl_slist* list = nullptr;
  ~SList() {
    if (list != nullptr) curl_api().slist_free_all(list);
  }
};

}  // namespace

// The share handle lets every request reuse connections and TLS sessions; libcurl asks us to
// lock each kind of shared data.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  // One mutex per kind of data, indexed by the curl_lock_data value, so that work on one kind does
  // not wait for another.
  std::mutex locks[CURL_LOCK_DATA_LAST];

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }
};

namespace {

// A failure before a complete answer arrived: the transport's description under one code.
std::unexpected<AppError> unreachable(std::string description) {
  return app_fail(AppError::described(core::CoreErrorCode::remote_unreachable,
                                      std::move(description)));
}

}  // namespace

// A missing libcurl or share handle does not fail construction: `share` just stays null. With
// libcurl present but no share handle, requests still work and share nothing.
HttpClient::HttpClient() : shared_(std::make_unique<Shared>()) {
  const CurlApi& curl = curl_api();
  if (!curl.error.empty()) return;  // each request says why
  static std::once_flag global;
  std::call_once(global, [&curl] { curl.global_init(CURL_GLOBAL_DEFAULT); });
  shared_->share = curl.share_init();
  if (shared_->share != nullptr) {
    curl.share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl.share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    // The callbacks get this Shared back as their user pointer, so it must keep its address for as
    // long as the share handle exists; the heap allocation gives it that.
    curl.share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
    curl.share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl.share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl.share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
}

// The share handle goes first, while the mutexes its callbacks lock still exist; shared_ is
// destroyed after this body. No request of this client may be running by then.
HttpClient::~HttpClient() {
  if (shared_->share != nullptr) curl_api().share_cleanup(shared_->share);
}

AppResult<HttpResponse> HttpClient::send(const HttpRequest& request) {
  const CurlApi& curl = curl_api();
  if (!curl.error.empty()) return unreachable(curl.error);
  CURL* easy = curl.easy_init();
  if (easy == nullptr) return unreachable(std::string("the HTTP client cannot be initialised"));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> owned(easy, curl.easy_cleanup);

  SList headers;
  for (const auto& header : request.headers) headers.list = curl.slist_append(headers.list, header.c_str());
  HttpResponse response;
  char error_text[CURL_ERROR_SIZE] = {};

  // easy_setopt is variadic, so nothing converts the arguments: number options need a long (1L,
  // not 1) or, where libcurl asks for it, a curl_off_t.
  curl.easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is not followed: its 3xx status comes back as the answer, and the request's headers
  // and body do not go on to another host.
  curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(kHttpTimeLimit.count()));
  curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl.easy_setopt(easy, CURLOPT_WRITEDATA, &response.body);
  if (shared_->share != nullptr) curl.easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  {
    // The lock can end before the transfer because libcurl makes its own copy of the path.
    std::lock_guard lock(test_ca_mutex());
    if (!test_ca().empty()) curl.easy_setopt(easy, CURLOPT_CAINFO, test_ca().c_str());
  }
  if (headers.list != nullptr) curl.easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // libcurl sends a request again, unasked, when a kept-alive connection closes before any
  // answer byte: the server may have acted on the first copy. A request with an effect goes on
  // a connection of its own, closed after it, so it is sent once and leaves no second kept
  // connection behind; a read may take that one second chance.
  if (!is_read_only(request.method)) {
    curl.easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl.easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }
  if (!request.body.empty()) {
    // This body, unlike the other strings, is not copied, so it must stay unchanged until
    // easy_perform returns. The explicit size lets it contain NUL bytes. libcurl adds a form
    // Content-Type unless the request's headers give one.
    curl.easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }

  const CURLcode rc = curl.easy_perform(easy);
  if (rc != CURLE_OK) return unreachable(std::string(error_text[0] ? error_text : curl.easy_strerror(rc)));
  curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  // A Retry-After header of 120 gives 120; without the header libcurl reports 0 and retry_after_s
  // is left as it was.
  curl_off_t retry_after = 0;
  if (curl.easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK && retry_after > 0) {
    response.retry_after_s = static_cast<std::int64_t>(retry_after);
  }
  return response;
}

namespace {

// The host of an address, as libcurl reads it; empty when it does not parse.
std::string host_of(const std::string& url) {
  const CurlApi& curl = curl_api();
  std::string host;
  CURLU* parsed = curl.url();
  char* text = nullptr;
  if (parsed && curl.url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl.url_get(parsed, CURLUPART_HOST, &text, 0) == CURLUE_OK) {
    host = text;
  }
  curl.free(text);
  curl.url_cleanup(parsed);
  return host;
}

// The pointers are borrowed from `download`, and stay valid because the transfer ends within that
// call. `refusal` carries the reason out of `stream`, whose return value can only stop the
// transfer.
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

std::size_t stream(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<DownloadState*>(user);
  const std::size_t n = size * count;
  // The status is checked on the first chunk, before any data is passed on, so that an error page
  // does not reach on_data.
  if (!state->started) {
    const CurlApi& curl = curl_api();
    state->started = true;
    curl.easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &state->status);
    if (state->status != 200) {
      state->refusal = "the server answered status " + std::to_string(state->status);
      return 0;
    }
    curl_off_t length = -1;
    curl.easy_getinfo(state->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    (*state->on_started)(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  }
  // The new chunk is counted before it is delivered: with max_bytes 1000 and 900 received, a chunk
  // of 200 makes 1100 and is withheld. The earlier 900 bytes have already gone to on_data, so
  // after a failure the caller holds an incomplete file.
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

AppResult<void> HttpClient::download(
    const HttpDownload& request, const std::function<void(std::optional<std::uint64_t>)>& on_started,
    const std::function<bool(std::string_view)>& on_data) {
  const CurlApi& curl = curl_api();
  if (!curl.error.empty()) return unreachable(curl.error);
  const bool https = request.url.starts_with("https://");
  // The parsed host is compared, not the start of the text, so a name that merely begins like the
  // loopback address is refused. libcurl returns an IPv6 host in its brackets; the name localhost
  // is not accepted.
  const bool loopback_http = request.allow_loopback_http && request.url.starts_with("http://") &&
                             (host_of(request.url) == "127.0.0.1" || host_of(request.url) == "[::1]");
  if (!https && !loopback_http) return unreachable(std::string("only https addresses are fetched"));
  CURL* easy = curl.easy_init();
  if (easy == nullptr) return unreachable(std::string("the HTTP client cannot be initialised"));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> owned(easy, curl.easy_cleanup);
  char error_text[CURL_ERROR_SIZE] = {};
  DownloadState state;
  state.easy = easy;
  state.request = &request;
  state.on_started = &on_started;
  state.on_data = &on_data;

  curl.easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, loopback_http ? "http" : "https");
  curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit.count()));
  // A total limit of zero sets no overall limit; the connect limit and the stall check below,
  // under 1 byte per second for stall_limit seconds, still end a dead transfer.
  if (request.total_limit.count() > 0) curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count()));
  curl.easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl.easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit.count()));
  // Ends the download early when the stated length is too large; an unstated one is caught by the
  // count in `stream`. libcurl reads 0 as no limit, but `stream` then refuses the first byte.
  curl.easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &stream);
  curl.easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  if (shared_->share != nullptr) curl.easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  {
    std::lock_guard lock(test_ca_mutex());
    if (!test_ca().empty()) curl.easy_setopt(easy, CURLOPT_CAINFO, test_ca().c_str());
  }
  const CURLcode rc = curl.easy_perform(easy);
  // Checked before `rc`: a stop by `stream` also shows as a write error, whose text would hide the
  // real reason.
  if (!state.refusal.empty()) return unreachable(state.refusal);
  if (rc == CURLE_FILESIZE_EXCEEDED) return unreachable(std::string("the download is larger than stated"));
  if (rc != CURLE_OK) return unreachable(std::string(error_text[0] ? error_text : curl.easy_strerror(rc)));
  // With an empty body `stream` may not run at all, so the status check and the on_started call
  // are made here, with a length of 0.
  if (!state.started) {
    curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &state.status);
    if (state.status != 200) return unreachable("the server answered status " + std::to_string(state.status));
    on_started(0);
  }
  return {};
}

HttpClient& account_http_client() {
  static HttpClient client;  // created once, even when several threads ask at once
  return client;
}

// Applies to later requests of every client in the process; an empty path brings back libcurl's
// default authorities. The file is not read here.
void trust_http_test_certificate_authority(const std::filesystem::path& ca_file) {
  std::lock_guard lock(test_ca_mutex());
  test_ca() = ca_file.string();
}

}  // namespace tarvo::app
