// The readers of GitLab's answers. One small SAX handler keeps only the values a record names
// (so that GitLab's many other keys, nested however deep, cost nothing and never fail) and
// checks repeated keys and depth on what it keeps; a typed read per record follows.

#include "features/provider/gitlab_records.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "trust/signing/secret.hpp"

namespace tarvo::core {

GitLabTokens::~GitLabTokens() {
  wipe_string(access_token);
  if (refresh_token) wipe_string(*refresh_token);
}

GitLabMintedToken::~GitLabMintedToken() { wipe_string(token); }

namespace {

constexpr std::size_t kMaxReadDepth = 127;

enum class Kind : std::uint8_t { text, optional_text, i64, optional_i64, any_optional, bool_or_false, levels_or_empty };

struct Field {
  std::string_view key;
  Kind kind;
};
struct Schema {
  std::string_view name;
  std::span<const Field> fields;
  bool trailing_defaults = false;  // the array form may stop early (the rest take defaults)
};

constexpr Field kTokenFields[] = {
    {"access_token", Kind::text}, {"refresh_token", Kind::optional_text}, {"expires_in", Kind::optional_i64}};
constexpr Schema kTokensSchema{"Tokens", kTokenFields};
constexpr Field kBodyFields[] = {
    {"message", Kind::any_optional}, {"error_description", Kind::optional_text}, {"error", Kind::optional_text}};
constexpr Schema kBodySchema{"Body", kBodyFields};
constexpr Field kUserFields[] = {{"username", Kind::text}};
constexpr Schema kUserSchema{"User", kUserFields};
constexpr Field kLevelFields[] = {{"access_level", Kind::i64}};
constexpr Schema kLevelSchema{"Level", kLevelFields};
constexpr Field kProtectedFields[] = {{"push_access_levels", Kind::levels_or_empty},
                                      {"allow_force_push", Kind::bool_or_false}};
constexpr Schema kProtectedSchema{"Protected", kProtectedFields, true};
constexpr Field kMintedFields[] = {{"id", Kind::i64}, {"token", Kind::text}, {"expires_at", Kind::optional_text}};
constexpr Schema kMintedSchema{"MintedToken", kMintedFields};

const Field* field_named(const Schema& schema, std::string_view key) {
  auto it = std::ranges::find(schema.fields, key, &Field::key);
  return it == schema.fields.end() ? nullptr : &*it;
}

// Builds the root record with only its named keys (object form) or its values by position
// (array form); everything else is read past without being kept.
class KeptValues {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit KeptValues(const Schema& root) : root_schema_(root) {}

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
    if (frame.record != nullptr && field_named(*frame.record, k) != nullptr) {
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
    const Schema* record;   // this container is a record
    const Schema* list_of;  // this container is a list of records
    std::vector<std::string> seen;
  };
  struct Placement {
    bool kept = false;
    const Schema* record = nullptr;
    const Schema* list_of = nullptr;
  };

  bool refuse(std::string what) {
    if (fault_.empty()) fault_ = std::move(what);
    return false;
  }

  // Whether the value that starts now is kept, and what it is.
  std::expected<Placement, std::string> placement() const {
    if (frames_.empty()) return Placement{true, &root_schema_, nullptr};
    const Frame& parent = frames_.back();
    if (parent.list_of != nullptr) return Placement{true, parent.list_of, nullptr};
    if (parent.record == nullptr) return Placement{true, nullptr, nullptr};
    const Field* field = nullptr;
    if (parent.container->is_object()) {
      field = field_named(*parent.record, pending_key_);
      if (field == nullptr) return Placement{};
    } else {
      const std::size_t index = parent.container->size();
      if (index >= parent.record->fields.size()) return std::unexpected(std::string("array of invalid length"));
      field = &parent.record->fields[index];
    }
    if (field->kind == Kind::levels_or_empty) return Placement{true, nullptr, &kLevelSchema};
    return Placement{true, nullptr, nullptr};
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
    auto where = placement();
    if (!where) return refuse(std::move(where).error());
    if (where->kept) place(std::move(value));
    return true;
  }

  bool open(Json&& value) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    auto where = placement();
    if (!where) return refuse(std::move(where).error());
    if (!where->kept) {
      skipping_ = 1;
      return true;
    }
    if (frames_.size() + 1 > kMaxReadDepth) return refuse("nested too deeply");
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

