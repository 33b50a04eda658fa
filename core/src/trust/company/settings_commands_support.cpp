// The command-boundary forms of the company settings, by way of the file's own reader and
// writer so that both sides keep one set of rules.

#include "trust/company/settings_commands_support.hpp"

namespace tarvo::core {
namespace {

constexpr std::string_view kNameOrEntry = "data did not match any variant of untagged enum NameOrEntry";

// A bare name, or an object whose `name` is a string and whose `kind`, when present, is one.
bool is_process_entry(const Json& item) {
  if (item.is_string()) return true;
  if (!item.is_object()) return false;
  auto name = item.find("name");
  if (name == item.end() || !name->is_string()) return false;
  auto kind = item.find("kind");
  return kind == item.end() || kind->is_string();
}

}  // namespace

Result<std::string> serialize_company_settings(const CompanySettings& settings) {
  const OrderedJson value = TRY(parse_json_strict_ordered(company_settings_json(settings)));
  return json_compact(value);
}

Result<CompanySettings> deserialize_company_settings_arg(const Json& value) {
  if (!value.is_object()) return fail(CoreErrorCode::release_invalid, "expected a CompanySettings object");
  if (auto processes = value.find("processes"); processes != value.end() && processes->is_array()) {
    for (const Json& item : *processes) {
      if (!is_process_entry(item)) return fail(CoreErrorCode::release_invalid, std::string(kNameOrEntry));
    }
  }
  // The argument object has one value per key already; the file reader judges the rest.
  return parse_company_settings(json_compact(value));
}

}  // namespace tarvo::core
