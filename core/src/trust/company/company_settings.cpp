// The settings record: defaults, the strict reader and the pretty writer.

#include "trust/company/company_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <vector>
#include "base/json.hpp"
#include "base/json_strict.hpp"

namespace tarvo::core {

CompanySettings default_company_settings() { return CompanySettings{}; }
ReviewPolicy default_review_policy() { return ReviewPolicy{}; }
std::string default_process_kind() { return std::string(kDefaultProcessKind); }

namespace {

constexpr CoreErrorCode kInvalid = CoreErrorCode::release_invalid;

std::unexpected<Error> invalid(std::string_view key, std::string_view what) {
  return fail(kInvalid, fmt::format("company settings: \"{}\" {}", key, what));
}

// Keys with a default refuse null: only the five "or none" keys take it.
Result<void> refuse_null(const JsonObjectReader& reader, std::string_view key) {
  auto it = reader.object().find(key);
  if (it != reader.object().end() && it->is_null()) return invalid(key, "must not be null");
  return {};
}

Result<std::string> text_or_empty(const JsonObjectReader& reader, std::string_view key) {
  TRY(refuse_null(reader, key));
  return TRY(reader.optional_string(key)).value_or(std::string());
}

Result<std::uint32_t> number_or(const JsonObjectReader& reader, std::string_view key, std::uint32_t fallback) {
  TRY(refuse_null(reader, key));
  return TRY(reader.optional_u32(key)).value_or(fallback);
}

// A list key: absent gives the empty list; present must be an array.
Result<const Json*> list_or_none(const JsonObjectReader& reader, std::string_view key) {
  auto it = reader.object().find(key);
  if (it == reader.object().end()) return nullptr;
  if (!it->is_array()) return invalid(key, "must be a list");
  return &*it;
}

Result<ReviewPolicy> read_review_policy(const Json& value) {
  auto reader = TRY(JsonObjectReader::from(value, kInvalid));
  ReviewPolicy policy;
  policy.default_cadence_months = TRY(reader.required_u32("default_cadence_months"));
  policy.required_approver_role = TRY(reader.required_string("required_approver_role"));
  policy.required_approver_count = TRY(reader.required_u32("required_approver_count"));
  policy.management_review_cadence_months = TRY(number_or(reader, "management_review_cadence_months", 12));
  policy.audit_cycle_months = TRY(number_or(reader, "audit_cycle_months", 12));
  return policy;
}

Result<Domain> read_domain(const Json& value) {
  auto reader = TRY(JsonObjectReader::from(value, kInvalid));
  Domain domain;
  domain.domain = TRY(reader.required_string("domain"));
  domain.verified_at = TRY(reader.optional_string("verified_at"));
  domain.token = TRY(reader.optional_string("token"));
  return domain;
}

Result<Exclusion> read_exclusion(const Json& value) {
  auto reader = TRY(JsonObjectReader::from(value, kInvalid));
  Exclusion exclusion;
  exclusion.clause = TRY(reader.required_string("clause"));
  exclusion.justification = TRY(text_or_empty(reader, "justification"));
  exclusion.decided_by = TRY(reader.optional_string("decided_by"));
  exclusion.decided_at = TRY(reader.optional_string("decided_at"));
  return exclusion;
}

// A bare name, or an object with `name` and an optional `kind`.
Result<ProcessEntry> read_process(const Json& value) {
  if (value.is_string()) return ProcessEntry{value.get<std::string>(), default_process_kind()};
  auto reader = TRY(JsonObjectReader::from(value, kInvalid));
  ProcessEntry process;
  process.name = TRY(reader.required_string("name"));
  TRY(refuse_null(reader, "kind"));
  process.kind = TRY(reader.optional_string("kind")).value_or(default_process_kind());
  return process;
}

Result<AccountsBinding> read_accounts(const Json& value) {
  auto reader = TRY(JsonObjectReader::from(value, kInvalid));
  AccountsBinding binding;
  binding.company_id = TRY(reader.required_string("company_id"));
  binding.api_base = TRY(reader.required_string("api_base"));
  return binding;
}

template <typename T, typename ReadItem>
Result<std::vector<T>> read_list(const JsonObjectReader& reader, std::string_view key, ReadItem read_item) {
  const Json* list = TRY(list_or_none(reader, key));
  std::vector<T> items;
  if (list == nullptr) return items;
  items.reserve(list->size());
  for (const Json& item : *list) items.push_back(TRY(read_item(item)));
  return items;
}

Result<CompanySettings> read_settings(const Json& value) {
  auto reader = TRY(JsonObjectReader::from(value, kInvalid));
  CompanySettings settings;
  settings.schema = TRY(number_or(reader, "schema", 1));
  settings.name = TRY(text_or_empty(reader, "name"));
  settings.street = TRY(text_or_empty(reader, "street"));
  settings.postal_code = TRY(text_or_empty(reader, "postal_code"));
  settings.city = TRY(text_or_empty(reader, "city"));
  settings.country = TRY(text_or_empty(reader, "country"));
  settings.email = TRY(text_or_empty(reader, "email"));
  settings.phone = TRY(text_or_empty(reader, "phone"));
  settings.vat_id = TRY(text_or_empty(reader, "vat_id"));
  settings.domains = TRY(read_list<Domain>(reader, "domains", read_domain));
  TRY(refuse_null(reader, "review_policy"));
  if (const Json* policy = reader.optional_value("review_policy")) {
    settings.review_policy = TRY(read_review_policy(*policy));
  }
  settings.exclusions = TRY(read_list<Exclusion>(reader, "exclusions", read_exclusion));
  settings.processes = TRY(read_list<ProcessEntry>(reader, "processes", read_process));
  if (const Json* accounts = reader.optional_value("accounts")) settings.accounts = TRY(read_accounts(*accounts));
  return settings;
}

// Where a container stands in the settings file: which keys it knows.
enum class Section : std::uint8_t { settings, review_policy, domain, exclusion, process, accounts,
                                 domains, exclusions, processes, unknown };

// Only a key the record knows may not come twice; any other key is skipped with its value, also
// when repeated, at every level (room for later fields).
class SettingsKeys {
 public:
  struct Scope {
    Section part;
    std::vector<std::string> known_seen;
  };

