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

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t n = size * count;
  if (body->size() + n > kHttpBodyLimit) return 0;  // ends the transfer with a write error
  body->append(data, n);
  return n;
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
};

}  // namespace

// The share handle lets every request reuse connections and TLS sessions; libcurl asks us to
// lock each kind of shared data.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }
};

HttpClient::HttpClient() : shared_(std::make_unique<Shared>()) {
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
    if (!test_ca().empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, test_ca().c_str());
  }
  if (headers.list != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (!request.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }

  const CURLcode rc = curl_easy_perform(easy);
  if (rc != CURLE_OK) return std::unexpected(std::string(error_text[0] ? error_text : curl_easy_strerror(rc)));
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

HttpClient& account_http_client() {
  static HttpClient client;  // created once, even when several threads ask at once
  return client;
}

void trust_http_test_certificate_authority(const std::filesystem::path& ca_file) {
  std::lock_guard lock(test_ca_mutex());
  test_ca() = ca_file.string();
}

}  // namespace tarvo::app
