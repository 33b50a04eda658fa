// The headless command driver.

#include "command_driver.hpp"

#include <future>
#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/json.hpp"

namespace tarvo::app {
namespace {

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
    append_json_string(out, core::base64_encode(std::string_view(reply.body)));
    out.push_back('}');
    return out;
  }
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
  if (auto bytes = request.find("bytes"); bytes != request.end()) {
    auto decoded = bytes->is_string() ? core::base64_decode(bytes->get<std::string>()) : std::nullopt;
    if (!decoded) return error_line("invalid request line: \"bytes\" must be base64 text");
    command.body = std::move(*decoded);
    command.bytes_body = true;
  }

  std::promise<Reply> answered;
  std::future<Reply> answer = answered.get_future();
  dispatcher.invoke(std::move(command),
                    [&answered](Reply reply) { answered.set_value(std::move(reply)); });
  return answer_line(answer.get());
}

void run_command_driver(Dispatcher& dispatcher, std::istream& in, std::ostream& out) {
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    out << drive_request(dispatcher, line) << '\n' << std::flush;
  }
}

}  // namespace tarvo::app
