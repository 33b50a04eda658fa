#include "features/requirements/requirements_model.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>

#include "base/embedded.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace tarvo::core {

namespace {

std::unexpected<Error> unreadable(std::string detail) { return fail(CoreErrorCode::release_invalid, std::move(detail)); }

Result<JsonObjectReader> object_reader(const Json& value, std::string_view what) {
  if (!value.is_object()) return unreadable(fmt::format("{} is not an object", what));
  return JsonObjectReader::from(value);
}

// A required list of objects, each read by `read_one`.
template <typename T, typename ReadOne>
Result<std::vector<T>> read_list(const JsonObjectReader& reader, std::string_view key, ReadOne read_one) {
  const Json* value = TRY(reader.required_value(key));
  if (!value->is_array()) return unreadable(fmt::format("{} is not a list", key));
  std::vector<T> items;
  items.reserve(value->size());
  for (const Json& item : *value) items.push_back(TRY(read_one(item)));
  return items;
}

// An optional object of texts by language; absent or null gives no entries.
Result<LocalizedTexts> read_localized(const JsonObjectReader& reader, std::string_view key) {
  LocalizedTexts texts;
  const Json* value = reader.optional_value(key);
  if (value == nullptr) return texts;
  if (!value->is_object()) return unreadable(fmt::format("{} is not an object", key));
  for (const auto& [language, text] : value->items()) {
    if (!text.is_string()) return unreadable(fmt::format("{}.{} is not a text", key, language));
    texts.entries.emplace_back(language, text.get<std::string>());
  }
  return texts;
}

Result<ClauseEntry> read_clause_entry(const Json& value) {
  const JsonObjectReader reader = TRY(object_reader(value, "a clause"));
  ClauseEntry entry;
  entry.clause = TRY(reader.required_string("clause"));
  entry.title = TRY(reader.required_string("title"));
  entry.titles = TRY(read_localized(reader, "titles"));
  return entry;
}

Result<Requirement> read_requirement(const Json& value) {
  const JsonObjectReader reader = TRY(object_reader(value, "a requirement"));
  Requirement requirement;
  requirement.clause = TRY(reader.required_string("clause"));
  requirement.title = TRY(reader.required_string("title"));
  requirement.titles = TRY(read_localized(reader, "titles"));
  requirement.summary = TRY(reader.required_string("summary"));
  requirement.summaries = TRY(read_localized(reader, "summaries"));
  requirement.kind = TRY(reader.required_string("kind"));
  requirement.conditional = TRY(reader.optional_bool("conditional")).value_or(false);
  return requirement;
}

Result<RequirementModel> parse_requirement_model(std::string_view text) {
  const Json root = TRY(parse_json_strict(text));
  const JsonObjectReader reader = TRY(object_reader(root, "the model"));
  RequirementModel model;
  model.standard = TRY(reader.required_string("standard"));
  model.title = TRY(reader.required_string("title"));
  model.requirements = TRY(read_list<Requirement>(reader, "requirements", read_requirement));
  return model;
}

Result<ClauseModel> parse_clause_model(std::string_view text) {
  const Json root = TRY(parse_json_strict(text));
  const JsonObjectReader reader = TRY(object_reader(root, "the model"));
  ClauseModel model;
  model.clauses = TRY(read_list<ClauseEntry>(reader, "clauses", read_clause_entry));
  return model;
}

template <typename T>
std::expected<T, std::string> with_detail(Result<T> result) {
  if (!result) return std::unexpected(std::move(result.error().detail));
  return std::move(*result);
}

}  // namespace

const std::string* LocalizedTexts::find(std::string_view language) const {
  for (const auto& [code, text] : entries) {
    if (code == language) return &text;
  }
  return nullptr;
}

const std::string& LocalizedTexts::pick(std::string_view language, const std::string& fallback) const {
  const std::string* text = find(language);
  return text != nullptr ? *text : fallback;
}

std::string_view requirement_model_text() {
  return data::embedded_text(kRequirementModelFile).value_or(std::string_view());
}

namespace detail {

std::expected<RequirementModel, std::string> read_requirement_model(std::string_view text) {
  return with_detail(parse_requirement_model(text));
}

std::expected<ClauseModel, std::string> read_clause_model(std::string_view text) {
  return with_detail(parse_clause_model(text));
}

void stop_on_embedded_fault(std::string_view message, std::string_view detail) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace detail

RequirementModel requirement_model_from(std::string_view text) {
  auto model = detail::read_requirement_model(text);
  if (!model) detail::stop_on_embedded_fault(kRequirementModelFault, model.error());
  return std::move(*model);
}

ClauseModel clause_model_from(std::string_view text) {
  auto model = detail::read_clause_model(text);
  if (!model) detail::stop_on_embedded_fault(kClauseModelFault, model.error());
  return std::move(*model);
}

RequirementModel load_requirement_model() { return requirement_model_from(requirement_model_text()); }
ClauseModel load_clause_model() { return clause_model_from(requirement_model_text()); }

}  // namespace tarvo::core
