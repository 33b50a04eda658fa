// The services' record reader: the two parses (house rules, named values only) share the
// schema's view of which container is a record; binding a record checks every field's presence
// and kind, and the typed read goes by key.

#include "base/record_reader.hpp"

#include <algorithm>
#include <exception>
#include <expected>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/json_strict.hpp"

namespace tarvo::core {

const RecordField* record_field(const RecordSchema& schema, std::string_view key) {
  auto it = std::ranges::find(schema.fields, key, &RecordField::key);
  return it == schema.fields.end() ? nullptr : &*it;
}

namespace {

std::unexpected<Error> unreadable(const RecordSchema& schema, std::string_view what) {
  return fail(CoreErrorCode::release_invalid, fmt::format("{}: {}", schema.name, what));
}

// What a value that is there (null included) must be for its field's kind, as a refusal says it;
// none when it is of the kind. A nested record's own fields are its schema's business.
std::optional<std::string_view> kind_fault(FieldKind kind, const Json& value) {
  const auto integer_fault = [&](bool fits) -> std::optional<std::string_view> {
    if (value.is_number_float()) return "an integer, not a floating-point number";
    if (!fits) return kind == FieldKind::u32_or_zero ? "an unsigned 32-bit integer" : "a signed 64-bit integer";
    return std::nullopt;
  };
  switch (kind) {
    case FieldKind::optional_text:
      if (value.is_null()) return std::nullopt;
      [[fallthrough]];
    case FieldKind::text:
      if (!value.is_string()) return "a string";
      return std::nullopt;
    case FieldKind::optional_i64:
      if (value.is_null()) return std::nullopt;
      [[fallthrough]];
    case FieldKind::i64:
      return integer_fault(json_to_i64(value).has_value());
    case FieldKind::u32_or_zero:
      return integer_fault(json_to_u32(value).has_value());
    case FieldKind::boolean:
    case FieldKind::bool_or_false:
      if (!value.is_boolean()) return "a boolean";
      return std::nullopt;
    case FieldKind::record_list:
    case FieldKind::record_list_or_empty:
      if (!value.is_array()) return "an array";
      return std::nullopt;
    case FieldKind::any_optional:
    case FieldKind::record:
      return std::nullopt;
  }
  return std::nullopt;
}

bool may_be_absent(FieldKind kind) {
  switch (kind) {
    case FieldKind::optional_text:
    case FieldKind::optional_i64:
    case FieldKind::u32_or_zero:
    case FieldKind::bool_or_false:
    case FieldKind::any_optional:
    case FieldKind::record_list_or_empty:
      return true;
    default:
      return false;
  }
}

// What a container opened inside a record (or a list of records) is to the schema.
struct ChildRole {
  bool named = true;  // false: a key the record does not name
  bool beyond_fields = false;  // an array-form record longer than its fields
  const RecordSchema* record = nullptr;
  const RecordSchema* list_of = nullptr;
};

// `parent_container` is the record or list the value is placed in; `pending_key` its key when
// the parent is an object (in an array, the parent's size is the value's position).
ChildRole child_role(const RecordSchema* parent_record, const RecordSchema* parent_list_of, const Json& parent_container,
                     std::string_view pending_key) {
  if (parent_list_of != nullptr) return ChildRole{true, false, parent_list_of, nullptr};
  if (parent_record == nullptr) return ChildRole{};
  const RecordField* field = nullptr;
  if (parent_container.is_object()) {
    field = record_field(*parent_record, pending_key);
    if (field == nullptr) return ChildRole{false, false, nullptr, nullptr};
  } else {
    const std::size_t index = parent_container.size();
    if (index >= parent_record->fields.size()) return ChildRole{false, true, nullptr, nullptr};
    field = &parent_record->fields[index];
  }
  if (field->kind == FieldKind::record) return ChildRole{true, false, field->nested, nullptr};
  if (field->kind == FieldKind::record_list || field->kind == FieldKind::record_list_or_empty) {
    return ChildRole{true, false, nullptr, field->nested};
  }
  return ChildRole{};
}

// The house parse's key rule: a key of a record given twice is refused (also when its first
// value was null); repeated keys of anything the records do not name are skipped like the rest
// of such values.
class SchemaKeys {
 public:
  explicit SchemaKeys(const RecordSchema& root) : root_(root) {}

  struct Scope {
    const RecordSchema* record = nullptr;
    const RecordSchema* list_of = nullptr;
    std::vector<std::string> seen;
  };

  Scope open(const Scope* parent, const Json* parent_container, const std::string& pending_key) const {
    if (parent == nullptr) return Scope{&root_, nullptr, {}};
    const ChildRole role = child_role(parent->record, parent->list_of, *parent_container, pending_key);
    return Scope{role.record, role.list_of, {}};
  }

