#pragma once
// Calendar dates as "YYYY-MM-DD" texts in the proleptic Gregorian calendar.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::core {

// Moves a date by n months, keeping the day clamped to the new month's length. None when the text
// is not a readable date or the new year leaves the signed 32-bit range.
std::optional<std::string> add_months(std::string_view date, std::int64_t months);

// The UTC calendar date of a moment in Unix seconds; defined for every 64-bit input.
std::string date_from_unix_seconds(std::int64_t seconds);

}  // namespace tarvo::core
