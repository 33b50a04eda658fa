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
#include <vector>

#include "frame/dispatcher.hpp"

namespace tarvo::app {

// Runs one request line and waits for its answer, also for an asynchronous command.
std::string drive_request(Dispatcher& dispatcher, std::string_view line);

// Every line of `in` (blank lines skipped), each answered on `out` before the next is read.
// With `notes`, an argument key that the command does not take is named there (its value never
// is): the dispatcher itself ignores such keys, so a misspelt optional argument would pass
// unnoticed.
void run_command_driver(Dispatcher& dispatcher, std::istream& in, std::ostream& out, std::ostream* notes = nullptr);

// The catalogue as a person reads it: one line per command, its run mode and its arguments in
// decoding order with their kinds ("release_document (sync): repoPath path, ...").
std::string describe_command_catalogue();

// The argument keys of a request line that its command does not take, in the line's order;
// none for a line that is not a request of a known command.
std::vector<std::string> unknown_argument_keys(std::string_view line);

}  // namespace tarvo::app
