#pragma once
// A diagnostic for the window's responsiveness: how long at a time the main loop's thread is
// kept from its loop (a hold), which is how long the window cannot draw or take input.
//
// While it runs, a timer of the highest priority is due every millisecond; a gap between two of
// its calls longer than kReportedHold is a hold, and is written to standard error as
//   main thread held <milliseconds> ms from <Unix milliseconds>
// so that a test can set the holds beside what the page marks on its own clock.

#include <glib.h>

namespace tarvo::app::shell {

inline constexpr double kReportedHoldMs = 8.0;

class MainThreadProbe {
 public:
  MainThreadProbe() = default;
  MainThreadProbe(const MainThreadProbe&) = delete;
  MainThreadProbe& operator=(const MainThreadProbe&) = delete;
  ~MainThreadProbe();

  // Starts watching the default main context (once; again does nothing).
  void start();

 private:
  static gboolean on_tick(gpointer self);

  guint source_ = 0;
  gint64 last_monotonic_us_ = 0;
};

}  // namespace tarvo::app::shell
