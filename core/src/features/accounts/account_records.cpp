// The readers of the account service's answers: one schema per record drives both the strict
// parse (which repeated keys are refused) and the typed read of each field.

#include "features/accounts/account_records.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <type_traits>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/json_strict.hpp"
#include "trust/signing/secret.hpp"

namespace tarvo::core {

Delivered::~Delivered() { wipe_string(secret); }

namespace {

enum class Kind : std::uint8_t { text, optional_text, i64, optional_i64, u32_or_zero, boolean, record, record_list };

struct Schema;
struct Field {
  std::string_view key;
  Kind kind;
  const Schema* nested = nullptr;
  bool position_required = true;  // in the array form: the array must reach this position
};
struct Schema {
  std::string_view name;
  std::span<const Field> fields;
  bool array_form;  // entity records may come as arrays; envelopes never do
};

// ---- the schemas, entity records first ----
constexpr Field kInviteFields[] = {{"id", Kind::text},   {"name", Kind::text},       {"email", Kind::text},
                                   {"role", Kind::text}, {"createdAtS", Kind::i64}, {"expiresAtS", Kind::i64}};
constexpr Schema kInviteSchema{"InviteInfo", kInviteFields, true};
constexpr Field kMemberFields[] = {
    {"id", Kind::text}, {"name", Kind::text}, {"email", Kind::text}, {"role", Kind::text}, {"status", Kind::text}};
constexpr Schema kMemberSchema{"MemberInfo", kMemberFields, true};
constexpr Field kAccountFields[] = {{"name", Kind::text},        {"email", Kind::text},
                                    {"role", Kind::text},        {"companyId", Kind::text},
                                    {"companyName", Kind::text}, {"passkeys", Kind::u32_or_zero, nullptr, false}};
constexpr Schema kAccountSchema{"AccountInfo", kAccountFields, true};
constexpr Field kStatusFields[] = {{"present", Kind::boolean},
                                   {"url", Kind::optional_text, nullptr, false},
                                   {"updatedAt", Kind::optional_text, nullptr, false},
                                   {"updatedBy", Kind::optional_text, nullptr, false},
                                   {"provider", Kind::optional_text, nullptr, false},
                                   {"providerTokenId", Kind::optional_i64, nullptr, false},
                                   {"providerExpiresAt", Kind::optional_text, nullptr, false}};
constexpr Schema kStatusSchema{"SharedCredentialStatus", kStatusFields, true};
constexpr Field kPasskeyFields[] = {{"id", Kind::text},
                                    {"transports", Kind::text},
                                    {"createdAt", Kind::optional_text},
                                    {"lastUsedAt", Kind::optional_text}};
constexpr Schema kPasskeySchema{"PasskeyInfo", kPasskeyFields, true};
constexpr Field kDeviceKeyFields[] = {
    {"id", Kind::text}, {"label", Kind::text}, {"fingerprint", Kind::text}, {"createdAt", Kind::optional_text}};
constexpr Schema kDeviceKeySchema{"DeviceKeyInfo", kDeviceKeyFields, true};
constexpr Field kAttestationFields[] = {{"payload", Kind::text}, {"signature", Kind::text}};
constexpr Schema kAttestationSchema{"IdentityAttestation", kAttestationFields, true};

constexpr Field kDeliveredFields[] = {{"url", Kind::text}, {"username", Kind::text}, {"secret", Kind::text}};
constexpr Schema kDeliveredSchema{"Delivered", kDeliveredFields, false};
constexpr Field kInvitesFields[] = {{"invites", Kind::record_list, &kInviteSchema}};
constexpr Schema kInvitesSchema{"Invites", kInvitesFields, false};
constexpr Field kMembersFields[] = {{"members", Kind::record_list, &kMemberSchema}};
constexpr Schema kMembersSchema{"Members", kMembersFields, false};
constexpr Field kCreatedFields[] = {{"companyId", Kind::text}};
constexpr Schema kCreatedSchema{"Created", kCreatedFields, false};
constexpr Field kStartedFields[] = {{"id", Kind::text}, {"url", Kind::text}};
constexpr Schema kStartedSchema{"Started", kStartedFields, false};
constexpr Field kSessionFields[] = {{"token", Kind::text}, {"account", Kind::record, &kAccountSchema}};
constexpr Schema kVerifiedSchema{"Verified", kSessionFields, false};
constexpr Schema kSignedInSchema{"SignedIn", kSessionFields, false};
constexpr Field kCredentialsFields[] = {{"passkeys", Kind::record_list, &kPasskeySchema},
                                        {"deviceKeys", Kind::record_list, &kDeviceKeySchema}};
constexpr Schema kCredentialsSchema{"Credentials", kCredentialsFields, false};
constexpr Field kAttestedFields[] = {{"attestation", Kind::record, &kAttestationSchema}};
constexpr Schema kAttestedSchema{"Attested", kAttestedFields, false};
constexpr Field kApiErrorFields[] = {{"error", Kind::text}};
constexpr Schema kApiErrorSchema{"ApiError", kApiErrorFields, false};

const Field* field_named(const Schema& schema, std::string_view key) {
  auto it = std::find_if(schema.fields.begin(), schema.fields.end(), [&](const Field& f) { return f.key == key; });
  return it == schema.fields.end() ? nullptr : &*it;
}

// A key of a record given twice is refused (also when its first value was null); repeated keys
// of anything the records do not name are skipped like the rest of such values.
class SchemaKeys {
 public:
  explicit SchemaKeys(const Schema& root) : root_(root) {}

