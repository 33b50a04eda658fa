#pragma once
// The audit programme: internal audits (clause 9.2) and corrective actions (clause 10.2) taken
// from the released record documents and the drafts, which audit covers each QMS process within
// the audit cycle, and whether every audit names its auditor. Read-only; recomputed per call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trust/company/company_settings.hpp"
#include "base/error.hpp"
#include "git/session.hpp"

namespace tarvo::core {

struct AuditEntry {
  std::string doc_id{};
  std::optional<std::string> title{};
  std::optional<std::string> scope{};
  std::optional<std::string> date{};
  std::optional<std::string> auditor{};
  std::string state{};  // "planned", "in_progress" or "completed"
  std::optional<std::string> path{};
  std::optional<std::string> branch{};
  std::vector<std::string> capas{};

  bool operator==(const AuditEntry&) const = default;
};

struct CapaEntry {
  std::string doc_id{};
  std::optional<std::string> title{};
  std::optional<std::string> owner{};
  std::optional<std::string> due{};
  std::vector<std::string> relates_to{};
  bool closed = false;
  bool overdue = false;
  bool draft = false;
  std::optional<std::string> path{};
  std::optional<std::string> branch{};

  bool operator==(const CapaEntry&) const = default;
};

struct ProcessCoverage {
  std::string process{};
  std::string state{};  // the covering audit's state, or "unscheduled"
  std::optional<std::string> doc_id{};

  bool operator==(const ProcessCoverage&) const = default;
};

struct AuditProgramme {
  std::uint32_t cycle_months = 12;
  std::vector<ProcessCoverage> processes{};
  std::vector<AuditEntry> audits{};
  std::vector<CapaEntry> capas{};
  bool auditors_recorded = true;

  bool operator==(const AuditProgramme&) const = default;
};

// Both bounds inclusive; an absent bound does not restrict.
struct AuditWindow {
  std::optional<std::string> start{};
  std::optional<std::string> end{};
};

// The ids of the CAPA cases whose `relates_to` names the audit exactly, once each, in CAPA order.
std::vector<std::string> link_capas_to_audits(std::span<const CapaEntry> capas, const AuditEntry& audit);

// The row of one process: the audit of that scope dated latest inside the window, else the last
// undated one, else "unscheduled". `audits` in the programme's final order.
ProcessCoverage classify_process_coverage(const ProcessEntry& process, std::span<const AuditEntry> audits,
                                          const AuditWindow& window);

// One row per process, in settings order (duplicates kept).
std::vector<ProcessCoverage> collect_process_coverage(std::span<const ProcessEntry> processes,
                                                      std::span<const AuditEntry> audits, const AuditWindow& window);

// The programme on `today` ("YYYY-MM-DD", compared as text). The errors of the company file in the
// working folder (`read_failed`, `release_invalid`), of the released listing and of the draft list.
Result<AuditProgramme> compute_audit_programme(RepoSession& session, std::string_view today);

}  // namespace tarvo::core