  detail::KeyCheck check(Scope& scope, const Json& object, const std::string& key) const {
    if (scope.record != nullptr && record_field(*scope.record, key) != nullptr) {
      if (std::ranges::find(scope.seen, key) != scope.seen.end()) return detail::KeyCheck::refused;
      scope.seen.push_back(key);
      return detail::KeyCheck::fresh;
    }
    return object.contains(key) ? detail::KeyCheck::repeat_ignored : detail::KeyCheck::fresh;
  }

 private:
  const RecordSchema& root_;
};

// The named-only parse: builds the root record with only its named keys (object form) or its
// values by position (array form); everything else is read past without being kept.
class KeptValues {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  KeptValues(const RecordSchema& root, std::size_t max_depth) : root_schema_(root), max_depth_(max_depth) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return refuse("binary value"); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    if (skipping_ > 0) return true;
    Frame& frame = frames_.back();
    if (frame.record != nullptr && record_field(*frame.record, k) != nullptr) {
      if (std::ranges::find(frame.seen, k) != frame.seen.end()) return refuse("a key of the record given twice");
      frame.seen.push_back(k);
    }
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    return refuse(fmt::format("not one JSON value (byte {})", position));
  }

  Json take() { return std::move(root_); }
  const std::string& fault() const { return fault_; }

 private:
  struct Frame {
    Json* container;
    const RecordSchema* record;
    const RecordSchema* list_of;
    std::vector<std::string> seen;
  };

  bool refuse(std::string what) {
    if (fault_.empty()) fault_ = std::move(what);
    return false;
  }

  std::expected<ChildRole, std::string> role() const {
    if (frames_.empty()) return ChildRole{true, false, &root_schema_, nullptr};
    const Frame& parent = frames_.back();
    const ChildRole role = child_role(parent.record, parent.list_of, *parent.container, pending_key_);
    if (role.beyond_fields) return std::unexpected(std::string("array of invalid length"));
    return role;
  }

  Json* place(Json&& value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *frames_.back().container;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }

  bool put(Json&& value) {
    if (skipping_ > 0) return true;
    auto where = role();
    if (!where) return refuse(std::move(where).error());
    if (where->named) place(std::move(value));
    return true;
  }

  bool open(Json&& value) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    auto where = role();
    if (!where) return refuse(std::move(where).error());
    if (!where->named) {
      skipping_ = 1;
      return true;
    }
    if (frames_.size() + 1 > max_depth_) return refuse("nested too deeply");
    Json* container = place(std::move(value));
    frames_.push_back(Frame{container, where->record, where->list_of, {}});
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    frames_.pop_back();
    return true;
  }

  const RecordSchema& root_schema_;
  std::size_t max_depth_;
  Json root_;
  std::vector<Frame> frames_;
  std::size_t skipping_ = 0;  // depth inside a value that is not kept
  std::string pending_key_;
  std::string fault_;
};

Result<Json> parse_named_only(std::string_view body, const RecordSchema& schema, std::size_t max_depth) {
  if (body.starts_with("\xEF\xBB\xBF")) return unreadable(schema, "byte order mark");
  // nlohmann's lexer takes a NUL byte for the end of the input.
  if (body.find('\0') != std::string_view::npos) return unreadable(schema, "NUL byte");
  KeptValues builder(schema, max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(body.begin(), body.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return unreadable(schema, builder.fault().empty() ? "not one JSON value" : builder.fault());
  return builder.take();
}

}  // namespace

Result<Json> parse_record_body(std::string_view body, const RecordSchema& schema, const RecordBodyRules& rules) {
  if (rules.parse == RecordParse::named_only) return parse_named_only(body, schema, rules.max_depth);
  JsonReadOptions options;
  options.error = CoreErrorCode::release_invalid;
  options.max_depth = rules.max_depth;
  SchemaKeys rule(schema);
  return detail::parse_json_with_key_rule<Json>(body, options, rule, schema.name);
}

Result<RecordFields> RecordFields::of(const Json& value, const RecordSchema& schema) {
  RecordFields out(schema);
  out.values_.assign(schema.fields.size(), nullptr);
  if (value.is_object()) {
    for (std::size_t i = 0; i < schema.fields.size(); ++i) {
      if (auto it = value.find(schema.fields[i].key); it != value.end()) out.values_[i] = &*it;
    }
  } else if (value.is_array() && schema.array_form) {
    if (value.size() > schema.fields.size()) return unreadable(schema, "array of invalid length");
    for (std::size_t i = 0; i < schema.fields.size(); ++i) {
      if (i < value.size()) out.values_[i] = &value[i];
      else if (schema.fields[i].position_required) return unreadable(schema, "array of invalid length");
    }
  } else {
    return unreadable(schema, fmt::format("expected {}, got {}", schema.array_form ? "an object or an array" : "an object",
                                          value.type_name()));
  }
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    if (out.values_[i] == nullptr && !may_be_absent(schema.fields[i].kind)) {
      return unreadable(schema, fmt::format("missing field `{}`", schema.fields[i].key));
    }
  }
  // Every value's kind, nested records and list elements included, in field order: a record
  // that reads here reads whole, so no typed read of it fails half-way through building a value.
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    const RecordField& field = schema.fields[i];
    const Json* value = out.values_[i];
    if (value == nullptr) continue;
    if (auto fault = kind_fault(field.kind, *value)) return out.wrong(field.key, *fault);
    if (field.kind != FieldKind::record && field.kind != FieldKind::record_list &&
        field.kind != FieldKind::record_list_or_empty) {
      continue;
    }
    const RecordSchema* nested = TRY(out.nested_schema(field.key));
    if (field.kind == FieldKind::record) {
      if (auto read = of(*value, *nested); !read) return std::unexpected(std::move(read).error());
      continue;
    }
    for (const Json& element : *value) {
      if (auto read = of(element, *nested); !read) return std::unexpected(std::move(read).error());
    }
  }
  return out;
}

