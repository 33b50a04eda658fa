#include "features/readiness/readiness.hpp"

#include <algorithm>
#include <unordered_set>

#include "lifecycle/draft_branches.hpp"
#include "base/text.hpp"

namespace tarvo::core {

namespace {

bool addresses_clause(std::span<const std::string> addresses, std::string_view clause) {
  return std::ranges::any_of(addresses, [&](const std::string& address) { return address == clause; });
}

const Exclusion* find_exclusion(std::span<const Exclusion> exclusions, std::string_view clause) {
  auto it = std::ranges::find_if(exclusions, [&](const Exclusion& exclusion) { return exclusion.clause == clause; });
  return it == exclusions.end() ? nullptr : &*it;
}

// Overdue when the next review is set and sorts before today byte for byte (so an empty
// `today` never makes a document overdue).
bool is_review_overdue(const std::optional<std::string>& next_review, std::string_view today) {
  return next_review && !next_review->empty() && std::string_view(*next_review) < today;
}

}  // namespace

std::vector<std::string> superseded_doc_ids(std::span<const DocumentSummary> rows) {
  std::vector<std::string> ids;
  for (const DocumentSummary& row : rows) {
    if ((row.status != "released" && row.status != "retired") || !row.supersedes) continue;
    const std::vector<std::string_view> words = split_unicode_whitespace(*row.supersedes);
    if (!words.empty()) ids.emplace_back(words.front());
  }
  return ids;
}

std::string requirement_group(std::string_view clause) { return std::string(clause.substr(0, clause.find('.'))); }

std::uint8_t coverage_percent(std::uint32_t covered, std::uint32_t applicable) {
  if (applicable == 0) return 0;
  const std::uint64_t rounded = (std::uint64_t{covered} * 100 + applicable / 2) / applicable;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(rounded, 100));
}

StandardCoverage evaluate_readiness(const RequirementModel& model, std::span<const DocumentSummary> released,
                                    std::span<const DraftSummary> drafts, std::span<const Exclusion> exclusions,
                                    std::string_view today, std::string_view locale) {
  const std::vector<std::string> superseded_list = superseded_doc_ids(released);
  const std::unordered_set<std::string_view> superseded(superseded_list.begin(), superseded_list.end());
  // Only documents released and in force can cover a clause; their order stays the listing's.
  std::vector<const DocumentSummary*> in_force;
  for (const DocumentSummary& row : released) {
    if (row.status == "released" && !superseded.contains(row.doc_id)) in_force.push_back(&row);
  }

  StandardCoverage coverage{model.standard, model.title, 0, 0, 0, {}};
  coverage.requirements.reserve(model.requirements.size());
  for (const Requirement& requirement : model.requirements) {
    RequirementStatus row;
    row.clause = requirement.clause;
    row.title = requirement.titles.pick(locale, requirement.title);
    row.summary = requirement.summaries.pick(locale, requirement.summary);
    row.kind = requirement.kind;
    row.conditional = requirement.conditional;
    row.group = requirement_group(requirement.clause);

    if (const Exclusion* exclusion = find_exclusion(exclusions, requirement.clause)) {
      row.state = kStateNotApplicable;
      row.justification = exclusion->justification;
      coverage.requirements.push_back(std::move(row));
      continue;
    }
    ++coverage.applicable;

    // The first document in force decides, even when a later one would not be overdue.
    auto document = std::ranges::find_if(
        in_force, [&](const DocumentSummary* row) { return addresses_clause(row->addresses, requirement.clause); });
    if (document != in_force.end()) {
      ++coverage.covered;
      row.state = is_review_overdue((*document)->next_review, today) ? kStateAtRisk : kStateCovered;
      row.doc_id = (*document)->doc_id;
    } else if (auto draft = std::ranges::find_if(
                   drafts, [&](const DraftSummary& draft) { return addresses_clause(draft.addresses, requirement.clause); });
               draft != drafts.end()) {
      row.state = kStateDraft;
      row.doc_id = draft->doc_id;
    } else {
      row.state = kStateMissing;
    }
    coverage.requirements.push_back(std::move(row));
  }
  coverage.percent = coverage_percent(coverage.covered, coverage.applicable);
  return coverage;
}

Result<StandardCoverage> compute_readiness(RepoSession& session, std::string_view today, std::string_view locale) {
  const std::vector<DocumentSummary> released = TRY(list_released_documents(session));
  const std::vector<DraftSummary> drafts = TRY(list_drafts(session));
  const CompanySettings settings = TRY(read_company_file(session));
  const RequirementModel model = load_requirement_model();
  return evaluate_readiness(model, released, drafts, settings.exclusions, today, locale);
}

}  // namespace tarvo::core