  struct Scope {
    const Schema* record = nullptr;   // this container is a record
    const Schema* list_of = nullptr;  // this container is a list of records
    std::vector<std::string> seen;
  };

  Scope open(const Scope* parent, const Json* parent_container, const std::string& pending_key) const {
    if (parent == nullptr) return Scope{&root_, nullptr, {}};
    if (parent->list_of != nullptr) return Scope{parent->list_of, nullptr, {}};
    if (parent->record == nullptr) return {};
    const Schema& record = *parent->record;
    const Field* field = nullptr;
    if (parent_container->is_object()) {
      field = field_named(record, pending_key);
    } else if (parent_container->size() < record.fields.size()) {
      field = &record.fields[parent_container->size()];
    }
    if (field == nullptr) return {};
    if (field->kind == Kind::record) return Scope{field->nested, nullptr, {}};
    if (field->kind == Kind::record_list) return Scope{nullptr, field->nested, {}};
    return {};
  }

  detail::KeyCheck check(Scope& scope, const Json& object, const std::string& key) const {
    if (scope.record != nullptr && field_named(*scope.record, key) != nullptr) {
      if (std::find(scope.seen.begin(), scope.seen.end(), key) != scope.seen.end()) return detail::KeyCheck::refused;
      scope.seen.push_back(key);
      return detail::KeyCheck::fresh;
    }
    return object.contains(key) ? detail::KeyCheck::repeat_ignored : detail::KeyCheck::fresh;
  }

 private:
  const Schema& root_;
};

std::unexpected<Error> unreadable(const Schema& schema, std::string_view what) {
  return fail(CoreErrorCode::release_invalid, fmt::format("{}: {}", schema.name, what));
}

// The value of each field of one record, in field order (null pointer: absent), from either
// form, with the presence and length rules checked.
class Fields {
 public:
  static Result<Fields> of(const Json& value, const Schema& schema) {
    Fields out(schema);
    out.values_.assign(schema.fields.size(), nullptr);
    if (value.is_object()) {
      for (std::size_t i = 0; i < schema.fields.size(); ++i) {
        auto it = value.find(schema.fields[i].key);
        if (it != value.end()) out.values_[i] = &*it;
      }
    } else if (value.is_array() && schema.array_form) {
      if (value.size() > schema.fields.size()) return unreadable(schema, "array of invalid length");
      for (std::size_t i = 0; i < schema.fields.size(); ++i) {
        if (i < value.size()) out.values_[i] = &value[i];
        else if (schema.fields[i].position_required) return unreadable(schema, "array of invalid length");
      }
    } else {
      return unreadable(schema, fmt::format("expected an object, got {}", value.type_name()));
    }
    for (std::size_t i = 0; i < schema.fields.size(); ++i) {
      const Kind kind = schema.fields[i].kind;
      const bool may_be_absent = kind == Kind::optional_text || kind == Kind::optional_i64 || kind == Kind::u32_or_zero;
      if (out.values_[i] == nullptr && !may_be_absent) {
        return unreadable(schema, fmt::format("missing field `{}`", schema.fields[i].key));
      }
    }
    return out;
  }

