#pragma once
// The program's start: the application context built on a thread of its own, then the one
// window "main" and the event loop.

namespace tarvo::app::shell {

// The entry of the executable. Options: --automation (a WebDriver session drives the window),
// --version. Returns the process exit code once the event loop has ended.
int run(int argc, char** argv);

}  // namespace tarvo::app::shell
