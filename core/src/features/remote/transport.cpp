#include "features/remote/transport.hpp"

#include <git2.h>
#include <git2/sys/stream.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "features/remote/certificate_roots.hpp"
#include "git/git_ptr.hpp"

namespace tarvo::core {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_limits_mutex;
NetworkLimits g_limits;
std::atomic<bool> g_loopback_http{false};

struct OperationState {
  bool active = false;
  Clock::time_point deadline{};
  std::optional<std::string> timeout_message;
};
thread_local OperationState t_operation;

NetworkLimits current_limits() {
  std::lock_guard lock(g_limits_mutex);
  return g_limits;
}

// How long the next wait may last: the per-step limit, cut short by the operation's deadline.
// Negative when the deadline has passed.
int wait_budget_ms(std::chrono::milliseconds step) {
  auto budget = step;
  if (t_operation.active) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t_operation.deadline - Clock::now());
    if (left < budget) budget = left;
  }
  if (budget.count() < 0) return -1;
  return static_cast<int>(std::min<long long>(budget.count(), 1LL << 30));
}

int timed_out(const char* what, std::chrono::milliseconds step) {
  std::string message = fmt::format("the server did not answer in time ({} timed out after {} ms)", what, step.count());
  git_error_set_str(GIT_ERROR_NET, message.c_str());
  if (t_operation.active) t_operation.timeout_message = std::move(message);
  return -1;
}

// Waits until the socket is ready for `events`. 1 ready, 0 timed out, -1 failure.
int wait_for(int fd, short events, std::chrono::milliseconds step) {
  for (;;) {
    const int budget = wait_budget_ms(step);
    if (budget < 0) return 0;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, budget);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return -1;
    return rc == 0 ? 0 : 1;
  }
}

struct TimedStream {
  git_stream parent;
  std::string host;
  std::string port;
  int fd = -1;
  NetworkLimits limits;
};

TimedStream* self(git_stream* stream) { return reinterpret_cast<TimedStream*>(stream); }

int connect_one(TimedStream* s, const addrinfo* ai) {
  const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) return -1;
  int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (rc != 0 && errno == EINPROGRESS) {
    const int ready = wait_for(fd, POLLOUT, s->limits.connect);
    if (ready == 0) {
      ::close(fd);
      return -2;
    }
    int error = 0;
    socklen_t length = sizeof(error);
    if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      ::close(fd);
      errno = error;
      return -1;
    }
    rc = 0;
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  s->fd = fd;
  return 0;
}

int stream_connect(git_stream* stream) {
  TimedStream* s = self(stream);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* info = nullptr;
  // The resolver's own time-outs bound this step (resolv.conf).
  if (const int rc = ::getaddrinfo(s->host.c_str(), s->port.c_str(), &hints, &info); rc != 0) {
    git_error_set(GIT_ERROR_NET, "failed to resolve address for %s: %s", s->host.c_str(), gai_strerror(rc));
    return -1;
  }
  int result = -1;
  for (addrinfo* p = info; p != nullptr; p = p->ai_next) {
    result = connect_one(s, p);
    if (result == 0 || result == -2) break;
  }
  ::freeaddrinfo(info);
  if (result == -2) return timed_out("connecting", s->limits.connect);
  if (result != 0) {
    git_error_set(GIT_ERROR_OS, "failed to connect to %s", s->host.c_str());
    return -1;
  }
  return 0;
}

ssize_t stream_read(git_stream* stream, void* data, size_t length) {
  TimedStream* s = self(stream);
  for (;;) {
    const ssize_t n = ::recv(s->fd, data, length, 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      git_error_set(GIT_ERROR_NET, "error receiving data from socket: %s", std::strerror(errno));
      return -1;
    }
    const int ready = wait_for(s->fd, POLLIN, s->limits.idle);
    if (ready == 0) return timed_out("reading", s->limits.idle);
    if (ready < 0) {
      git_error_set(GIT_ERROR_NET, "error waiting for data: %s", std::strerror(errno));
      return -1;
    }
  }
}

ssize_t stream_write(git_stream* stream, const char* data, size_t length, int /*flags*/) {
  TimedStream* s = self(stream);
  for (;;) {
    const ssize_t n = ::send(s->fd, data, length, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      git_error_set(GIT_ERROR_NET, "error sending data to socket: %s", std::strerror(errno));
      return -1;
    }
    const int ready = wait_for(s->fd, POLLOUT, s->limits.idle);
    if (ready == 0) return timed_out("writing", s->limits.idle);
    if (ready < 0) {
      git_error_set(GIT_ERROR_NET, "error waiting to send: %s", std::strerror(errno));
      return -1;
    }
  }
}

int stream_close(git_stream* stream) {
  TimedStream* s = self(stream);
  if (s->fd >= 0) ::close(s->fd);
  s->fd = -1;
  return 0;
}

void stream_free(git_stream* stream) {
  TimedStream* s = self(stream);
  if (s->fd >= 0) ::close(s->fd);
  delete s;
}

int stream_new(git_stream** out, const char* host, const char* port) {
  auto* s = new (std::nothrow) TimedStream{};
  if (s == nullptr) {
    git_error_set_oom();
    return -1;
  }
  s->parent.version = GIT_STREAM_VERSION;
  s->parent.connect = stream_connect;
  s->parent.read = stream_read;
  s->parent.write = stream_write;
  s->parent.close = stream_close;
  s->parent.free = stream_free;
  s->host = host ? host : "";
  s->port = port ? port : "";
  s->limits = current_limits();
  *out = &s->parent;
  return 0;
}

}  // namespace

void set_network_limits(const NetworkLimits& limits) {
  std::lock_guard lock(g_limits_mutex);
  g_limits = limits;
}

NetworkLimits network_limits() { return current_limits(); }

void ensure_remote_transport() {
  static std::once_flag once;
  std::call_once(once, [] {
    ensure_git_initialised();
    static git_stream_registration registration{GIT_STREAM_VERSION, stream_new, nullptr};
    // Only the plain socket is ours: libgit2's TLS wraps it, so TLS keeps libgit2's own
    // certificate checks and still cannot wait for ever.
    git_stream_register(GIT_STREAM_STANDARD, &registration);
    load_deferred_certificate_roots();
  });
}

NetworkOperation::NetworkOperation() {
  ensure_remote_transport();
  t_operation.active = true;
  t_operation.deadline = Clock::now() + current_limits().operation;
  t_operation.timeout_message.reset();
}

NetworkOperation::~NetworkOperation() { t_operation = OperationState{}; }

std::optional<std::string> NetworkOperation::timeout_message() const { return t_operation.timeout_message; }

bool trust_test_certificate_authority(const std::filesystem::path& ca_file) {
  ensure_remote_transport();
  return git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, ca_file.c_str(), "/etc/ssl/certs") == 0;
}

void allow_loopback_http_for_tests(bool allowed) { g_loopback_http = allowed; }
bool loopback_http_allowed() { return g_loopback_http; }

}  // namespace tarvo::core
