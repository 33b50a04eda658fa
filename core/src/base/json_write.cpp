// JSON writing: nlohmann's dump already escapes exactly as we need (short escapes for \b \f \n \r
// \t, lower-case \u00xx for the other control characters, "/" and non-ASCII untouched). Invalid
// UTF-8 is replaced by U+FFFD instead of throwing, so the writers cannot fail.

#include "base/json.hpp"

namespace tarvo::core {
namespace {

template <typename J>
std::string dump(const J& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

std::string json_compact(const OrderedJson& value) { return dump(value, -1); }
std::string json_compact(const Json& value) { return dump(value, -1); }
std::string json_pretty(const OrderedJson& value) { return dump(value, 2); }
std::string json_pretty(const Json& value) { return dump(value, 2); }

std::string json_quote(std::string_view text) { return dump(Json(std::string(text)), -1); }

}  // namespace tarvo::core
