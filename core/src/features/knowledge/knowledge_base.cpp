// Finding knowledge pages by id and language, rendering them, and the clause overview.

#include <algorithm>
#include <unordered_map>

#include <fmt/core.h>

#include "base/embedded.hpp"
#include "features/knowledge/knowledge.hpp"
#include "content/markdown/markdown.hpp"

namespace tarvo::core {

namespace {

constexpr std::string_view kEnglish = kDefaultLanguage;
constexpr std::string_view kGerman = "de";

// An unknown language gives kKnowledgeLanguages.size(), one past the last valid index, so callers
// must check the result before indexing.
std::size_t language_index(std::string_view language) {
  return static_cast<std::size_t>(std::ranges::find(kKnowledgeLanguages, language) - kKnowledgeLanguages.begin());
}

// The position in kKnowledgePageIds: "qms-scope" gives 2. A stem not in the list gives 30, the
// list's size, which sorts it behind the listed pages.
std::size_t page_rank(std::string_view file_stem) {
  return static_cast<std::size_t>(std::ranges::find(kKnowledgePageIds, file_stem) - kKnowledgePageIds.begin());
}

// The tables to search for a locale, each once: its own, then English, then German.
std::vector<std::string_view> lookup_languages(std::string_view locale) {
  std::vector<std::string_view> languages{knowledge_language(locale)};
  // The check for languages already present avoids a second search of the same table: "it" gives
  // it, en, de, while "de" gives de, en and "en" gives en, de.
  for (std::string_view fallback : {kEnglish, kGerman}) {
    if (std::ranges::find(languages, fallback) == languages.end()) languages.push_back(fallback);
  }
  return languages;
}

// Keeps the table order and any repeated ids, which lets callers apply the rule that the first
// page of an id wins.
std::vector<KnowledgeNode> parse_table(std::span<const std::string_view> texts) {
  std::vector<KnowledgeNode> nodes;
  nodes.reserve(texts.size());
  for (std::string_view text : texts) nodes.push_back(parse_knowledge_node(text));
  return nodes;
}

}  // namespace

// The span points into this object's vectors, so the tables must outlive it and stay unchanged
// while it is used. An unknown language gives an empty span, which callers search like an empty
// table.
std::span<const std::string_view> KnowledgeTables::of(std::string_view language) const {
  const std::size_t index = language_index(language);
  if (index >= pages.size()) return {};
  return pages[index];
}

KnowledgeTables embedded_knowledge_tables() {
  KnowledgeTables tables;
  for (std::size_t index = 0; index < kKnowledgeLanguages.size(); ++index) {
    const std::string prefix = fmt::format("knowledge/{}/", kKnowledgeLanguages[index]);
    struct Entry {
      std::size_t rank;
      std::string_view stem;
      std::string_view text;
    };
    std::vector<Entry> entries;
    for (std::string_view name : data::embedded_names(prefix)) {
      std::string_view file = name.substr(prefix.size());
      // Only files directly in the language folder count. For "knowledge/de/qms-scope.md" the
      // prefix leaves "qms-scope.md", and dropping the three characters of ".md" gives the stem
      // "qms-scope".
      if (!file.ends_with(".md") || file.find('/') != std::string_view::npos) continue;
      const std::string_view stem = file.substr(0, file.size() - 3);
      if (auto text = data::embedded_text(name)) entries.push_back({page_rank(stem), stem, *text});
    }
    // Different stems share a rank only when neither is in kKnowledgePageIds; comparing the stems
    // then puts those files in name order.
    std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
      return a.rank != b.rank ? a.rank < b.rank : a.stem < b.stem;
    });
    for (const Entry& entry : entries) tables.pages[index].push_back(entry.text);
  }
  return tables;
}

std::string_view knowledge_language(std::string_view locale) { return language_of(locale); }

// The id compared is the one in the page's head, not the file name. Pages are parsed one at a time
// until one matches, so within a table the first page of a repeated id wins and the texts after it
// are not parsed.
std::optional<KnowledgeNode> find_knowledge_node(const KnowledgeTables& tables, std::string_view id,
                                                 std::string_view locale) {
  for (std::string_view language : lookup_languages(locale)) {
    for (std::string_view text : tables.of(language)) {
      KnowledgeNode node = parse_knowledge_node(text);
      if (node.id == id) return node;
    }
  }
  return std::nullopt;
}

std::vector<KnowledgeSection> render_knowledge_sections(const std::vector<NodeSection>& sections) {
  std::vector<KnowledgeSection> rendered;
  rendered.reserve(sections.size());
  for (const NodeSection& section : sections) {
    rendered.push_back({section.key, section.profile, markdown_to_html(section.content)});
  }
  return rendered;
}

