#pragma once
// The network under every remote operation. libgit2 1.5 has no time-out of its own: a server
// that accepts and then stays silent would hang a fetch for ever. Our own socket stream sits
// under libgit2's HTTP and TLS layers and bounds every connect, read and write in time, and the
// whole operation by a deadline.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::core {

struct NetworkLimits {
  std::chrono::milliseconds connect{15'000};       // per connection attempt
  std::chrono::milliseconds idle{60'000};          // longest wait for the next bytes
  std::chrono::milliseconds operation{1'800'000};  // a whole fetch, clone or push
};

// The limits that new operations use (process-wide). The defaults suit a company server; tests
// shorten them.
void set_network_limits(const NetworkLimits& limits);
NetworkLimits network_limits();

// Registers our socket stream with libgit2 (once per process) and initialises libgit2.
void ensure_remote_transport();

// One remote operation on this thread: its deadline, and whether the transport gave up on a
// silent server during it. Operations run on the calling thread, so the state is per thread.
class NetworkOperation {
 public:
  NetworkOperation();
  ~NetworkOperation();
  NetworkOperation(const NetworkOperation&) = delete;
  NetworkOperation& operator=(const NetworkOperation&) = delete;

  // The transport's own message when it timed out during this operation.
  std::optional<std::string> timeout_message() const;
};

// ---- test settings ------------------------------------------------------------------------
// Set only by tests, never from the environment or a file the shipped program reads.

// Trusts exactly this certificate file (plus the system folder) for TLS, process-wide.
bool trust_test_certificate_authority(const std::filesystem::path& ca_file);
// Allows plain http to a loopback host as a remote address.
void allow_loopback_http_for_tests(bool allowed);
bool loopback_http_allowed();

}  // namespace tarvo::core
