#pragma once
// The `facts` argument of the commands that create and save drafts, read into RecordFacts.
//
// An object is read by key (`relates_to`, `audit_scope`, `audit_date`, `auditor`, `due`,
// `effectiveness_on`, `closed_on`; other keys ignored); an array gives the seven fields by
// position in that order, fewer leaving the rest empty, more than seven refused. `relates_to`
// must be an array of texts (missing: empty); the other six are texts or null/missing (absent),
// taken unchanged.

#include <expected>
#include <string>

#include "content/frontmatter/meta.hpp"
#include "base/json.hpp"

namespace tarvo::core {

// The facts of one JSON value, or the reason it is refused (for the argument error text).
std::expected<RecordFacts, std::string> read_record_facts(const Json& value);

}  // namespace tarvo::core