// The strings are moved out of the node, which is a local copy, while its sections are only read
// for rendering.
std::optional<KnowledgePage> find_knowledge_page(const KnowledgeTables& tables, std::string_view id,
                                                 std::string_view locale) {
  std::optional<KnowledgeNode> node = find_knowledge_node(tables, id, locale);
  if (!node) return std::nullopt;
  return KnowledgePage{std::move(node->id), std::move(node->title), std::move(node->clauses),
                       render_knowledge_sections(node->sections)};
}

// The temporary tables live until the call returns, and the page holds its own strings, so nothing
// in the result refers back to them.
std::optional<KnowledgePage> find_knowledge_page(std::string_view id, std::string_view locale) {
  return find_knowledge_page(embedded_knowledge_tables(), id, locale);
}

std::vector<KnowledgeNode> collect_knowledge_links(const KnowledgeTables& tables, std::string_view locale) {
  // Each table is parsed at most once per call: the result is what looking every source page
  // up one by one would give (first page of the id in the locale's table, then English, then
  // German), without parsing the same texts again for every page.
  std::vector<KnowledgeNode> source = parse_table(tables.of(kGerman));
  // The inner maps point at nodes held in source or parsed, so neither may have its vectors
  // changed once indexed. Adding another language to parsed is fine, because unordered_map keeps
  // references to its elements valid when it grows.
  std::unordered_map<std::string_view, std::unordered_map<std::string, const KnowledgeNode*>> first_of_id;
  std::unordered_map<std::string_view, std::vector<KnowledgeNode>> parsed;
  // A language is parsed and indexed on its first lookup. With locale "de" each page is found in
  // the German table at once, so the English one is never parsed.
  auto first_in = [&](std::string_view language, const std::string& id) -> const KnowledgeNode* {
    auto index = first_of_id.find(language);
    if (index == first_of_id.end()) {
      // Both branches are lvalues of the same type, so nodes refers to the stored vector. If
      // either branch gave a temporary, the pointers taken below would dangle after this block.
      const std::vector<KnowledgeNode>& nodes =
          language == kGerman ? source : (parsed[language] = parse_table(tables.of(language)));
      std::unordered_map<std::string, const KnowledgeNode*> ids;
      // try_emplace leaves an existing entry alone, so the first page of a repeated id wins, as in
      // find_knowledge_node.
      for (const KnowledgeNode& node : nodes) ids.try_emplace(node.id, &node);
      index = first_of_id.emplace(language, std::move(ids)).first;
    }
    auto found = index->second.find(id);
    return found == index->second.end() ? nullptr : found->second;
  };

  std::vector<KnowledgeNode> links;
  links.reserve(source.size());
  for (const KnowledgeNode& page : source) {
    const KnowledgeNode* resolved = nullptr;
    for (std::string_view language : lookup_languages(locale)) {
      if ((resolved = first_in(language, page.id)) != nullptr) break;
    }
    // The German table is always searched, and it holds the page itself.
    links.push_back(*resolved);
  }
  return links;
}

// A clause that no node lists still gets its row, with node_id and node_title left empty. When
// several nodes list a clause, the order of nodes decides which one is linked.
std::vector<ClauseOverviewRow> collect_clause_rows(std::span<const ClauseEntry> clauses,
                                                   std::span<const KnowledgeNode> nodes, std::string_view locale) {
  std::vector<ClauseOverviewRow> rows;
  rows.reserve(clauses.size());
  for (const ClauseEntry& clause : clauses) {
    ClauseOverviewRow row{clause.clause, clause.titles.pick(locale, clause.title), std::nullopt, std::nullopt};
    auto node = std::ranges::find_if(nodes, [&](const KnowledgeNode& node) {
      return std::ranges::find(node.clauses, clause.clause) != node.clauses.end();
    });
    if (node != nodes.end()) {
      row.node_id = node->id;
      // A match means the clause list is not empty, so front() is valid here. For a node listing
      // 8.5 and then 8.6, the 8.5 row gets the id and the title, and the 8.6 row only the id.
      if (node->clauses.front() == clause.clause) row.node_title = node->title;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<ClauseOverviewRow> build_knowledge_overview(const KnowledgeTables& tables, const ClauseModel& model,
                                                        std::string_view locale) {
  const std::vector<KnowledgeNode> links = collect_knowledge_links(tables, locale);
  return collect_clause_rows(model.clauses, links, locale);
}

// Runs the same two steps as the overload above, on the embedded tables and the loaded model, so a
// change to those steps belongs in both. The rows own their strings and outlive the local tables,
// links and model.
std::vector<ClauseOverviewRow> build_knowledge_overview(std::string_view locale) {
  const KnowledgeTables tables = embedded_knowledge_tables();
  const std::vector<KnowledgeNode> links = collect_knowledge_links(tables, locale);
  const ClauseModel model = load_clause_model();
  return collect_clause_rows(model.clauses, links, locale);
}

}  // namespace tarvo::core
