// Calendar arithmetic. Month counts are computed in 128 bits, so no 64-bit year or month count can
// wrap around; the day conversion stays well inside 64 bits for every input.

#include "base/dates.hpp"

#include <limits>

#include <fmt/format.h>

namespace tarvo::core {
namespace {

__extension__ typedef __int128 Int128;  // GCC extension; __extension__ keeps -Wpedantic quiet

// One optional "+" then one or more ASCII digits, read into [0, max].
std::optional<std::uint64_t> read_part(std::string_view part, std::uint64_t max) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

template <typename T>
T floor_div(T a, T b) {
  T q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool is_leap(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned month_length(std::int64_t year, unsigned month) {
  switch (month) {
    case 4: case 6: case 9: case 11: return 30;
    case 2: return is_leap(year) ? 29 : 28;
    default: return 31;
  }
}

std::string write_date(std::int64_t year, unsigned month, unsigned day) {
  // Width 4 counts a minus sign, so year -1 is "-001".
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

}  // namespace

std::optional<std::string> add_months(std::string_view date, std::int64_t months) {
  std::size_t first = date.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = date.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;

  constexpr auto kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  auto year = read_part(date.substr(0, first), kI64Max);
  auto month = read_part(date.substr(first + 1, second - first - 1), kI64Max);
  auto day = read_part(date.substr(second + 1), std::numeric_limits<std::uint32_t>::max());
  if (!year || !month || !day) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;

  const Int128 count = static_cast<Int128>(*year) * 12 + static_cast<Int128>(*month - 1) + months;
  const Int128 new_year = floor_div<Int128>(count, 12);
  if (new_year < std::numeric_limits<std::int32_t>::min() || new_year > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  auto new_month = static_cast<unsigned>(count - new_year * 12 + 1);
  auto y = static_cast<std::int64_t>(new_year);
  unsigned new_day = std::min(static_cast<unsigned>(*day), month_length(y, new_month));
  return write_date(y, new_month, new_day);
}

std::string date_from_unix_seconds(std::int64_t seconds) {
  // Days from 1970-01-01, then the days-to-civil conversion counted from 0000-03-01.
  const std::int64_t days = floor_div<std::int64_t>(seconds, 86400);
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div<std::int64_t>(z, 146097);
  const std::int64_t doe = z - era * 146097;                                   // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);             // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                 // [0, 11], March = 0
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return write_date(year, month, day);
}

}  // namespace tarvo::core