  const Schema& root_schema_;
  Json root_;
  std::vector<Frame> frames_;
  std::size_t skipping_ = 0;  // depth inside a value that is not kept
  std::string pending_key_;
  std::string fault_;
};

std::unexpected<Error> unreadable(const Schema& schema, std::string_view what) {
  return fail(CoreErrorCode::release_invalid, fmt::format("GitLab {}: {}", schema.name, what));
}

Result<Json> kept_values(std::string_view body, const Schema& schema) {
  if (body.starts_with("\xEF\xBB\xBF")) return unreadable(schema, "byte order mark");
  // nlohmann's lexer takes a NUL byte for the end of the input.
  if (body.find('\0') != std::string_view::npos) return unreadable(schema, "NUL byte");
  KeptValues builder(schema);
  bool ok = false;
  try {
    ok = Json::sax_parse(body.begin(), body.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return unreadable(schema, builder.fault().empty() ? "not one JSON value" : builder.fault());
  Json root = builder.take();
  if (!root.is_object() && !root.is_array()) return unreadable(schema, "neither an object nor an array");
  return root;
}

// The values of one record by field, null pointer for absent, with the presence rules checked.
class Fields {
 public:
  static Result<Fields> of(const Json& value, const Schema& schema) {
    Fields out(schema);
    out.values_.assign(schema.fields.size(), nullptr);
    if (value.is_object()) {
      for (std::size_t i = 0; i < schema.fields.size(); ++i) {
        if (auto it = value.find(schema.fields[i].key); it != value.end()) out.values_[i] = &*it;
      }
    } else if (value.is_array()) {
      if (value.size() > schema.fields.size()) return unreadable(schema, "array of invalid length");
      if (value.size() < schema.fields.size() && !schema.trailing_defaults) {
        return unreadable(schema, "array of invalid length");
      }
      for (std::size_t i = 0; i < value.size(); ++i) out.values_[i] = &value[i];
    } else {
      return unreadable(schema, "neither an object nor an array");
    }
    for (std::size_t i = 0; i < schema.fields.size(); ++i) {
      const Kind kind = schema.fields[i].kind;
      if (out.values_[i] == nullptr && (kind == Kind::text || kind == Kind::i64)) {
        return unreadable(schema, fmt::format("missing `{}`", schema.fields[i].key));
      }
    }
    return out;
  }

  const Json* value(std::size_t i) const { return values_[i]; }
  bool absent(std::size_t i) const { return values_[i] == nullptr || values_[i]->is_null(); }

  Result<std::string> text(std::size_t i) const {
    if (!values_[i]->is_string()) return wrong(i, "a string");
    return values_[i]->get<std::string>();
  }
  Result<std::optional<std::string>> optional_text(std::size_t i) const {
    if (absent(i)) return std::optional<std::string>();
    return std::optional<std::string>(TRY(text(i)));
  }
  Result<std::int64_t> i64(std::size_t i) const { return integer(*values_[i], i); }
  Result<std::optional<std::int64_t>> optional_i64(std::size_t i) const {
    if (absent(i)) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(TRY(i64(i)));
  }
  Result<bool> bool_or_false(std::size_t i) const {
    if (values_[i] == nullptr) return false;
    if (!values_[i]->is_boolean()) return wrong(i, "a boolean");
    return values_[i]->get<bool>();
  }
  Result<std::int64_t> integer(const Json& v, std::size_t i) const {
    if (v.is_number_float()) return wrong(i, "a whole number");
    auto n = json_to_i64(v);
    if (!n) return wrong(i, "a signed 64-bit integer");
    return *n;
  }

 private:
  explicit Fields(const Schema& schema) : schema_(&schema) {}
  std::unexpected<Error> wrong(std::size_t i, std::string_view expected) const {
    return unreadable(*schema_, fmt::format("`{}` must be {}", schema_->fields[i].key, expected));
  }
  const Schema* schema_;
  std::vector<const Json*> values_;
};

Result<std::int64_t> level_of(const Json& value) {
  const Fields f = TRY(Fields::of(value, kLevelSchema));
  return f.i64(0);
}

template <typename Convert>
auto read_record(std::string_view body, const Schema& schema, Convert convert)
    -> std::invoke_result_t<Convert, const Fields&> {
  const Json value = TRY(kept_values(body, schema));
  const Fields fields = TRY(Fields::of(value, schema));
  return convert(fields);
}

}  // namespace

Result<GitLabTokens> read_gitlab_tokens(std::string_view body) {
  return read_record(body, kTokensSchema, [](const Fields& f) -> Result<GitLabTokens> {
    GitLabTokens tokens;
    tokens.access_token = TRY(f.text(0));
    tokens.refresh_token = TRY(f.optional_text(1));
    tokens.expires_in = TRY(f.optional_i64(2));
    return tokens;
  });
}

Result<GitLabErrorBody> read_gitlab_error_body(std::string_view body) {
  return read_record(body, kBodySchema, [](const Fields& f) -> Result<GitLabErrorBody> {
    GitLabErrorBody out;
    if (!f.absent(0)) out.message = *f.value(0);
    out.error_description = TRY(f.optional_text(1));
    out.error = TRY(f.optional_text(2));
    return out;
  });
}

Result<GitLabUser> read_gitlab_user(std::string_view body) {
  return read_record(body, kUserSchema, [](const Fields& f) -> Result<GitLabUser> { return GitLabUser{TRY(f.text(0))}; });
}

Result<GitLabProtectedBranch> read_gitlab_protected_branch(std::string_view body) {
  return read_record(body, kProtectedSchema, [](const Fields& f) -> Result<GitLabProtectedBranch> {
    GitLabProtectedBranch out;
    if (const Json* levels = f.value(0)) {
      if (!levels->is_array()) return unreadable(kProtectedSchema, "`push_access_levels` must be a list");
      for (const Json& level : *levels) out.push_access_levels.push_back(TRY(level_of(level)));
    }
    out.allow_force_push = TRY(f.bool_or_false(1));
    return out;
  });
}

Result<GitLabMintedToken> read_gitlab_minted_token(std::string_view body) {
  return read_record(body, kMintedSchema, [](const Fields& f) -> Result<GitLabMintedToken> {
    GitLabMintedToken out;
    out.id = TRY(f.i64(0));
    out.token = TRY(f.text(1));
    out.expires_at = TRY(f.optional_text(2));
    return out;
  });
}

std::string gitlab_error_message(std::string_view body) {
  auto read = read_gitlab_error_body(body);
  if (!read) return {};
  if (read->error_description) return *read->error_description;
  if (read->message) {
    if (read->message->is_string()) return read->message->get<std::string>();
    // nlohmann's object is ordered by key bytes; dump() writes non-ASCII as it is.
    return read->message->dump();
  }
  if (read->error) return *read->error;
  return {};
}

}  // namespace tarvo::core
