#pragma once
// The knowledge base's page table as the program promises it (ids in order, English titles,
// clause lists, which pages carry a second worked example for service companies), and a
// generator of well-formed pages for tests that must not depend on the embedded texts.

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::test {

struct KnowledgePageRow {
  std::string id;
  std::string english_title;
  std::vector<std::string> clauses;
  bool service_example = false;
};

// The 30 pages in table order.
const std::vector<KnowledgePageRow>& knowledge_page_table();

// A page text with CR LF line ends: the head (id, title, the clauses under iso9001-2015) and
// the eight sections in order, each a short paragraph naming `language`, plus a second worked
// example marked profile=service when asked.
std::string generated_knowledge_page(const std::string& id, const std::string& title,
                                     const std::vector<std::string>& clauses, bool service_example,
                                     const std::string& language = "en");

// The generated page of a table row, its title prefixed with the language ("de: Resources").
std::string generated_knowledge_page(const KnowledgePageRow& row, const std::string& language);

}  // namespace tarvo::test
