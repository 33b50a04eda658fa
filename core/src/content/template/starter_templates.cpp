#include "content/template/starter_templates.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>

#include "base/embedded.hpp"
#include "base/languages.hpp"
#include "content/frontmatter/reader.hpp"
#include "content/frontmatter/yaml_tree.hpp"

namespace tarvo::core {

namespace {

constexpr std::string_view kNoHead = "bundled template has a frontmatter head";
constexpr std::string_view kBadHead = "bundled template head is valid YAML";

std::unexpected<detail::TemplateFault> bad_head(std::string detail) {
  return std::unexpected(detail::TemplateFault{kBadHead, std::move(detail)});
}

// The head's five keys; any other key is skipped with its value.
enum class HeadKey { id, standard, doc_type, title, addresses };
constexpr std::array<std::string_view, 5> kHeadKeys = {"id", "standard", "doc_type", "title", "addresses"};

std::expected<TemplateInfo, detail::TemplateFault> read_head(std::string_view head) {
  auto parsed = parse_yaml_document(head);
  if (!parsed) return bad_head(parsed.error().detail);
  const YamlValue& root = parsed->untagged();
  if (!root.is_mapping()) return bad_head("the head is not a mapping");

  TemplateInfo info;
  std::array<bool, kHeadKeys.size()> seen{};
  for (const YamlEntry& entry : root.entries()) {
    const YamlValue& key = entry.key.untagged();
    if (!key.is_text()) continue;
    std::size_t index = 0;
    while (index < kHeadKeys.size() && kHeadKeys[index] != key.as_text()) ++index;
    if (index == kHeadKeys.size()) continue;
    if (seen[index]) return bad_head(fmt::format("key {} given twice", key.as_text()));
    seen[index] = true;

    const YamlValue& value = entry.value.untagged();
    if (static_cast<HeadKey>(index) == HeadKey::addresses) {
      if (!value.is_list()) return bad_head("addresses is not a sequence");
      for (const YamlValue& item : value.items()) {
        auto text = yaml_scalar_text(item.untagged());
        if (!text) return bad_head("an item of addresses is not a scalar");
        info.addresses.push_back(std::move(*text));
      }
      continue;
    }
    auto text = yaml_scalar_text(value);
    if (!text) return bad_head(fmt::format("{} is not a scalar", key.as_text()));
    switch (static_cast<HeadKey>(index)) {
      case HeadKey::id: info.id = std::move(*text); break;
      case HeadKey::standard: info.standard = std::move(*text); break;
      case HeadKey::doc_type: info.doc_type = std::move(*text); break;
      case HeadKey::title: info.title = std::move(*text); break;
      case HeadKey::addresses: break;
    }
  }
  for (std::size_t i = 0; i < kHeadKeys.size(); ++i) {
    if (!seen[i]) return bad_head(fmt::format("missing key {}", kHeadKeys[i]));
  }
  return info;
}

[[noreturn]] void stop(const detail::TemplateFault& fault) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(fault.message.size()), fault.message.data(),
               fault.detail.c_str());
  std::abort();
}

}  // namespace

namespace detail {

std::expected<StarterTemplate, TemplateFault> read_starter_template(std::string_view text) {
  auto found = find_front_matter(text);
  if (!found) return std::unexpected(TemplateFault{kNoHead, "no head between --- lines"});
  auto info = read_head(found->head);
  if (!info) return std::unexpected(std::move(info).error());
  return StarterTemplate{std::move(*info), std::string(found->body)};
}

}  // namespace detail

std::string_view template_bundle_language(std::string_view locale) { return language_of(locale); }

std::vector<std::string_view> starter_template_texts(std::string_view locale) {
  std::string prefix = fmt::format("templates/{}/", template_bundle_language(locale));
  std::vector<std::string_view> texts;
  for (std::string_view name : data::embedded_names(prefix)) {
    if (!name.ends_with(".md")) continue;
    if (auto text = data::embedded_text(name)) texts.push_back(*text);
  }
  return texts;
}

StarterTemplate parse_starter_template(std::string_view text) {
  auto parsed = detail::read_starter_template(text);
  if (!parsed) stop(parsed.error());
  return std::move(*parsed);
}

std::vector<TemplateInfo> list_starter_templates(std::string_view locale) {
  std::vector<TemplateInfo> rows;
  for (std::string_view text : starter_template_texts(locale)) {
    rows.push_back(parse_starter_template(text).info);
  }
  return rows;
}

std::optional<StarterTemplate> find_starter_template(std::string_view id, std::string_view locale) {
  for (std::string_view text : starter_template_texts(locale)) {
    StarterTemplate found = parse_starter_template(text);
    if (found.info.id == id) return found;
  }
  return std::nullopt;
}

OrderedJson template_info_to_json(const TemplateInfo& info) {
  OrderedJson row = OrderedJson::object();
  row["id"] = info.id;
  row["standard"] = info.standard;
  row["doc_type"] = info.doc_type;
  row["title"] = info.title;
  row["addresses"] = info.addresses;
  return row;
}

}  // namespace tarvo::core
