#pragma once
// The embedded ISO 9001:2015 model (core/data/requirements/iso9001-2015.json): the documented
// information the standard expects (the requirement set, which readiness counts against) and
// the clause tree of chapters 4 to 10 (which the knowledge overview lists).
//
// The text is read afresh by each caller and nothing is cached. The embedded text always
// reads; if it did not, the build itself would be broken, so each reader then stops the
// program with its own fixed message instead of answering an error code.
// All functions are pure over constant data; any thread may call them.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::core {

inline constexpr std::string_view kRequirementModelFile = "requirements/iso9001-2015.json";
inline constexpr std::string_view kRequirementModelFault =
    "bundled ISO 9001:2015 requirements model must be valid JSON";
inline constexpr std::string_view kClauseModelFault = "bundled ISO 9001:2015 model must carry a valid clause tree";

// Texts by language code ("de", "fr", "it", "es"), in stored order.
struct LocalizedTexts {
  std::vector<std::pair<std::string, std::string>> entries;

  // The text whose code equals `language` byte for byte; none for any other code.
  const std::string* find(std::string_view language) const;
  // That text, else `fallback`.
  const std::string& pick(std::string_view language, const std::string& fallback) const;

  bool operator==(const LocalizedTexts&) const = default;
};

// One clause of the clause tree.
struct ClauseEntry {
  std::string clause;  // "4", "7.1.5.1"
  std::string title;   // English
  LocalizedTexts titles;

  bool operator==(const ClauseEntry&) const = default;
};

// One piece of documented information the standard expects.
struct Requirement {
  std::string clause;  // the clause that asks for it
  std::string title;   // English, the product's own short name
  LocalizedTexts titles;
  std::string summary;  // English, what the evidence is
  LocalizedTexts summaries;
  std::string kind;  // "document" (kept current) or "record" (evidence of work done)
  bool conditional = false;  // applies only where the situation exists

  bool operator==(const Requirement&) const = default;
};

struct RequirementModel {
  std::string standard;  // "iso9001-2015"
  std::string title;     // "ISO 9001:2015"
  std::vector<Requirement> requirements;
};

struct ClauseModel {
  std::vector<ClauseEntry> clauses;  // document order, parents before their sub-clauses
};

// The embedded model text, as stored.
std::string_view requirement_model_text();

// The requirement set of a model text; stops with kRequirementModelFault if it does not read.
RequirementModel requirement_model_from(std::string_view text);
// The clause tree of a model text; stops with kClauseModelFault if it does not read.
ClauseModel clause_model_from(std::string_view text);

// The same over the embedded text.
RequirementModel load_requirement_model();
ClauseModel load_clause_model();

namespace detail {

// The readers themselves, over any text: keys in any order, unknown keys skipped, a repeated
// key, a missing required key or a value of the wrong JSON type refused. The failure is a
// description of what is wrong.
std::expected<RequirementModel, std::string> read_requirement_model(std::string_view text);
std::expected<ClauseModel, std::string> read_clause_model(std::string_view text);

// Writes "<message>: <detail>" to stderr and aborts: a defect of the embedded data.
[[noreturn]] void stop_on_embedded_fault(std::string_view message, std::string_view detail);

}  // namespace detail

}  // namespace tarvo::core