  Scope open(const Scope* parent, const Json* parent_container, const std::string& pending_key) {
    if (parent == nullptr) return {Section::settings, {}};
    if (parent_container->is_array()) {
      switch (parent->part) {
        case Section::domains: return {Section::domain, {}};
        case Section::exclusions: return {Section::exclusion, {}};
        case Section::processes: return {Section::process, {}};
        default: return {Section::unknown, {}};
      }
    }
    if (parent->part == Section::settings) {
      if (pending_key == "review_policy") return {Section::review_policy, {}};
      if (pending_key == "accounts") return {Section::accounts, {}};
      if (pending_key == "domains") return {Section::domains, {}};
      if (pending_key == "exclusions") return {Section::exclusions, {}};
      if (pending_key == "processes") return {Section::processes, {}};
    }
    return {Section::unknown, {}};
  }

  detail::KeyCheck check(Scope& scope, const Json& object, const std::string& key) {
    if (is_known(scope.part, key)) {
      if (std::find(scope.known_seen.begin(), scope.known_seen.end(), key) != scope.known_seen.end()) {
        return detail::KeyCheck::refused;
      }
      scope.known_seen.push_back(key);
      return detail::KeyCheck::fresh;
    }
    return object.contains(key) ? detail::KeyCheck::repeat_ignored : detail::KeyCheck::fresh;
  }

 private:
  static bool is_known(Section part, std::string_view key) {
    auto in = [&](std::initializer_list<std::string_view> names) {
      return std::find(names.begin(), names.end(), key) != names.end();
    };
    switch (part) {
      case Section::settings:
        return in({"schema", "name", "street", "postal_code", "city", "country", "email", "phone", "vat_id",
                   "domains", "review_policy", "exclusions", "processes", "accounts"});
      case Section::review_policy:
        return in({"default_cadence_months", "required_approver_role", "required_approver_count",
                   "management_review_cadence_months", "audit_cycle_months"});
      case Section::domain: return in({"domain", "verified_at", "token"});
      case Section::exclusion: return in({"clause", "justification", "decided_by", "decided_at"});
      case Section::process: return in({"name", "kind"});
      case Section::accounts: return in({"company_id", "api_base"});
      default: return false;
    }
  }
};

OrderedJson optional_text(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

Result<CompanySettings> parse_company_settings(std::string_view text) {
  JsonReadOptions options;
  options.error = kInvalid;
  SettingsKeys rule;
  const Json value = TRY(detail::parse_json_with_key_rule<Json>(text, options, rule, "company settings"));
  return read_settings(value);
}

std::string company_settings_json(const CompanySettings& settings) {
  OrderedJson out = OrderedJson::object();
  out["schema"] = settings.schema;
  out["name"] = settings.name;
  out["street"] = settings.street;
  out["postal_code"] = settings.postal_code;
  out["city"] = settings.city;
  out["country"] = settings.country;
  out["email"] = settings.email;
  out["phone"] = settings.phone;
  out["vat_id"] = settings.vat_id;

  OrderedJson domains = OrderedJson::array();
  for (const Domain& d : settings.domains) {
    OrderedJson item = OrderedJson::object();
    item["domain"] = d.domain;
    item["verified_at"] = optional_text(d.verified_at);
    item["token"] = optional_text(d.token);
    domains.push_back(std::move(item));
  }
  out["domains"] = std::move(domains);

  const ReviewPolicy& p = settings.review_policy;
  OrderedJson policy = OrderedJson::object();
  policy["default_cadence_months"] = p.default_cadence_months;
  policy["required_approver_role"] = p.required_approver_role;
  policy["required_approver_count"] = p.required_approver_count;
  policy["management_review_cadence_months"] = p.management_review_cadence_months;
  policy["audit_cycle_months"] = p.audit_cycle_months;
  out["review_policy"] = std::move(policy);

  OrderedJson exclusions = OrderedJson::array();
  for (const Exclusion& e : settings.exclusions) {
    OrderedJson item = OrderedJson::object();
    item["clause"] = e.clause;
    item["justification"] = e.justification;
    item["decided_by"] = optional_text(e.decided_by);
    item["decided_at"] = optional_text(e.decided_at);
    exclusions.push_back(std::move(item));
  }
  out["exclusions"] = std::move(exclusions);

  OrderedJson processes = OrderedJson::array();
  for (const ProcessEntry& process : settings.processes) {
    OrderedJson item = OrderedJson::object();
    item["name"] = process.name;
    item["kind"] = process.kind;
    processes.push_back(std::move(item));
  }
  out["processes"] = std::move(processes);

  if (settings.accounts) {
    OrderedJson accounts = OrderedJson::object();
    accounts["company_id"] = settings.accounts->company_id;
    accounts["api_base"] = settings.accounts->api_base;
    out["accounts"] = std::move(accounts);
  }
  return json_pretty(out);
}

}  // namespace tarvo::core
