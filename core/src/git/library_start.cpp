// What libgit2's start asks of the libraries below it, taken over by the program (the link wraps
// or replaces these names: cmake/Dependencies.cmake).

#include <cstdint>
#include <mutex>

#include "base/shared_library.hpp"

// libssh2's start sets up OpenSSL's engines, which only an SSH remote needs: a sixth of a local
// command's start. libssh2 starts itself when its first session, agent or known-hosts list is
// made, so libgit2's call at its own start is answered without it.
extern "C" int __wrap_libssh2_init(int) { return 0; }

// libgit2's TLS start seeds mbedTLS's random generator, whose entropy set-up runs HAVEGE's
// timing loop: a tenth of a local command's start, for a connection most commands never make.
// Its start is answered at once and made, once for the process, by the first call into
// libgit2's mbedTLS streams (a connection, or a certificate location set).
struct git_stream;
extern "C" {
int __real_git_mbedtls_stream_global_init(void);
int __real_git_mbedtls_stream_new(git_stream** out, const char* host, const char* port);
int __real_git_mbedtls_stream_wrap(git_stream** out, git_stream* in, const char* host);
int __real_git_mbedtls__set_cert_location(const char* file, const char* path);
}

namespace {
int tls_started() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] { result = __real_git_mbedtls_stream_global_init(); });
  return result;
}
}  // namespace

extern "C" {
int __wrap_git_mbedtls_stream_global_init(void) { return 0; }

int __wrap_git_mbedtls_stream_new(git_stream** out, const char* host, const char* port) {
  if (const int error = tls_started(); error < 0) return error;
  return __real_git_mbedtls_stream_new(out, host, port);
}

int __wrap_git_mbedtls_stream_wrap(git_stream** out, git_stream* in, const char* host) {
  if (const int error = tls_started(); error < 0) return error;
  return __real_git_mbedtls_stream_wrap(out, in, host);
}

int __wrap_git_mbedtls__set_cert_location(const char* file, const char* path) {
  if (const int error = tls_started(); error < 0) return error;
  return __real_git_mbedtls__set_cert_location(file, path);
}
}  // extern "C"

// GSS-API serves libgit2's HTTP Negotiate (Kerberos) sign-in only. Instead of loading it, and the
// five Kerberos libraries below it, at every start, the names libgit2 calls are defined here and
// load the library by its first call; each goes on to the library's own function. Without the
// library every call fails as GSS-API fails, and sign-in goes on without Negotiate.
namespace {

using Status = std::uint32_t;
constexpr Status kFailure = 13u << 16;  // GSS_S_FAILURE: a routine error of the call itself

// An object identifier as GSS-API passes it.
struct OidDesc {
  Status length;
  const void* elements;
};

struct Gss {
  tarvo::core::SharedLibrary library{"libgssapi_krb5.so.2"};
  Status (*delete_sec_context)(Status*, void**, void*) = nullptr;
  Status (*display_status)(Status*, Status, int, void*, Status*, void*) = nullptr;
  Status (*import_name)(Status*, void*, void*, void**) = nullptr;
  Status (*indicate_mechs)(Status*, void**) = nullptr;
  Status (*init_sec_context)(Status*, void*, void**, void*, void*, Status, Status, void*, void*, void**, void*, Status*,
                             Status*) = nullptr;
  Status (*release_buffer)(Status*, void*) = nullptr;
  Status (*release_name)(Status*, void**) = nullptr;
  Status (*release_oid_set)(Status*, void**) = nullptr;
  void** host_based_service = nullptr;  // the library's own GSS_C_NT_HOSTBASED_SERVICE
  bool ok = false;

  Gss() {
    ok = library.bind(delete_sec_context, "gss_delete_sec_context") &&
         library.bind(display_status, "gss_display_status") && library.bind(import_name, "gss_import_name") &&
         library.bind(indicate_mechs, "gss_indicate_mechs") &&
         library.bind(init_sec_context, "gss_init_sec_context") &&
         library.bind(release_buffer, "gss_release_buffer") && library.bind(release_name, "gss_release_name") &&
         library.bind(release_oid_set, "gss_release_oid_set") &&
         library.bind(host_based_service, "GSS_C_NT_HOSTBASED_SERVICE");
  }
};

// Loaded by the first call, once for the process.
const Gss* gss() {
  static const Gss loaded;
  return loaded.ok ? &loaded : nullptr;
}

Status answer(Status* minor, Status major) {
  if (minor != nullptr) *minor = 0;
  return major;
}
Status fail(Status* minor) { return answer(minor, kFailure); }
// Without the library nothing was handed out, so there is nothing to release.
Status nothing_to_release(Status* minor) { return answer(minor, 0); }

// iso.member-body.us.mit.gssapi.generic.service_name (RFC 2744's host-based service name type).
constexpr unsigned char kHostBasedServiceOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x01, 0x04};
OidDesc host_based_service_oid{sizeof kHostBasedServiceOid, kHostBasedServiceOid};

}  // namespace

extern "C" {

// The name type libgit2 passes to gss_import_name; replaced there by the library's own object.
void* GSS_C_NT_HOSTBASED_SERVICE = &host_based_service_oid;

Status gss_indicate_mechs(Status* minor, void** mechanisms) {
  const Gss* library = gss();
  return library ? library->indicate_mechs(minor, mechanisms) : fail(minor);
}

Status gss_import_name(Status* minor, void* name_text, void* name_type, void** name) {
  const Gss* library = gss();
  if (library == nullptr) return fail(minor);
  if (name_type == &host_based_service_oid) name_type = *library->host_based_service;
  return library->import_name(minor, name_text, name_type, name);
}

Status gss_init_sec_context(Status* minor, void* credential, void** context, void* target, void* mechanism,
                            Status flags, Status lifetime, void* bindings, void* input, void** actual_mechanism,
                            void* output, Status* returned_flags, Status* time_left) {
  const Gss* library = gss();
  return library ? library->init_sec_context(minor, credential, context, target, mechanism, flags, lifetime, bindings,
                                             input, actual_mechanism, output, returned_flags, time_left)
                 : fail(minor);
}

Status gss_display_status(Status* minor, Status value, int type, void* mechanism, Status* context, void* text) {
  const Gss* library = gss();
  return library ? library->display_status(minor, value, type, mechanism, context, text) : fail(minor);
}

Status gss_delete_sec_context(Status* minor, void** context, void* output) {
  const Gss* library = gss();
  return library ? library->delete_sec_context(minor, context, output) : nothing_to_release(minor);
}

Status gss_release_buffer(Status* minor, void* buffer) {
  const Gss* library = gss();
  return library ? library->release_buffer(minor, buffer) : nothing_to_release(minor);
}

Status gss_release_name(Status* minor, void** name) {
  const Gss* library = gss();
  return library ? library->release_name(minor, name) : nothing_to_release(minor);
}

Status gss_release_oid_set(Status* minor, void** set) {
  const Gss* library = gss();
  return library ? library->release_oid_set(minor, set) : nothing_to_release(minor);
}

}  // extern "C"