Result<const Json*> RecordFields::lookup(std::string_view key) const {
  for (std::size_t i = 0; i < schema_->fields.size(); ++i) {
    if (schema_->fields[i].key == key) return values_[i];
  }
  return unreadable(*schema_, fmt::format("the record has no field `{}`", key));
}

Result<const Json*> RecordFields::present(std::string_view key) const {
  const Json* value = TRY(lookup(key));
  if (value == nullptr) return unreadable(*schema_, fmt::format("missing field `{}`", key));
  return value;
}

Result<const RecordSchema*> RecordFields::nested_schema(std::string_view key) const {
  const RecordField* field = record_field(*schema_, key);
  if (field == nullptr || field->nested == nullptr) {
    return unreadable(*schema_, fmt::format("field `{}` holds no record", key));
  }
  return field->nested;
}

std::unexpected<Error> RecordFields::wrong(std::string_view key, std::string_view expected) const {
  return unreadable(*schema_, fmt::format("field `{}` must be {}", key, expected));
}

Result<std::string> RecordFields::text(std::string_view key) const {
  const Json* value = TRY(present(key));
  if (auto fault = kind_fault(FieldKind::text, *value)) return wrong(key, *fault);
  return value->get<std::string>();
}

Result<std::optional<std::string>> RecordFields::optional_text(std::string_view key) const {
  const Json* value = TRY(lookup(key));
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  return std::optional<std::string>(TRY(text(key)));
}

Result<std::int64_t> RecordFields::integer(std::string_view key, const Json& value) const {
  if (auto fault = kind_fault(FieldKind::i64, value)) return wrong(key, *fault);
  return *json_to_i64(value);
}

Result<std::int64_t> RecordFields::i64(std::string_view key) const {
  const Json* value = TRY(present(key));
  return integer(key, *value);
}

Result<std::optional<std::int64_t>> RecordFields::optional_i64(std::string_view key) const {
  const Json* value = TRY(lookup(key));
  if (value == nullptr || value->is_null()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(TRY(integer(key, *value)));
}

Result<std::uint32_t> RecordFields::u32_or_zero(std::string_view key) const {
  const Json* value = TRY(lookup(key));
  if (value == nullptr) return 0u;
  if (auto fault = kind_fault(FieldKind::u32_or_zero, *value)) return wrong(key, *fault);
  return *json_to_u32(*value);
}

Result<bool> RecordFields::boolean(std::string_view key) const {
  const Json* value = TRY(present(key));
  if (auto fault = kind_fault(FieldKind::boolean, *value)) return wrong(key, *fault);
  return value->get<bool>();
}

Result<bool> RecordFields::bool_or_false(std::string_view key) const {
  const Json* value = TRY(lookup(key));
  if (value == nullptr) return false;
  if (auto fault = kind_fault(FieldKind::bool_or_false, *value)) return wrong(key, *fault);
  return value->get<bool>();
}

Result<const Json*> RecordFields::any_optional(std::string_view key) const {
  const Json* value = TRY(lookup(key));
  if (value == nullptr || value->is_null()) return static_cast<const Json*>(nullptr);
  return value;
}

}  // namespace tarvo::core
