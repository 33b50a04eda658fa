// Reading one knowledge page: its head and its sections, checked against the page format.

#include <algorithm>

#include <fmt/core.h>

#include "features/knowledge/knowledge.hpp"
#include "content/frontmatter/reader.hpp"
#include "content/frontmatter/yaml_tree.hpp"
#include "base/text.hpp"

namespace tarvo::core {

namespace {

using detail::KnowledgeFault;
using Fault = std::unexpected<KnowledgeFault>;

constexpr std::string_view kMarkerOpen = "<!-- tarvo:";
constexpr std::string_view kMarkerClose = "-->";
constexpr std::string_view kProfilePrefix = "profile=";

Fault page_fault(std::string message) { return Fault(KnowledgeFault{std::move(message), {}}); }
Fault bad_head(std::string detail) { return Fault(KnowledgeFault{std::string(detail::kBadHeadFault), std::move(detail)}); }

struct NodeHead {
  std::string id;
  std::string title;
  std::vector<std::string> clauses;
};

std::expected<std::string, KnowledgeFault> head_text(const YamlValue& value, std::string_view key) {
  const YamlValue& text = value.untagged();
  if (!text.is_text()) return bad_head(fmt::format("{} is not a text", key));
  return text.as_text();
}

// The head: id, title and editions required; other keys skipped. Clause numbers must be texts
// (an unquoted 8.10 would read as the number 8.1).
std::expected<NodeHead, KnowledgeFault> read_head(std::string_view head) {
  auto parsed = parse_yaml_document(head);
  if (!parsed) return bad_head(parsed.error().detail);
  const YamlValue& root = parsed->untagged();
  if (!root.is_mapping()) return bad_head("the head is not a mapping");

  NodeHead result;
  bool has_id = false, has_title = false, has_editions = false;
  for (const YamlEntry& entry : root.entries()) {
    const YamlValue& key = entry.key.untagged();
    if (!key.is_text()) continue;
    const std::string& name = key.as_text();
    if (name == "id") {
      auto text = head_text(entry.value, name);
      if (!text) return Fault(std::move(text).error());
      result.id = std::move(*text);
      has_id = true;
    } else if (name == "title") {
      auto text = head_text(entry.value, name);
      if (!text) return Fault(std::move(text).error());
      result.title = std::move(*text);
      has_title = true;
    } else if (name == "editions") {
      const YamlValue& editions = entry.value.untagged();
      if (!editions.is_mapping()) return bad_head("editions is not a mapping");
      for (const YamlEntry& edition : editions.entries()) {
        const YamlValue& list = edition.value.untagged();
        if (!list.is_list()) return bad_head("an edition's clauses are not a sequence");
        std::vector<std::string> clauses;
        for (const YamlValue& item : list.items()) {
          auto text = head_text(item, "a clause number");
          if (!text) return Fault(std::move(text).error());
          clauses.push_back(std::move(*text));
        }
        const YamlValue& edition_key = edition.key.untagged();
        if (edition_key.is_text() && edition_key.as_text() == kKnowledgeEdition) result.clauses = std::move(clauses);
      }
      has_editions = true;
    }
  }
  if (!has_id) return bad_head("missing key id");
  if (!has_title) return bad_head("missing key title");
  if (!has_editions) return bad_head("missing key editions");
  return result;
}

bool is_section_name(std::string_view name) {
  return std::ranges::find(kKnowledgeSectionNames, name) != kKnowledgeSectionNames.end();
}

std::expected<NodeSection, KnowledgeFault> close_section(std::string_view page_id, NodeSection section) {
  const std::string_view trimmed = trim_unicode_whitespace(section.content);
  if (trimmed.size() < 2) return page_fault(fmt::format("knowledge node {}: section {} is empty", page_id, section.key));
  section.content = std::string(trimmed) + "\n";
  return section;
}

std::expected<void, KnowledgeFault> check_order(std::string_view page_id, const std::vector<NodeSection>& sections) {
  std::vector<std::string_view> names;
  for (const NodeSection& section : sections) {
    if (!names.empty() && names.back() == section.key) {
      if (section.key != kRepeatableSection)
        return page_fault(fmt::format("knowledge node {}: section {} repeats", page_id, section.key));
      continue;
    }
    names.push_back(section.key);
  }
  if (std::ranges::equal(names, kKnowledgeSectionNames)) return {};
  std::string listed = "[";
  for (std::size_t i = 0; i < names.size(); ++i) listed += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", names[i]);
  listed += "]";
  return page_fault(fmt::format("knowledge node {}: sections out of order or incomplete: {}", page_id, listed));
}

}  // namespace

namespace detail {

std::optional<SectionMarker> parse_section_marker(std::string_view line) {
  const std::string_view trimmed = trim_unicode_whitespace(line);
  if (trimmed.size() < kMarkerOpen.size() + kMarkerClose.size() || !trimmed.starts_with(kMarkerOpen) ||
      !trimmed.ends_with(kMarkerClose)) {
    return std::nullopt;
  }
  const std::string_view inner =
      trimmed.substr(kMarkerOpen.size(), trimmed.size() - kMarkerOpen.size() - kMarkerClose.size());
  const std::vector<std::string_view> words = split_unicode_whitespace(inner);
  if (words.empty()) return std::nullopt;
  SectionMarker marker{std::string(words.front()), std::nullopt};
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i].starts_with(kProfilePrefix)) marker.profile = std::string(words[i].substr(kProfilePrefix.size()));
  }
  return marker;
}

std::expected<KnowledgeNode, KnowledgeFault> read_knowledge_node(std::string_view text) {
  auto parts = find_front_matter(text);
  if (!parts) return Fault(KnowledgeFault{std::string(kNoHeadFault), "no head between --- lines"});
  auto head = read_head(parts->head);
  if (!head) return Fault(std::move(head).error());

  KnowledgeNode node{std::move(head->id), std::move(head->title), std::move(head->clauses), {}};
  std::optional<NodeSection> open;
  for (std::string_view line : split(parts->body, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto marker = parse_section_marker(line)) {
      if (!is_section_name(marker->name))
        return page_fault(fmt::format("knowledge node {}: unknown section marker {}", node.id, marker->name));
      if (open) {
        auto closed = close_section(node.id, std::move(*open));
        if (!closed) return Fault(std::move(closed).error());
        node.sections.push_back(std::move(*closed));
      }
      open = NodeSection{std::move(marker->name), {}, std::move(marker->profile)};
      continue;
    }
    if (!open) {
      if (trim_unicode_whitespace(line).empty()) continue;
      return page_fault(fmt::format("knowledge node {}: content before the first section marker", node.id));
    }
    open->content.append(line);
    open->content.push_back('\n');
  }
  if (!open) return page_fault(fmt::format("knowledge node {} has no sections", node.id));
  auto closed = close_section(node.id, std::move(*open));
  if (!closed) return Fault(std::move(closed).error());
  node.sections.push_back(std::move(*closed));

  auto ordered = check_order(node.id, node.sections);
  if (!ordered) return Fault(std::move(ordered).error());
  return node;
}

}  // namespace detail

KnowledgeNode parse_knowledge_node(std::string_view text) {
  auto node = detail::read_knowledge_node(text);
  if (!node) detail::stop_on_embedded_fault(node.error().message, node.error().detail);
  return std::move(*node);
}

}  // namespace tarvo::core
