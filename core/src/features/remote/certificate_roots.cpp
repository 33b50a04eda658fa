#include "features/remote/certificate_roots.hpp"

#include <git2.h>

#include <mutex>
#include <string>

// mbedTLS's certificate chain, only passed through here.
struct mbedtls_x509_crt;

namespace tarvo::core {
namespace {

struct Deferred {
  std::mutex mutex;
  bool first_load_seen = false;      // libgit2's start-up load is the first one of the process
  bool connections_started = false;  // from then on nothing is put off
  std::string file;                  // what the start-up load named, not read yet
  std::string folder;
};

Deferred& deferred() {
  static Deferred state;
  return state;
}

// True when this load is the start-up one and has been noted instead of made.
bool put_off_start_up_load(const char* file, const char* folder) {
  Deferred& state = deferred();
  std::lock_guard lock(state.mutex);
  const bool first = !state.first_load_seen;
  state.first_load_seen = true;
  if (!first || state.connections_started) return false;
  state.file = file ? file : "";
  state.folder = folder ? folder : "";
  return true;
}

}  // namespace

bool load_deferred_certificate_roots() {
  Deferred& state = deferred();
  std::string file, folder;
  {
    std::lock_guard lock(state.mutex);
    state.connections_started = true;
    file.swap(state.file);
    folder.swap(state.folder);
  }
  if (file.empty() && folder.empty()) return true;
  return git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, file.empty() ? nullptr : file.c_str(),
                          folder.empty() ? nullptr : folder.c_str()) == 0;
}

}  // namespace tarvo::core

// mbedTLS's two loaders as libgit2 calls them: the link wraps its calls (cmake/Dependencies.cmake),
// so the start-up load is noted and answers an empty chain; every other call goes on to mbedTLS.
extern "C" {
int __real_mbedtls_x509_crt_parse_file(mbedtls_x509_crt* chain, const char* path);
int __real_mbedtls_x509_crt_parse_path(mbedtls_x509_crt* chain, const char* path);

int __wrap_mbedtls_x509_crt_parse_file(mbedtls_x509_crt* chain, const char* path) {
  if (tarvo::core::put_off_start_up_load(path, nullptr)) return 0;
  return __real_mbedtls_x509_crt_parse_file(chain, path);
}

int __wrap_mbedtls_x509_crt_parse_path(mbedtls_x509_crt* chain, const char* path) {
  if (tarvo::core::put_off_start_up_load(nullptr, path)) return 0;
  return __real_mbedtls_x509_crt_parse_path(chain, path);
}
}
