/*
 * Holds the process-wide settings of the GitLab sign-in and the clock arithmetic for token
 * expiries. Host and wait limit come from one mutex-guarded set of overrides, with the header's
 * constants as the fallback, so a value set by one thread is seen whole by another. The client
 * identifier bypasses that state and comes from the environment or the build.
 */
#include "provider/gitlab_settings.hpp"

#include <cstdlib>
#include <limits>
#include <mutex>

#include "base/text.hpp"

#ifndef TARVO_GITLAB_CLIENT_ID
#define TARVO_GITLAB_CLIENT_ID ""
#endif

namespace tarvo::app {
namespace {

struct TestOverrides {
  std::mutex mutex;
  std::optional<std::string> host;
  std::optional<std::chrono::milliseconds> wait;
};

// A function-local static is built at first use and its initialisation is thread-safe, so no
// caller depends on the start-up order of globals.
TestOverrides& overrides() {
  static TestOverrides o;
  return o;
}

}  // namespace

std::string public_gitlab_host() {
  std::lock_guard lock(overrides().mutex);
  // The return value is copied while the lock is still held, so a concurrent setter cannot change
  // the string midway.
  return overrides().host.value_or(std::string(kPublicGitLabHost));
}

std::optional<std::string> gitlab_client_id() {
  if (const char* value = std::getenv(kGitLabClientIdVariable.data()); value != nullptr && core::is_valid_utf8(value)) {
    const std::string_view trimmed = core::trim_unicode_whitespace(value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  constexpr std::string_view kBuilt = TARVO_GITLAB_CLIENT_ID;
  if (kBuilt.empty()) return std::nullopt;
  return std::string(kBuilt);
}

std::int64_t unix_now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  if (seconds < 0) return 0;
  return static_cast<std::int64_t>(std::min<long long>(seconds, std::numeric_limits<std::int64_t>::max()));
}

std::int64_t expiry_after(std::int64_t lifetime) {
  std::int64_t sum = 0;
  // The builtin reports overflow instead of wrapping. At clock value 1000, a lifetime of 7200
  // gives 8200, while the largest 64-bit lifetime gives that same largest value.
  if (__builtin_add_overflow(unix_now_seconds(), lifetime, &sum)) {
    return lifetime > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

std::chrono::milliseconds oauth_wait_limit() {
  std::lock_guard lock(overrides().mutex);
  return overrides().wait.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(kOAuthWaitLimit));
}

void set_public_gitlab_host_for_tests(std::string host) {
  std::lock_guard lock(overrides().mutex);
  overrides().host = std::move(host);
}

void set_oauth_wait_limit_for_tests(std::chrono::milliseconds limit) {
  std::lock_guard lock(overrides().mutex);
  overrides().wait = limit;
}

}  // namespace tarvo::app