  Result<std::string> text(std::size_t i) const {
    const Json& v = *values_[i];
    if (!v.is_string()) return wrong(i, "a string");
    return v.get<std::string>();
  }
  Result<std::optional<std::string>> optional_text(std::size_t i) const {
    if (values_[i] == nullptr || values_[i]->is_null()) return std::optional<std::string>();
    return std::optional<std::string>(TRY(text(i)));
  }
  Result<std::int64_t> i64(std::size_t i) const {
    const Json& v = *values_[i];
    if (v.is_number_float()) return wrong(i, "an integer, not a floating-point number");
    auto n = json_to_i64(v);
    if (!n) return wrong(i, "a signed 64-bit integer");
    return *n;
  }
  Result<std::optional<std::int64_t>> optional_i64(std::size_t i) const {
    if (values_[i] == nullptr || values_[i]->is_null()) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(TRY(i64(i)));
  }
  Result<std::uint32_t> u32_or_zero(std::size_t i) const {
    if (values_[i] == nullptr) return 0u;
    const Json& v = *values_[i];
    if (v.is_number_float()) return wrong(i, "an integer, not a floating-point number");
    auto n = json_to_u32(v);
    if (!n) return wrong(i, "an unsigned 32-bit integer");
    return *n;
  }
  Result<bool> boolean(std::size_t i) const {
    if (!values_[i]->is_boolean()) return wrong(i, "a boolean");
    return values_[i]->get<bool>();
  }
  const Json& value(std::size_t i) const { return *values_[i]; }
  const Schema& schema() const { return *schema_; }

 private:
  explicit Fields(const Schema& schema) : schema_(&schema) {}
  std::unexpected<Error> wrong(std::size_t i, std::string_view expected) const {
    return unreadable(*schema_, fmt::format("field `{}` must be {}", schema_->fields[i].key, expected));
  }

