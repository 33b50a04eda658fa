#pragma once
// A headless driver of the command interface: requests as JSON lines, one answer line each,
// through the same dispatcher as the window. Used by the integration tests, not a user feature.
//
// Request: {"cmd": NAME, "args": {...}}   ("args" may be left out: {}), or
//          {"cmd": NAME, "bytes": BASE64} to deliver a raw byte body instead of arguments.
// Answer:  {"ok": RESULT} | {"ok_bytes": BASE64} (a raw-bytes answer) | {"error": TEXT}

#include <iosfwd>
#include <string>
#include <string_view>

#include "dispatcher.hpp"

namespace tarvo::app {

// Runs one request line and waits for its answer, also for an asynchronous command.
std::string drive_request(Dispatcher& dispatcher, std::string_view line);

// Every line of `in` (blank lines skipped), each answered on `out` before the next is read.
void run_command_driver(Dispatcher& dispatcher, std::istream& in, std::ostream& out);

}  // namespace tarvo::app
