#include "lifecycle/record_facts_json.hpp"

#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace tarvo::core {
namespace {

constexpr std::array<std::string_view, 7> kFields = {"relates_to", "audit_scope", "audit_date", "auditor",
                                                     "due", "effectiveness_on", "closed_on"};

std::string_view kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::unexpected<std::string> wrong(std::string_view field, const Json& found, std::string_view expected) {
  return std::unexpected(fmt::format("{}: invalid type: {}, expected {}", field, kind_of(found), expected));
}

// Field `index` of kFields from its JSON value; a null pointer stands for a missing key.
std::expected<void, std::string> take_field(RecordFacts& facts, std::size_t index, const Json* value) {
  const std::string_view name = kFields[index];
  if (index == 0) {
    if (value == nullptr) return {};
    if (!value->is_array()) return wrong(name, *value, "a sequence");
    for (const Json& item : *value) {
      if (!item.is_string()) return wrong(name, item, "a string");
      facts.relates_to.push_back(item.get<std::string>());
    }
    return {};
  }
  std::optional<std::string>* target = nullptr;
  switch (index) {
    case 1: target = &facts.audit_scope; break;
    case 2: target = &facts.audit_date; break;
    case 3: target = &facts.auditor; break;
    case 4: target = &facts.due; break;
    case 5: target = &facts.effectiveness_on; break;
    default: target = &facts.closed_on; break;
  }
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_string()) return wrong(name, *value, "a string");
  *target = value->get<std::string>();
  return {};
}

}  // namespace

std::expected<RecordFacts, std::string> read_record_facts(const Json& value) {
  RecordFacts facts;
  if (value.is_object()) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      const auto it = value.find(kFields[i]);
      if (auto taken = take_field(facts, i, it == value.end() ? nullptr : &*it); !taken) {
        return std::unexpected(std::move(taken).error());
      }
    }
    return facts;
  }
  if (value.is_array()) {
    if (value.size() > kFields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected at most {} elements", value.size(), kFields.size()));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto taken = take_field(facts, i, &value[i]); !taken) return std::unexpected(std::move(taken).error());
    }
    return facts;
  }
  return std::unexpected(fmt::format("invalid type: {}, expected struct RecordFacts", kind_of(value)));
}

}  // namespace tarvo::core
