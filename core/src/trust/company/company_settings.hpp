#pragma once
// The company settings file `.tarvo-company.json` at the root of the working folder: master
// data, e-mail domains, review policy, excluded clauses, processes and the account binding.
//
// Two readers: `read_company_file` (the working folder, for changes and working-state views) and
// `load_company_settings` (the settings in force: the copy committed at the tip of main, else
// master, else the working folder). Nothing is cached; every call reads the file again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/session.hpp"

namespace tarvo::core {

inline constexpr std::string_view kCompanyFileName = ".tarvo-company.json";
inline constexpr std::string_view kDefaultProcessKind = "core";

struct ReviewPolicy {
  std::uint32_t default_cadence_months = 12;
  std::string required_approver_role = "approver";
  std::uint32_t required_approver_count = 1;  // the releasing signer counts as one
  std::uint32_t management_review_cadence_months = 12;
  std::uint32_t audit_cycle_months = 12;

  bool operator==(const ReviewPolicy&) const = default;
};

struct Domain {
  std::string domain;                      // as entered, the part of an address after "@"
  std::optional<std::string> verified_at;  // date of the successful DNS check
  std::optional<std::string> token;        // pending verification token

  bool operator==(const Domain&) const = default;
};

struct Exclusion {
  std::string clause;  // e.g. "8.3"
  std::string justification;
  std::optional<std::string> decided_by;
  std::optional<std::string> decided_at;

  bool operator==(const Exclusion&) const = default;
};

struct ProcessEntry {
  std::string name;
  std::string kind = std::string(kDefaultProcessKind);

  bool operator==(const ProcessEntry&) const = default;
};

struct AccountsBinding {
  std::string company_id;
  std::string api_base;

  bool operator==(const AccountsBinding&) const = default;
};

struct CompanySettings {
  std::uint32_t schema = 1;
  std::string name;
  std::string street;
  std::string postal_code;
  std::string city;
  std::string country;
  std::string email;
  std::string phone;
  std::string vat_id;
  std::vector<Domain> domains;
  ReviewPolicy review_policy;
  std::vector<Exclusion> exclusions;
  std::vector<ProcessEntry> processes;
  std::optional<AccountsBinding> accounts;  // none while the company is not bound

  bool operator==(const CompanySettings&) const = default;
};

CompanySettings default_company_settings();
ReviewPolicy default_review_policy();
std::string default_process_kind();

// One whole settings text by the strict reading rules; `release_invalid` on any breach.
Result<CompanySettings> parse_company_settings(std::string_view text);

// The file's bytes: two-space pretty JSON in the fixed key order, no final line feed.
std::string company_settings_json(const CompanySettings& settings);

// The working folder's file; the defaults when it does not exist.
// `not_in_git_repo`, `read_failed`, `release_invalid`. Read anew on every call, in the same
// session too (changes start from it).
Result<CompanySettings> read_company_file(RepoSession& session);

// The settings in force. `git_failed`, `release_invalid`, or the errors of `read_company_file`
// when the main branch does not carry the file. Read once per command session.
Result<CompanySettings> load_company_settings(RepoSession& session);

// Replaces the working folder's file (atomically); committing is the caller's business.
// `not_in_git_repo`, `read_failed`.
Result<void> write_company_file(RepoSession& session, const CompanySettings& settings);

}  // namespace tarvo::core
