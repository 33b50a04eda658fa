#pragma once
// The knowledge base: pages that explain ISO 9001:2015 clause by clause, embedded per language
// as core/data/knowledge/<language>/<page id>.md, and the overview that links each clause of
// the model's clause tree to the page explaining it.
//
// A page is a Markdown text with CR LF or LF line ends: a YAML head between "---" lines
// (`id`, `title`, `editions`: the clause numbers per edition) and a body of eight sections,
// each opened by a marker line such as "<!-- tarvo:in_plain_words -->", in a fixed order (a
// second worked example may follow the first, with "profile=service").
//
// Every language has one table of pages, in the fixed page order below; a language folder
// holding only some of the pages has a shorter table. The German table is the source list of
// the overview. Pages are parsed on every use and never cached. A page that breaks the format
// is a defect of the program, not of user input: it stops the program with a fixed message.
// All functions are pure over constant data; any thread may call them.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/languages.hpp"
#include "features/requirements/requirements_model.hpp"

namespace tarvo::core {

inline constexpr std::string_view kKnowledgeEdition = "iso9001-2015";

// The page ids in table order.
inline constexpr std::array<std::string_view, 30> kKnowledgePageIds = {
    "organizational-context", "interested-parties", "qms-scope", "qms-and-processes",
    "leadership-and-commitment", "quality-policy", "roles-and-responsibilities", "risks-and-opportunities",
    "quality-objectives", "planning-of-changes", "resources", "monitoring-and-measuring-resources",
    "organizational-knowledge", "competence", "awareness", "communication", "documented-information",
    "operational-planning", "customer-requirements", "design-and-development", "external-providers",
    "production-and-service", "release-of-products", "nonconforming-outputs", "monitoring-and-measurement",
    "internal-audit", "management-review", "improvement-general", "nonconformity-and-corrective-action",
    "continual-improvement"};

// The section names in the only order allowed.
inline constexpr std::array<std::string_view, 8> kKnowledgeSectionNames = {
    "in_plain_words", "why_it_exists",  "what_good_looks_like", "minimum_to_pass",
    "evidence_an_auditor_asks_for", "common_traps", "worked_example", "how_tarvo_covers_it"};
inline constexpr std::string_view kRepeatableSection = "worked_example";

// The languages of the page tables; English is the default, German the source list.
inline constexpr std::array<std::string_view, kLanguages.size()> kKnowledgeLanguages = kLanguages;

struct NodeSection {
  std::string key;      // the section name
  std::string content;  // Markdown, LF line ends, trimmed, ending with one line feed
  std::optional<std::string> profile;

  bool operator==(const NodeSection&) const = default;
};

// One parsed page.
struct KnowledgeNode {
  std::string id;
  std::string title;
  std::vector<std::string> clauses;  // of the edition iso9001-2015; empty when it has none
  std::vector<NodeSection> sections;

  bool operator==(const KnowledgeNode&) const = default;
};

struct KnowledgeSection {
  std::string key;
  std::optional<std::string> profile;
  std::string html;

  bool operator==(const KnowledgeSection&) const = default;
};

// One page as the reader shows it. JSON keys in field order.
struct KnowledgePage {
  std::string id;
  std::string title;
  std::vector<std::string> clauses;
  std::vector<KnowledgeSection> sections;

  bool operator==(const KnowledgePage&) const = default;
};

// One clause of the overview. JSON keys in field order.
struct ClauseOverviewRow {
  std::string clause;
  std::string title;                      // in the locale where the model has it, else English
  std::optional<std::string> node_id;     // the page explaining the clause
  std::optional<std::string> node_title;  // only on the row of the page's first clause

  bool operator==(const ClauseOverviewRow&) const = default;
};

// The page texts of each language, in table order; index as kKnowledgeLanguages.
struct KnowledgeTables {
  std::array<std::vector<std::string_view>, kKnowledgeLanguages.size()> pages;

  std::span<const std::string_view> of(std::string_view language) const;
};

// The embedded tables: each language folder's pages ordered by kKnowledgePageIds (a file
// named otherwise comes after them, by name).
KnowledgeTables embedded_knowledge_tables();

// The table language of a locale: exactly "de", "fr", "it" or "es", else "en".
std::string_view knowledge_language(std::string_view locale);

// One page text read and checked; stops the program when it breaks the format.
KnowledgeNode parse_knowledge_node(std::string_view text);

// The page with exactly this id: in the locale's table, else the English one, else the
// German one. None when no table has it.
std::optional<KnowledgeNode> find_knowledge_node(const KnowledgeTables& tables, std::string_view id,
                                                 std::string_view locale);

// The sections with their Markdown rendered by the document renderer (raw HTML stays text).
std::vector<KnowledgeSection> render_knowledge_sections(const std::vector<NodeSection>& sections);

// The page for the reader, or none.
std::optional<KnowledgePage> find_knowledge_page(const KnowledgeTables& tables, std::string_view id,
                                                 std::string_view locale);
std::optional<KnowledgePage> find_knowledge_page(std::string_view id, std::string_view locale);

// Every page of the source (German) table, each in the best language available for the locale.
std::vector<KnowledgeNode> collect_knowledge_links(const KnowledgeTables& tables, std::string_view locale);

// One row per clause, in clause order, linked to the first node listing the clause.
std::vector<ClauseOverviewRow> collect_clause_rows(std::span<const ClauseEntry> clauses,
                                                   std::span<const KnowledgeNode> nodes, std::string_view locale);

// The overview of the model's whole clause tree.
std::vector<ClauseOverviewRow> build_knowledge_overview(const KnowledgeTables& tables, const ClauseModel& model,
                                                        std::string_view locale);
std::vector<ClauseOverviewRow> build_knowledge_overview(std::string_view locale);

// A marker line's section name and profile.
struct SectionMarker {
  std::string name;
  std::optional<std::string> profile;

  bool operator==(const SectionMarker&) const = default;
};

namespace detail {

inline constexpr std::string_view kNoHeadFault = "bundled knowledge node has a frontmatter head";
inline constexpr std::string_view kBadHeadFault = "bundled knowledge head is valid YAML";

struct KnowledgeFault {
  std::string message;  // the fixed message, its placeholders filled
  std::string detail;   // more about it, for the diagnostic line; may be empty
};

// The marker of a body line, or none when the line is no marker.
std::optional<SectionMarker> parse_section_marker(std::string_view line);

// parse_knowledge_node with its fault answered instead of stopping the program.
std::expected<KnowledgeNode, KnowledgeFault> read_knowledge_node(std::string_view text);

}  // namespace detail

}  // namespace tarvo::core