  const Schema* schema_;
  std::vector<const Json*> values_;
};

// ---- typed reads ----
Result<InviteInfo> invite_of(const Json& v) {
  const Fields f = TRY(Fields::of(v, kInviteSchema));
  return InviteInfo{TRY(f.text(0)), TRY(f.text(1)), TRY(f.text(2)), TRY(f.text(3)), TRY(f.i64(4)), TRY(f.i64(5))};
}
Result<MemberInfo> member_of(const Json& v) {
  const Fields f = TRY(Fields::of(v, kMemberSchema));
  return MemberInfo{TRY(f.text(0)), TRY(f.text(1)), TRY(f.text(2)), TRY(f.text(3)), TRY(f.text(4))};
}
Result<AccountInfo> account_of(const Json& v) {
  const Fields f = TRY(Fields::of(v, kAccountSchema));
  return AccountInfo{TRY(f.text(0)), TRY(f.text(1)), TRY(f.text(2)), TRY(f.text(3)), TRY(f.text(4)), TRY(f.u32_or_zero(5))};
}
Result<SharedCredentialStatus> status_of(const Json& v) {
  const Fields f = TRY(Fields::of(v, kStatusSchema));
  return SharedCredentialStatus{TRY(f.boolean(0)),       TRY(f.optional_text(1)), TRY(f.optional_text(2)),
                                TRY(f.optional_text(3)), TRY(f.optional_text(4)), TRY(f.optional_i64(5)),
                                TRY(f.optional_text(6))};
}
Result<PasskeyInfo> passkey_of(const Json& v) {
  const Fields f = TRY(Fields::of(v, kPasskeySchema));
  return PasskeyInfo{TRY(f.text(0)), TRY(f.text(1)), TRY(f.optional_text(2)), TRY(f.optional_text(3))};
}
Result<DeviceKeyInfo> device_key_of(const Json& v) {
  const Fields f = TRY(Fields::of(v, kDeviceKeySchema));
  return DeviceKeyInfo{TRY(f.text(0)), TRY(f.text(1)), TRY(f.text(2)), TRY(f.optional_text(3))};
}
Result<IdentityAttestation> attestation_of(const Json& v) {
  const Fields f = TRY(Fields::of(v, kAttestationSchema));
  return IdentityAttestation{TRY(f.text(0)), TRY(f.text(1))};
}

template <typename T>
Result<std::vector<T>> list_of(const Fields& f, std::size_t i, Result<T> (*read)(const Json&)) {
  const Json& v = f.value(i);
  if (!v.is_array()) {
    return unreadable(f.schema(), fmt::format("field `{}` must be an array", f.schema().fields[i].key));
  }
  std::vector<T> out;
  out.reserve(v.size());
  for (const Json& element : v) out.push_back(TRY(read(element)));
  return out;
}

// The body as one JSON value under the schema's rule for repeated keys.
Result<Json> parse_body(std::string_view body, const Schema& schema) {
  JsonReadOptions options;
  options.error = CoreErrorCode::release_invalid;
  SchemaKeys rule(schema);
  return detail::parse_json_with_key_rule<Json>(body, options, rule, schema.name);
}

template <typename Convert>
auto read_body(std::string_view body, const Schema& schema, Convert convert) -> std::invoke_result_t<Convert, const Fields&> {
  const Json value = TRY(parse_body(body, schema));
  const Fields fields = TRY(Fields::of(value, schema));
  return convert(fields);
}

}  // namespace

Result<Delivered> read_delivered(std::string_view body) {
  return read_body(body, kDeliveredSchema, [](const Fields& f) -> Result<Delivered> {
    Delivered d;
    d.url = TRY(f.text(0));
    d.username = TRY(f.text(1));
    d.secret = TRY(f.text(2));
    return d;
  });
}

Result<Invites> read_invites(std::string_view body) {
  return read_body(body, kInvitesSchema,
                   [](const Fields& f) -> Result<Invites> { return Invites{TRY(list_of(f, 0, invite_of))}; });
}

Result<Members> read_members(std::string_view body) {
  return read_body(body, kMembersSchema,
                   [](const Fields& f) -> Result<Members> { return Members{TRY(list_of(f, 0, member_of))}; });
}

Result<Created> read_created(std::string_view body) {
  return read_body(body, kCreatedSchema, [](const Fields& f) -> Result<Created> { return Created{TRY(f.text(0))}; });
}

Result<Started> read_started(std::string_view body) {
  return read_body(body, kStartedSchema,
                   [](const Fields& f) -> Result<Started> { return Started{TRY(f.text(0)), TRY(f.text(1))}; });
}

Result<Verified> read_verified(std::string_view body) {
  return read_body(body, kVerifiedSchema, [](const Fields& f) -> Result<Verified> {
    return Verified{TRY(f.text(0)), TRY(account_of(f.value(1)))};
  });
}

Result<Credentials> read_credentials(std::string_view body) {
  return read_body(body, kCredentialsSchema, [](const Fields& f) -> Result<Credentials> {
    return Credentials{TRY(list_of(f, 0, passkey_of)), TRY(list_of(f, 1, device_key_of))};
  });
}

Result<Attested> read_attested(std::string_view body) {
  return read_body(body, kAttestedSchema,
                   [](const Fields& f) -> Result<Attested> { return Attested{TRY(attestation_of(f.value(0)))}; });
}

Result<SignedIn> read_signed_in(std::string_view body) {
  return read_body(body, kSignedInSchema, [](const Fields& f) -> Result<SignedIn> {
    return SignedIn{TRY(f.text(0)), TRY(account_of(f.value(1)))};
  });
}

Result<ApiError> read_api_error(std::string_view body) {
  return read_body(body, kApiErrorSchema, [](const Fields& f) -> Result<ApiError> { return ApiError{TRY(f.text(0))}; });
}

Result<AccountInfo> read_account_info(std::string_view body) {
  const Json value = TRY(parse_body(body, kAccountSchema));
  return account_of(value);
}

Result<SharedCredentialStatus> read_shared_credential_status(std::string_view body) {
  const Json value = TRY(parse_body(body, kStatusSchema));
  return status_of(value);
}

}  // namespace tarvo::core
