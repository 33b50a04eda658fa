#pragma once
// What makes a document a quality record, and which clause it records: a record's id begins
// with "REC-" (case-sensitive) and its `addresses` list names the clause exactly ("9.2" an
// internal audit, "9.3" a management review, "10.2" a corrective action). Pure functions.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/document/document.hpp"

namespace tarvo::core {

inline constexpr std::string_view kAuditClause = "9.2";
inline constexpr std::string_view kManagementReviewClause = "9.3";
inline constexpr std::string_view kCorrectiveActionClause = "10.2";

bool is_record_id(std::string_view doc_id);

// One entry equals the clause byte for byte: no trimming, no prefix match ("9.2.1" is not 9.2).
bool addresses_clause(std::span<const std::string> addresses, std::string_view clause);

// Keeps, in place and in order, the rows that are released ("released" exactly) and records.
void released_record_documents(std::vector<DocumentSummary>& rows);

}  // namespace tarvo::core
