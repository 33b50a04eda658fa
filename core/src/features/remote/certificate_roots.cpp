#include "features/remote/certificate_roots.hpp"

#include <dlfcn.h>
#include <git2.h>

#include <cstring>
#include <mutex>
#include <string>

// mbedTLS's certificate chain, only passed through here.
struct mbedtls_x509_crt;

namespace tarvo::core {
namespace {

constexpr int kFileError = -0x2900;  // MBEDTLS_ERR_X509_FILE_IO_ERROR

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
bool put_off(const char* file, const char* folder) {
  Deferred& state = deferred();
  std::lock_guard lock(state.mutex);
  const bool first = !state.first_load_seen;
  state.first_load_seen = true;
  if (!first || state.connections_started) return false;
  state.file = file ? file : "";
  state.folder = folder ? folder : "";
  return true;
}

template <typename Function>
Function next_definition(const char* name) {
  void* address = ::dlsym(RTLD_NEXT, name);
  Function function = nullptr;
  std::memcpy(&function, &address, sizeof address);
  return function;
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

// The program's own definitions of mbedTLS's two loaders come first in the dynamic lookup, so
// libgit2 calls these: the start-up load is noted and answers an empty chain; every other call
// goes on to mbedTLS.
extern "C" int mbedtls_x509_crt_parse_file(mbedtls_x509_crt* chain, const char* path) {
  if (put_off(path, nullptr)) return 0;
  static const auto next = next_definition<int (*)(mbedtls_x509_crt*, const char*)>("mbedtls_x509_crt_parse_file");
  return next ? next(chain, path) : kFileError;
}

extern "C" int mbedtls_x509_crt_parse_path(mbedtls_x509_crt* chain, const char* path) {
  if (put_off(nullptr, path)) return 0;
  static const auto next = next_definition<int (*)(mbedtls_x509_crt*, const char*)>("mbedtls_x509_crt_parse_path");
  return next ? next(chain, path) : kFileError;
}

}  // namespace tarvo::core
