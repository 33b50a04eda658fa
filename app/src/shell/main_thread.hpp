#pragma once
// Handing work to the thread that runs the window's main loop (GTK and WebKit objects are
// touched there only).

#include <functional>

namespace tarvo::app::shell {

// Runs `job` on the main loop's thread: at once when the caller is that thread, else queued
// to the main loop. It never runs on another thread, also not once the loop has ended (a
// job queued then is dropped with the process).
void on_main_thread(std::function<void()> job);

}  // namespace tarvo::app::shell
