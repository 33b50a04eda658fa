#pragma once
// Readiness: how much of the documented information ISO 9001:2015 expects the repository
// already holds in force. Each requirement of the embedded model gets one state:
//
//   "na"       the company excluded the clause (counted nowhere)
//   "covered"  a released document in force addresses the clause
//   "at_risk"  the same, but the document's next review lies before today
//   "draft"    no released document does, but a draft does
//   "missing"  nothing addresses the clause
//
// Everything is read afresh on every call; nothing is kept.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trust/company/company_settings.hpp"
#include "content/document/document.hpp"
#include "base/error.hpp"
#include "features/requirements/requirements_model.hpp"
#include "git/session.hpp"
#include "lifecycle/draft_summary.hpp"

namespace tarvo::core {

inline constexpr std::string_view kStateCovered = "covered";
inline constexpr std::string_view kStateAtRisk = "at_risk";
inline constexpr std::string_view kStateDraft = "draft";
inline constexpr std::string_view kStateMissing = "missing";
inline constexpr std::string_view kStateNotApplicable = "na";

// One requirement's row. JSON keys in field order.
struct RequirementStatus {
  std::string clause;
  std::string title;    // in the locale where the model has it, else English
  std::string summary;  // likewise
  std::string kind;
  bool conditional = false;
  std::string group;  // the clause's chapter: "7" for 7.1.5.1
  std::string state;
  std::optional<std::string> doc_id;         // the released document or draft that decided the state
  std::optional<std::string> justification;  // the exclusion's, for "na" only

  bool operator==(const RequirementStatus&) const = default;
};

// The answer of the readiness command. JSON keys in field order.
struct StandardCoverage {
  std::string standard;
  std::string title;
  std::uint32_t covered = 0;     // rows "covered" or "at_risk"
  std::uint32_t applicable = 0;  // rows other than "na"
  std::uint8_t percent = 0;
  std::vector<RequirementStatus> requirements;  // model order

  bool operator==(const StandardCoverage&) const = default;
};

// The ids that released or retired rows supersede: the first word of each such row's
// `supersedes`; a value without a word adds nothing. Repeats stay.
std::vector<std::string> superseded_doc_ids(std::span<const DocumentSummary> rows);

// The clause up to its first "."; the whole clause when it has none.
std::string requirement_group(std::string_view clause);

// covered × 100 ÷ applicable rounded half up; 0 when nothing is applicable.
std::uint8_t coverage_percent(std::uint32_t covered, std::uint32_t applicable);

// The states of the model's requirements over rows already read. `released` in listing order,
// `drafts` in draft-list order, `exclusions` in settings order. `today` is compared as text
// with `next_review`; `locale` picks translations by exact code.
StandardCoverage evaluate_readiness(const RequirementModel& model, std::span<const DocumentSummary> released,
                                    std::span<const DraftSummary> drafts, std::span<const Exclusion> exclusions,
                                    std::string_view today, std::string_view locale);

// Readiness of the session's repository: its released documents and live drafts as
// the listings give them, the exclusions of the working folder's company settings, the
// embedded model. The first failure of those reads is answered unchanged.
Result<StandardCoverage> compute_readiness(RepoSession& session, std::string_view today, std::string_view locale);

}  // namespace tarvo::core
