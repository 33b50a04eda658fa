#pragma once
// The company settings at the command boundary: the compact answer of `read_company` and the
// `settings` argument of `save_company`. Same keys, order, types and defaults as the file.

#include <string>

#include "trust/company/company_settings.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace tarvo::core {

// One compact JSON object; `accounts` only when the company is bound.
Result<std::string> serialize_company_settings(const CompanySettings& settings);

// The argument value read by the file's rules (unknown keys ignored, absent keys defaulted,
// `null` only where the file takes it, integers whole and unsigned 32-bit). A refusal is
// `release_invalid` whose detail is the message for the argument error; a process entry of
// neither form says "data did not match any variant of untagged enum NameOrEntry".
Result<CompanySettings> deserialize_company_settings_arg(const Json& value);

}  // namespace tarvo::core
