// Strict JSON reading on top of nlohmann's SAX parser: the parser does the grammar, the
// builder of util/json_strict.hpp makes the value and adds the checks the parser does not make
// (depth, BOM, trailing content reported as such); the house rule refuses every repeated key.

#include <type_traits>
#include <unordered_set>

#include "base/json.hpp"
#include "base/json_strict.hpp"

namespace tarvo::core {
namespace {

// Every key of every object once.
template <typename J>
class UniqueKeys {
 public:
  struct Scope {
    std::unordered_set<std::string> keys;  // keys seen so far, for the ordered kind only
  };

  Scope open(const Scope*, const J*, const std::string&) { return {}; }

  // The sorted kind answers from its own map; the ordered kind's lookup is linear, so it keeps
  // a hash set per open object instead.
  detail::KeyCheck check(Scope& scope, const J& object, const std::string& key) {
    bool fresh = false;
    if constexpr (std::is_same_v<J, OrderedJson>) {
      fresh = scope.keys.insert(key).second;
    } else {
      fresh = !object.contains(key);
    }
    return fresh ? detail::KeyCheck::fresh : detail::KeyCheck::refused;
  }
};

template <typename J>
Result<J> parse_strict(std::string_view text, const JsonReadOptions& options) {
  UniqueKeys<J> rule;
  return detail::parse_json_with_key_rule<J>(text, options, rule, "json");
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text, const JsonReadOptions& options) {
  return parse_strict<Json>(text, options);
}

Result<OrderedJson> parse_json_strict_ordered(std::string_view text, const JsonReadOptions& options) {
  return parse_strict<OrderedJson>(text, options);
}

}  // namespace tarvo::core
