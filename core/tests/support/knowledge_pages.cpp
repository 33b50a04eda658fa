#include "support/knowledge_pages.hpp"

namespace tarvo::test {

const std::vector<KnowledgePageRow>& knowledge_page_table() {
  static const std::vector<KnowledgePageRow> rows = {
      {"organizational-context", "The company and its environment", {"4.1"}, true},
      {"interested-parties", "Interested parties", {"4.2"}, false},
      {"qms-scope", "The scope", {"4.3"}, false},
      {"qms-and-processes", "The QMS and its processes", {"4.4"}, false},
      {"leadership-and-commitment", "Leadership and commitment", {"5.1", "5.1.1", "5.1.2"}, false},
      {"quality-policy", "The quality policy", {"5.2", "5.2.1", "5.2.2"}, false},
      {"roles-and-responsibilities", "Roles, responsibilities and authorities", {"5.3"}, false},
      {"risks-and-opportunities", "Risks and opportunities", {"6.1"}, true},
      {"quality-objectives", "The quality objectives", {"6.2"}, false},
      {"planning-of-changes", "Planning of changes", {"6.3"}, false},
      {"resources", "Resources", {"7.1", "7.1.1", "7.1.2", "7.1.3", "7.1.4"}, false},
      {"monitoring-and-measuring-resources", "Monitoring and measuring resources", {"7.1.5", "7.1.5.1", "7.1.5.2"}, false},
      {"organizational-knowledge", "Organizational knowledge", {"7.1.6"}, false},
      {"competence", "Competence", {"7.2"}, false},
      {"awareness", "Awareness", {"7.3"}, false},
      {"communication", "Communication", {"7.4"}, false},
      {"documented-information", "Documented information", {"7.5", "7.5.1", "7.5.2", "7.5.3"}, false},
      {"operational-planning", "Operational planning and control", {"8.1"}, false},
      {"customer-requirements", "Customer requirements and order review", {"8.2", "8.2.1", "8.2.2", "8.2.3", "8.2.4"}, true},
      {"design-and-development", "Design and development of products and services",
       {"8.3", "8.3.1", "8.3.2", "8.3.3", "8.3.4", "8.3.5", "8.3.6"}, true},
      {"external-providers", "External providers", {"8.4", "8.4.1", "8.4.2", "8.4.3"}, true},
      {"production-and-service", "Production and service provision",
       {"8.5", "8.5.1", "8.5.2", "8.5.3", "8.5.4", "8.5.5", "8.5.6"}, true},
      {"release-of-products", "Release of products and services", {"8.6"}, true},
      {"nonconforming-outputs", "Control of nonconforming outputs", {"8.7"}, true},
      {"monitoring-and-measurement", "Monitoring, measurement, analysis and evaluation", {"9.1", "9.1.1", "9.1.2", "9.1.3"}, false},
      {"internal-audit", "The internal audit", {"9.2"}, false},
      {"management-review", "Management review", {"9.3", "9.3.1", "9.3.2", "9.3.3"}, false},
      {"improvement-general", "The improvement mindset", {"10.1"}, false},
      {"nonconformity-and-corrective-action", "Nonconformity and corrective action", {"10.2"}, false},
      {"continual-improvement", "Continual improvement", {"10.3"}, false},
  };
  return rows;
}

std::string generated_knowledge_page(const std::string& id, const std::string& title,
                                     const std::vector<std::string>& clauses, bool service_example,
                                     const std::string& language) {
  std::string text = "---\r\nid: " + id + "\r\ntitle: \"" + title + "\"\r\neditions:\r\n  iso9001-2015: [";
  for (std::size_t i = 0; i < clauses.size(); ++i) text += (i == 0 ? "\"" : ", \"") + clauses[i] + "\"";
  text += "]\r\n---\r\n\r\n";
  auto section = [&](const std::string& marker, const std::string& name) {
    text += "<!-- tarvo:" + marker + " -->\r\n\r\n";
    text += "The " + name + " of " + id + " (" + language + ").\r\n\r\n";
  };
  section("in_plain_words", "plain words");
  section("why_it_exists", "reason");
  section("what_good_looks_like", "good practice");
  section("minimum_to_pass", "minimum");
  section("evidence_an_auditor_asks_for", "evidence");
  section("common_traps", "traps");
  section("worked_example", "example");
  if (service_example) section("worked_example profile=service", "service example");
  section("how_tarvo_covers_it", "coverage");
  return text;
}

std::string generated_knowledge_page(const KnowledgePageRow& row, const std::string& language) {
  return generated_knowledge_page(row.id, language + ": " + row.english_title, row.clauses, row.service_example,
                                  language);
}

}  // namespace tarvo::test
