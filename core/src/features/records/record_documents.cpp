#include "features/records/record_documents.hpp"

#include <algorithm>

namespace tarvo::core {

bool is_record_id(std::string_view doc_id) { return doc_id.starts_with("REC-"); }

bool addresses_clause(std::span<const std::string> addresses, std::string_view clause) {
  return std::ranges::any_of(addresses, [clause](const std::string& entry) { return entry == clause; });
}

void released_record_documents(std::vector<DocumentSummary>& rows) {
  std::erase_if(rows, [](const DocumentSummary& row) {
    return !(row.status && *row.status == "released" && is_record_id(row.doc_id));
  });
}

}  // namespace tarvo::core
