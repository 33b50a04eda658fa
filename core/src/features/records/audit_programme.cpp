/*
 * Builds the audit programme for one day from the company settings, the released records and the
 * drafts. Audits and corrective actions are collected separately, each list merging released and
 * draft rows and then sorted. After that, each audit receives the ids of the cases relating to it,
 * and each process is matched to the audit that covers it. The order matters: linking and coverage
 * read the sorted lists, and which audit wins a tie depends on their order. Dates stay text
 * throughout and are compared as such.
 */
#include "features/records/audit_programme.hpp"

#include <algorithm>

#include "content/document/document.hpp"
#include "features/records/record_documents.hpp"
#include "git/session.hpp"
#include "lifecycle/draft_branches.hpp"
#include "base/dates.hpp"

namespace tarvo::core {
namespace {

bool has_any(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.has_value() || b.has_value();
}

// A draft with an audit date after today is planned; on or before today, or undated, in progress.
std::string draft_audit_state(const std::optional<std::string>& audit_date, std::string_view today) {
  // Text order equals date order only for zero-padded "YYYY-MM-DD": with today "2025-03-10",
  // "2025-03-11" is planned and "2025-03-10" is in progress.
  return audit_date && *audit_date > today ? "planned" : "in_progress";
}

// Strictly before: a case due today is not yet overdue, and one without a due date never is.
bool due_before(const std::optional<std::string>& due, std::string_view today) { return due && *due < today; }

// Drafts go in first so that the released pass can look up which ids they already hold.
std::vector<AuditEntry> collect_audits(const std::vector<DocumentSummary>& records,
                                       const std::vector<DraftSummary>& drafts, std::string_view today) {
  std::vector<AuditEntry> audits;
  for (const DraftSummary& draft : drafts) {
    if (!is_record_id(draft.doc_id) || !addresses_clause(draft.addresses, kAuditClause)) continue;
    // A draft with neither scope nor date adds no row, so it does not displace the released audit
    // of the same id either.
    if (!has_any(draft.audit_scope, draft.audit_date)) continue;
    audits.push_back({.doc_id = draft.doc_id,
                      .title = draft.title,
                      .scope = draft.audit_scope,
                      .date = draft.audit_date,
                      .auditor = draft.auditor,
                      .state = draft_audit_state(draft.audit_date, today),
                      .path = std::nullopt,
                      .branch = draft.branch,
                      .capas = {}});
  }
  // Taken before any released row is added, so the search below sees draft rows only and released
  // rows never suppress one another.
  const std::size_t draft_audits = audits.size();
  for (const DocumentSummary& record : records) {
    if (!addresses_clause(record.addresses, kAuditClause)) continue;
    if (!has_any(record.audit_scope, record.audit_date)) continue;
    // A qualifying draft of the same id is the audit's newer state and replaces the released row.
    const auto drafted = std::ranges::any_of(audits.begin(), audits.begin() + static_cast<std::ptrdiff_t>(draft_audits),
                                             [&](const AuditEntry& a) { return a.doc_id == record.doc_id; });
    if (drafted) continue;
    audits.push_back({.doc_id = record.doc_id,
                      .title = record.title,
                      .scope = record.audit_scope,
                      .date = record.audit_date,
                      .auditor = record.auditor,
                      .state = "completed",
                      .path = record.path,
                      .branch = std::nullopt,
                      .capas = {}});
  }
  // Dated audits by date (ties keep drafts before released), then undated ones by id.
  std::ranges::stable_sort(audits, [](const AuditEntry& a, const AuditEntry& b) {
    // Equal dates compare false both ways, so the stable sort leaves them as inserted, drafts
    // first.
    if (a.date && b.date) return *a.date < *b.date;
    if (a.date.has_value() != b.date.has_value()) return a.date.has_value();
    return a.doc_id < b.doc_id;
  });
  return audits;
}

bool has_capa_fact(const DocumentSummary& record) {
  return !record.relates_to.empty() || record.due || record.effectiveness_on || record.closed_on;
}

// Released cases go in first here, the reverse of collect_audits, because a draft annotates the
// released row instead of replacing it.
std::vector<CapaEntry> collect_capas(const std::vector<DocumentSummary>& records,
                                     const std::vector<DraftSummary>& drafts, std::string_view today) {
  std::vector<CapaEntry> capas;
  for (const DocumentSummary& record : records) {
    if (!addresses_clause(record.addresses, kCorrectiveActionClause) || !has_capa_fact(record)) continue;
    // A closed case is never overdue, however long ago its due date passed.
    const bool closed = record.closed_on.has_value();
    capas.push_back({.doc_id = record.doc_id,
                     .title = record.title,
                     .owner = record.author,
                     .due = record.due,
                     .relates_to = record.relates_to,
                     .closed = closed,
                     .overdue = !closed && due_before(record.due, today),
                     .draft = false,
                     .path = record.path,
                     .branch = std::nullopt});
  }
  for (const DraftSummary& draft : drafts) {
    if (!is_record_id(draft.doc_id) || !addresses_clause(draft.addresses, kCorrectiveActionClause)) continue;
    // A draft without either fact is skipped before the lookup, so it does not mark a released
    // case as being revised.
    if (draft.relates_to.empty() && !draft.due) continue;
    // A released case being revised keeps its released facts; the row only learns of the draft.
    auto released = std::ranges::find(capas, draft.doc_id, &CapaEntry::doc_id);
    // The search also covers rows added by earlier drafts, so a second draft of the same id adds
    // no row and only overwrites the branch.
    if (released != capas.end()) {
      released->draft = true;
      released->branch = draft.branch;
      continue;
    }
    capas.push_back({.doc_id = draft.doc_id,
                     .title = draft.title,
                     .owner = std::nullopt,
                     .due = draft.due,
                     .relates_to = draft.relates_to,
                     .closed = false,
                     .overdue = due_before(draft.due, today),
                     .draft = true,
                     .path = std::nullopt,
                     .branch = draft.branch});
  }
  // Open before closed; then cases with a due date, earliest first; then by id.
  std::ranges::stable_sort(capas, [](const CapaEntry& a, const CapaEntry& b) {
    if (a.closed != b.closed) return !a.closed;
    if (a.due.has_value() != b.due.has_value()) return a.due.has_value();
    // The line above returned if just one side had a due date, so b.due is set whenever a.due is.
    if (a.due && *a.due != *b.due) return *a.due < *b.due;
    return a.doc_id < b.doc_id;
  });
  return capas;
}

bool inside(const AuditWindow& window, const std::string& date) {
  if (window.start && date < *window.start) return false;
  if (window.end && date > *window.end) return false;
  return true;
}

}  // namespace

std::vector<std::string> link_capas_to_audits(std::span<const CapaEntry> capas, const AuditEntry& audit) {
  std::vector<std::string> ids;
  for (const CapaEntry& capa : capas)
    if (std::ranges::find(capa.relates_to, audit.doc_id) != capa.relates_to.end()) ids.push_back(capa.doc_id);
  return ids;
}

ProcessCoverage classify_process_coverage(const ProcessEntry& process, std::span<const AuditEntry> audits,
                                          const AuditWindow& window) {
  const AuditEntry* dated = nullptr;
  const AuditEntry* undated = nullptr;
  for (const AuditEntry& audit : audits) {
    // The scope must equal the process name exactly, including case and spacing.
    if (!audit.scope || *audit.scope != process.name) continue;
    if (!audit.date) {
      // Each undated match overwrites the previous one; as undated audits are sorted by id, the
      // highest id remains.
      undated = &audit;
    } else if (inside(window, *audit.date) && (!dated || *audit.date >= *dated->date)) {
      dated = &audit;  // ">=": among equal dates the later one in the list covers
    }
  }
  // An audit dated outside the window is not even a fallback: if it is the only match, the process
  // is unscheduled.
  const AuditEntry* covering = dated ? dated : undated;
  if (!covering) return {.process = process.name, .state = "unscheduled", .doc_id = std::nullopt};
  return {.process = process.name, .state = covering->state, .doc_id = covering->doc_id};
}

std::vector<ProcessCoverage> collect_process_coverage(std::span<const ProcessEntry> processes,
                                                      std::span<const AuditEntry> audits, const AuditWindow& window) {
  std::vector<ProcessCoverage> rows;
  rows.reserve(processes.size());
  for (const ProcessEntry& process : processes) rows.push_back(classify_process_coverage(process, audits, window));
  return rows;
}

Result<AuditProgramme> compute_audit_programme(RepoSession& session, std::string_view today) {
  const CompanySettings settings = TRY(read_company_file(session));
  std::vector<DocumentSummary> records = TRY(list_released_documents(session));
  // The collectors check for a record id only on drafts, so for released rows they rely on this
  // call having run.
  released_record_documents(records);
  const std::vector<DraftSummary> drafts = TRY(list_drafts(session));

  AuditProgramme programme;
  programme.cycle_months = settings.review_policy.audit_cycle_months;
  programme.audits = collect_audits(records, drafts, today);
  programme.capas = collect_capas(records, drafts, today);
  // Needs both lists complete; the ids follow the sorted case order, open cases first.
  for (AuditEntry& audit : programme.audits) audit.capas = link_capas_to_audits(programme.capas, audit);

  // Signed, because negating an unsigned 32-bit 12 would wrap to 4294967284 instead of giving -12.
  const auto cycle = static_cast<std::int64_t>(programme.cycle_months);
  // The window reaches one cycle both ways: 12 months around "2025-03-10" gives "2024-03-10" to
  // "2026-03-10", so a planned audit can cover a process too.
  const AuditWindow window{.start = add_months(today, -cycle), .end = add_months(today, cycle)};
  programme.processes = collect_process_coverage(settings.processes, programme.audits, window);
  // Looks at every audit, inside the window or not, and is true when there are none.
  programme.auditors_recorded =
      std::ranges::all_of(programme.audits, [](const AuditEntry& a) { return a.auditor.has_value(); });
  return programme;
}

}  // namespace tarvo::core
