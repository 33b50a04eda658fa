/*
 * Measures the gap between successive timer calls on the main loop and logs the long ones, dating
 * each from its start.
 */
#include "shell/main_thread_probe.hpp"

#include <cstdio>

namespace tarvo::app::shell {

MainThreadProbe::~MainThreadProbe() {
  // The timer holds a bare pointer to the probe.
  if (source_ != 0) g_source_remove(source_);
}

void MainThreadProbe::start() {
  if (source_ != 0) return;
  last_monotonic_us_ = g_get_monotonic_time();
  source_ = g_timeout_add_full(G_PRIORITY_HIGH, 1, on_tick, this, nullptr);
}

gboolean MainThreadProbe::on_tick(gpointer self) {
  auto* probe = static_cast<MainThreadProbe*>(self);
  const gint64 now = g_get_monotonic_time();
  // Calls at 5000 and 17000 microseconds give 12.0 ms, above the limit of 8, so a line is written.
  const double held_ms = static_cast<double>(now - probe->last_monotonic_us_) / 1000.0;
  probe->last_monotonic_us_ = now;
  if (held_ms > kReportedHoldMs) {
    const double from_unix_ms = static_cast<double>(g_get_real_time()) / 1000.0 - held_ms;
    std::fprintf(stderr, "main thread held %.1f ms from %.1f\n", held_ms, from_unix_ms);
    std::fflush(stderr);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace tarvo::app::shell
