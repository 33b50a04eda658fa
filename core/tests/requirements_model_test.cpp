// The embedded ISO 9001:2015 model and its two readers.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/embedded.hpp"
#include "features/requirements/requirements_model.hpp"
#include "support/test_env.hpp"
#include "base/json.hpp"

namespace tarvo::core {
namespace {

struct RequirementRow {
  const char* clause;
  const char* kind;
  bool conditional;
  const char* title;
};

// The requirement set in the order readiness reports it.
const std::vector<RequirementRow> kRequirementTable = {
    {"4.3", "document", false, "Scope of the quality management system"},
    {"4.4", "document", false, "The QMS and its processes"},
    {"5.2", "document", false, "Quality policy"},
    {"6.2", "document", false, "Quality objectives"},
    {"7.1.5.1", "record", true, "Monitoring and measuring resources"},
    {"7.2", "record", false, "Competence"},
    {"8.1", "record", false, "Operational planning and control"},
    {"8.2.3", "record", false, "Review of requirements for products and services"},
    {"8.3", "record", true, "Design and development"},
    {"8.4", "record", false, "Externally provided processes, products and services"},
    {"8.5.2", "record", true, "Identification and traceability"},
    {"8.5.3", "record", true, "Property belonging to customers or external providers"},
    {"8.5.6", "record", false, "Control of changes"},
    {"8.6", "record", false, "Release of products and services"},
    {"8.7", "record", false, "Control of nonconforming outputs"},
    {"9.1", "record", false, "Monitoring, measurement, analysis and evaluation"},
    {"9.2", "record", false, "Internal audit"},
    {"9.3", "record", false, "Management review"},
    {"10.2", "record", false, "Nonconformity and corrective action"},
};

// The clause tree with its English titles, in stored order.
const std::vector<std::pair<const char*, const char*>> kClauseTable = {
    {"4", "Context of the organization"},
    {"4.1", "Understanding the organization and its context"},
    {"4.2", "Understanding the needs and expectations of interested parties"},
    {"4.3", "Determining the scope of the quality management system"},
    {"4.4", "Quality management system and its processes"},
    {"5", "Leadership"},
    {"5.1", "Leadership and commitment"},
    {"5.1.1", "General"},
    {"5.1.2", "Customer focus"},
    {"5.2", "Policy"},
    {"5.2.1", "Establishing the quality policy"},
    {"5.2.2", "Communicating the quality policy"},
    {"5.3", "Organizational roles, responsibilities and authorities"},
    {"6", "Planning"},
    {"6.1", "Actions to address risks and opportunities"},
    {"6.2", "Quality objectives and planning to achieve them"},
    {"6.3", "Planning of changes"},
    {"7", "Support"},
    {"7.1", "Resources"},
    {"7.1.1", "General"},
    {"7.1.2", "People"},
    {"7.1.3", "Infrastructure"},
    {"7.1.4", "Environment for the operation of processes"},
    {"7.1.5", "Monitoring and measuring resources"},
    {"7.1.5.1", "General"},
    {"7.1.5.2", "Measurement traceability"},
    {"7.1.6", "Organizational knowledge"},
    {"7.2", "Competence"},
    {"7.3", "Awareness"},
    {"7.4", "Communication"},
    {"7.5", "Documented information"},
    {"7.5.1", "General"},
    {"7.5.2", "Creating and updating"},
    {"7.5.3", "Control of documented information"},
    {"8", "Operation"},
    {"8.1", "Operational planning and control"},
    {"8.2", "Requirements for products and services"},
    {"8.2.1", "Customer communication"},
    {"8.2.2", "Determining the requirements for products and services"},
    {"8.2.3", "Review of the requirements for products and services"},
    {"8.2.4", "Changes to requirements for products and services"},
    {"8.3", "Design and development of products and services"},
    {"8.3.1", "General"},
    {"8.3.2", "Design and development planning"},
    {"8.3.3", "Design and development inputs"},
    {"8.3.4", "Design and development controls"},
    {"8.3.5", "Design and development outputs"},
    {"8.3.6", "Design and development changes"},
    {"8.4", "Control of externally provided processes, products and services"},
    {"8.4.1", "General"},
    {"8.4.2", "Type and extent of control"},
    {"8.4.3", "Information for external providers"},
    {"8.5", "Production and service provision"},
    {"8.5.1", "Control of production and service provision"},
    {"8.5.2", "Identification and traceability"},
    {"8.5.3", "Property belonging to customers or external providers"},
    {"8.5.4", "Preservation"},
    {"8.5.5", "Post-delivery activities"},
    {"8.5.6", "Control of changes"},
    {"8.6", "Release of products and services"},
    {"8.7", "Control of nonconforming outputs"},
    {"9", "Performance evaluation"},
    {"9.1", "Monitoring, measurement, analysis and evaluation"},
    {"9.1.1", "General"},
    {"9.1.2", "Customer satisfaction"},
    {"9.1.3", "Analysis and evaluation"},
    {"9.2", "Internal audit"},
    {"9.3", "Management review"},
    {"9.3.1", "General"},
    {"9.3.2", "Management review inputs"},
    {"9.3.3", "Management review outputs"},
    {"10", "Improvement"},
    {"10.1", "General"},
    {"10.2", "Nonconformity and corrective action"},
    {"10.3", "Continual improvement"},
};

const std::vector<std::string> kLanguages = {"de", "fr", "it", "es"};

std::vector<std::string> keys_of(const OrderedJson& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(RequirementsModel, TheRequirementSetIsTheNineteenPiecesOfDocumentedInformationInOrder) {
  const RequirementModel model = load_requirement_model();
  EXPECT_EQ(model.standard, "iso9001-2015");
  EXPECT_EQ(model.title, "ISO 9001:2015");
  ASSERT_EQ(model.requirements.size(), kRequirementTable.size());
  for (std::size_t i = 0; i < kRequirementTable.size(); ++i) {
    const Requirement& requirement = model.requirements[i];
    SCOPED_TRACE(requirement.clause);
    EXPECT_EQ(requirement.clause, kRequirementTable[i].clause);
    EXPECT_EQ(requirement.kind, kRequirementTable[i].kind);
    EXPECT_EQ(requirement.conditional, kRequirementTable[i].conditional);
    EXPECT_EQ(requirement.title, kRequirementTable[i].title);
    EXPECT_FALSE(requirement.summary.empty());
  }
}

TEST(RequirementsModel, TheClauseTreeIsTheSeventyFiveClausesInDocumentOrder) {
  const ClauseModel model = load_clause_model();
  ASSERT_EQ(model.clauses.size(), kClauseTable.size());
  std::vector<std::size_t> depth_counts(4, 0);
  for (std::size_t i = 0; i < kClauseTable.size(); ++i) {
    const ClauseEntry& entry = model.clauses[i];
    EXPECT_EQ(entry.clause, kClauseTable[i].first);
    EXPECT_EQ(entry.title, kClauseTable[i].second);
    const auto dots = static_cast<std::size_t>(std::ranges::count(entry.clause, '.'));
    ASSERT_LT(dots, depth_counts.size()) << entry.clause;
    ++depth_counts[dots];
    // The parent (the number without its last part) comes earlier.
    if (dots > 0) {
      const std::string parent = entry.clause.substr(0, entry.clause.rfind('.'));
      EXPECT_TRUE(std::any_of(model.clauses.begin(), model.clauses.begin() + static_cast<std::ptrdiff_t>(i),
                              [&](const ClauseEntry& earlier) { return earlier.clause == parent; }))
          << entry.clause;
    }
  }
  EXPECT_EQ(depth_counts, (std::vector<std::size_t>{7, 28, 38, 2}));
}

TEST(RequirementsModel, RequirementsLieInTheTreeAndOnlyEightCarryTitlesOfTheirOwn) {
  const RequirementModel requirements = load_requirement_model();
  const ClauseModel tree = load_clause_model();
  std::vector<std::string> own_titles;
  for (const Requirement& requirement : requirements.requirements) {
    auto clause = std::ranges::find(tree.clauses, requirement.clause, &ClauseEntry::clause);
    ASSERT_NE(clause, tree.clauses.end()) << requirement.clause;
    if (clause->title != requirement.title) own_titles.push_back(requirement.clause);
  }
  EXPECT_EQ(own_titles, (std::vector<std::string>{"4.3", "4.4", "5.2", "6.2", "7.1.5.1", "8.2.3", "8.3", "8.4"}));
}

TEST(RequirementsModel, EveryTitleAndSummaryIsThereInAllFiveLanguages) {
  const OrderedJson model = *parse_json_strict_ordered(requirement_model_text());
  EXPECT_EQ(keys_of(model), (std::vector<std::string>{"standard", "title", "note", "clauses", "requirements"}));
  for (const OrderedJson& clause : model["clauses"]) {
    SCOPED_TRACE(clause["clause"].get<std::string>());
    EXPECT_EQ(keys_of(clause), (std::vector<std::string>{"clause", "title", "titles"}));
    EXPECT_EQ(keys_of(clause["titles"]), kLanguages);
    for (const auto& [language, title] : clause["titles"].items()) EXPECT_FALSE(title.get<std::string>().empty());
  }
  for (const OrderedJson& requirement : model["requirements"]) {
    SCOPED_TRACE(requirement["clause"].get<std::string>());
    EXPECT_EQ(keys_of(requirement), (std::vector<std::string>{"clause", "title", "titles", "summary", "summaries",
                                                              "kind", "conditional"}));
    EXPECT_EQ(keys_of(requirement["titles"]), kLanguages);
    EXPECT_EQ(keys_of(requirement["summaries"]), kLanguages);
    const std::string english = requirement["summary"].get<std::string>();
    for (const auto& [language, summary] : requirement["summaries"].items()) {
      EXPECT_GT(summary.get<std::string>().size(), 20u) << language;
      EXPECT_NE(summary.get<std::string>(), english) << language;  // translated, not copied
    }
  }
  // The national editions' term for documented information is the German, French, Italian
  // and Spanish title of 7.5.
  const ClauseModel tree = load_clause_model();
  auto documented = std::ranges::find(tree.clauses, std::string("7.5"), &ClauseEntry::clause);
  ASSERT_NE(documented, tree.clauses.end());
  EXPECT_EQ(*documented->titles.find("de"), "Dokumentierte Information");
  EXPECT_EQ(*documented->titles.find("fr"), "Informations documentées");
  EXPECT_EQ(*documented->titles.find("it"), "Informazioni documentate");
  EXPECT_EQ(*documented->titles.find("es"), "Información documentada");
}

TEST(RequirementsModel, TheFileIsStoredTwoSpaceIndentedWithCrLfLineEndsThroughTheLastLine) {
  const std::string text(requirement_model_text());
  ASSERT_TRUE(text.ends_with("}\r\n"));
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at byte " << i;
    }
    if (text[i] == '\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare carriage return at " << i;
    }
  }
  // Python's own two-space form of the same value, keys in stored order, as the reference.
  std::string lf;
  for (char c : text) {
    if (c != '\r') lf.push_back(c);
  }
  std::string expected = test::python_json_pretty(lf) + "\n";
  std::string crlf;
  for (char c : expected) {
    if (c == '\n') crlf += "\r\n";
    else crlf.push_back(c);
  }
  EXPECT_EQ(text, crlf);
}

struct ReaderCase {
  const char* name;
  const char* requirement;  // one requirement object
  bool reads;
};

class RequirementReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(RequirementReader, ReadsOnlyWhatTheRulesAllow) {
  const std::string text = std::string(R"({"note":{"free":[1,2]},"clauses":7,"standard":"s","title":"t","requirements":[)") +
                           GetParam().requirement + "]}";
  auto model = detail::read_requirement_model(text);
  EXPECT_EQ(model.has_value(), GetParam().reads) << (model ? "" : model.error());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequirementReader,
    ::testing::Values(
        ReaderCase{"minimal", R"({"clause":"9.2","title":"A","summary":"S","kind":"record"})", true},
        ReaderCase{"extra_key", R"({"clause":"9.2","title":"A","summary":"S","kind":"record","x":{"y":null}})", true},
        ReaderCase{"any_kind", R"({"clause":"9.2","title":"A","summary":"S","kind":"anything"})", true},
        ReaderCase{"null_optionals", R"({"clause":"9.2","title":"A","summary":"S","kind":"r","titles":null,"conditional":null})", true},
        ReaderCase{"no_clause", R"({"title":"A","summary":"S","kind":"record"})", false},
        ReaderCase{"no_title", R"({"clause":"9.2","summary":"S","kind":"record"})", false},
        ReaderCase{"no_summary", R"({"clause":"9.2","title":"A","kind":"record"})", false},
        ReaderCase{"no_kind", R"({"clause":"9.2","title":"A","summary":"S"})", false},
        ReaderCase{"repeated_key", R"({"clause":"9.2","clause":"9.3","title":"A","summary":"S","kind":"record"})", false},
        ReaderCase{"clause_number", R"({"clause":9.2,"title":"A","summary":"S","kind":"record"})", false},
        ReaderCase{"conditional_text", R"({"clause":"9.2","title":"A","summary":"S","kind":"r","conditional":"yes"})", false},
        ReaderCase{"titles_list", R"({"clause":"9.2","title":"A","summary":"S","kind":"r","titles":["de"]})", false},
        ReaderCase{"summary_not_text", R"({"clause":"9.2","title":"A","summary":"S","kind":"r","summaries":{"de":1}})", false},
        ReaderCase{"not_an_object", R"("9.2")", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequirementsModel, AbsentTranslationsAndConditionalReadAsEmptyAndFalse) {
  auto model = detail::read_requirement_model(
      R"({"standard":"s","title":"t","requirements":[{"kind":"record","summary":"S","title":"A","clause":"9.2"}]})");
  ASSERT_TRUE(model.has_value()) << model.error();
  ASSERT_EQ(model->requirements.size(), 1u);
  EXPECT_TRUE(model->requirements[0].titles.entries.empty());
  EXPECT_TRUE(model->requirements[0].summaries.entries.empty());
  EXPECT_FALSE(model->requirements[0].conditional);
  EXPECT_EQ(model->requirements[0].titles.pick("de", model->requirements[0].title), "A");
}

TEST(RequirementsModel, EachReaderSkipsTheOtherSetAndNeedsOnlyItsOwnKeys) {
  // The clause reader needs nothing but the clauses; the requirement reader never looks at them.
  EXPECT_TRUE(detail::read_clause_model(R"({"clauses":[{"clause":"4","title":"C"}],"requirements":"x"})"));
  EXPECT_FALSE(detail::read_clause_model(R"({"standard":"s"})"));
  EXPECT_FALSE(detail::read_clause_model(R"({"clauses":[{"clause":"4"}]})"));
  EXPECT_FALSE(detail::read_clause_model(R"({"clauses":{"clause":"4","title":"C"}})"));
  EXPECT_FALSE(detail::read_clause_model(R"({"clauses":[],"clauses":[]})"));
  EXPECT_FALSE(detail::read_requirement_model(R"({"standard":"s","title":"t"})"));
  EXPECT_FALSE(detail::read_requirement_model(R"({"standard":"s","title":"t","requirements":[]} x)"));
  EXPECT_TRUE(detail::read_requirement_model(R"({"standard":"s","title":"t","requirements":[],"clauses":"x"})"));
}

TEST(RequirementsModelDeathTest, ATextThatDoesNotReadStopsWithTheReadersFixedMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EQ(kRequirementModelFault, "bundled ISO 9001:2015 requirements model must be valid JSON");
  EXPECT_EQ(kClauseModelFault, "bundled ISO 9001:2015 model must carry a valid clause tree");
  EXPECT_DEATH(requirement_model_from("{\"standard\":"),
               "^bundled ISO 9001:2015 requirements model must be valid JSON: ");
  EXPECT_DEATH(clause_model_from(R"({"clauses":[{"clause":4,"title":"C"}]})"),
               "^bundled ISO 9001:2015 model must carry a valid clause tree: ");
}

}  // namespace
}  // namespace tarvo::core
