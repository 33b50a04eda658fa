// The headless command driver.

#include "frame/command_driver.hpp"

#include <algorithm>
#include <future>
#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/json.hpp"

namespace tarvo::app {
namespace {

// Turns a line of JSON text into a command call and the command's reply back into one line of
// JSON. The read loop first has the line's argument keys compared with the catalogue, which yields
// notes only, and then runs the request itself. The call goes through the dispatcher, whose
// callback fills a promise while the caller blocks on the future, so requests run strictly one
// after another. A malformed line becomes an error answer, and the loop goes on to the next.
std::string error_line(std::string_view text) {
  std::string out = "{\"error\":";
  append_json_string(out, text);
  out.push_back('}');
  return out;
}

std::string answer_line(const Reply& reply) {
  if (!reply.ok) return error_line(reply.body);
  if (reply.bytes) {
    std::string out = "{\"ok_bytes\":";
    // Raw bytes need not be valid text, so they are encoded before they go into a JSON string.
    append_json_string(out, core::base64_encode(std::string_view(reply.body)));
    out.push_back('}');
    return out;
  }
  // The body is spliced in unquoted, so it must already be JSON text: a body of [1,2] gives
  // {"ok":[1,2]}.
  return "{\"ok\":" + reply.body + "}";
}

}  // namespace

std::string drive_request(Dispatcher& dispatcher, std::string_view line) {
  auto parsed = core::parse_json_strict(line);
  if (!parsed) return error_line(fmt::format("invalid request line: {}", parsed.error().detail));
  const core::Json& request = *parsed;
  if (!request.is_object()) return error_line("invalid request line: expected an object");
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) return error_line("invalid request line: \"cmd\" must be a string");

  CommandRequest command{.name = cmd->get<std::string>(), .body = "{}"};
  if (auto args = request.find("args"); args != request.end()) command.body = core::json_compact(*args);
  // Read after "args", so when a line carries both, the bytes replace the arguments.
  if (auto bytes = request.find("bytes"); bytes != request.end()) {
    auto decoded = bytes->is_string() ? core::base64_decode(bytes->get<std::string>()) : std::nullopt;
    if (!decoded) return error_line("invalid request line: \"bytes\" must be base64 text");
    command.body = std::move(*decoded);
    command.bytes_body = true;
  }

  // The callback holds a reference to this local promise, so the function may not return before
  // the reply is set; get() below waits for that. The dispatcher has to call back exactly once: a
  // second set_value would throw, and no call at all would block here for good.
  std::promise<Reply> answered;
  std::future<Reply> answer = answered.get_future();
  dispatcher.invoke(std::move(command),
                    [&answered](Reply reply) { answered.set_value(std::move(reply)); });
  return answer_line(answer.get());
}

std::vector<std::string> unknown_argument_keys(std::string_view line) {
  std::vector<std::string> unknown;
  auto parsed = core::parse_json_strict(line);
  // A malformed line yields no keys here because drive_request reports it as an error.
  if (!parsed || !parsed->is_object()) return unknown;
  auto cmd = parsed->find("cmd");
  auto args = parsed->find("args");
  if (cmd == parsed->end() || !cmd->is_string() || args == parsed->end() || !args->is_object()) return unknown;
  const CommandSpec* spec = find_command(cmd->get<std::string>());
  if (spec == nullptr) return unknown;
  for (const auto& [key, value] : args->items()) {
    const bool taken = std::any_of(spec->args.begin(), spec->args.end(), [&](const ArgSpec& arg) { return arg.key == key; });
    if (!taken) unknown.push_back(key);
  }
  return unknown;
}

std::string describe_command_catalogue() {
  auto kind_text = [](const ArgSpec& arg) -> std::string {
    switch (arg.kind) {
      case ArgKind::text: return "text";
      case ArgKind::path: return "path";
      case ArgKind::optional_text: return "optional text";
      case ArgKind::integer: return "integer";
      case ArgKind::boolean: return "boolean";
      case ArgKind::texts: return "list of texts";
      case ArgKind::paths: return "list of paths";
      case ArgKind::record: return std::string(record_kind_name(arg.record));
      case ArgKind::optional_record: return "optional " + std::string(record_kind_name(arg.record));
      case ArgKind::record_list: return "list of " + std::string(record_kind_name(arg.record));
    }
    return "value";
  };
  std::string out;
  for (const CommandSpec& spec : command_catalogue()) {
    out += fmt::format("{} ({}):", spec.name, spec.mode == RunMode::sync ? "sync" : "async");
    if (spec.args.empty()) out += " no arguments";
    for (std::size_t i = 0; i < spec.args.size(); ++i) {
      out += fmt::format("{} {} {}", i == 0 ? "" : ",", spec.args[i].key, kind_text(spec.args[i]));
    }
    out += '\n';
  }
  return out;
}

void run_command_driver(Dispatcher& dispatcher, std::istream& in, std::ostream& out, std::ostream* notes) {
  std::string line;
  while (std::getline(in, line)) {
    // getline leaves the '\r' of a CRLF line in place, so it counts as blank here.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (notes != nullptr) {
      for (const std::string& key : unknown_argument_keys(line)) {
        *notes << "tarvo-invoke: the command does not take the argument " << core::json_quote(key) << "; ignored\n";
      }
    }
    // Flushed per answer, so that a caller on a pipe that waits for it before sending its next
    // request is not left hanging.
    out << drive_request(dispatcher, line) << '\n' << std::flush;
  }
}

}  // namespace tarvo::app
