#include "base/dates.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

using namespace tarvo::core;

TEST(Dates, AddMonthsTable) {
  struct Case {
    std::string date;
    std::int64_t months;
    std::optional<std::string> expected;
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::vector<Case> cases = {
      // Clamping to the month's length.
      {"2024-01-31", 1, "2024-02-29"},
      {"2023-01-31", 1, "2023-02-28"},
      {"2024-03-31", -1, "2024-02-29"},
      {"2024-08-31", 6, "2025-02-28"},
      {"2100-01-29", 1, "2100-02-28"},
      {"2000-02-29", 12, "2001-02-28"},
      {"2000-02-29", 48, "2004-02-29"},
      {"2024-01-31", 3, "2024-04-30"},
      // Across year ends.
      {"2024-12-15", 1, "2025-01-15"},
      {"2025-01-15", -1, "2024-12-15"},
      {"2024-05-15", -5, "2023-12-15"},
      {"2024-05-15", -17, "2022-12-15"},
      {"2024-05-15", 120, "2034-05-15"},
      // Plus 0 normalises the writing.
      {"2024-1-5", 0, "2024-01-05"},
      {"+2024-+01-+05", 0, "2024-01-05"},
      {"2024-02-30", 0, "2024-02-29"},
      {"2024-02-31", 1, "2024-03-31"},
      {"0002024-0001-00000000000000000000000005", 0, "2024-01-05"},
      // Unreadable texts.
      {"", 0, std::nullopt},
      {"2024-05", 0, std::nullopt},
      {"2024-05-", 0, std::nullopt},
      {"2024-13-01", 0, std::nullopt},
      {"2024-00-10", 0, std::nullopt},
      {"2024-01-00", 0, std::nullopt},
      {"2024-01-32", 0, std::nullopt},
      {"2024-01-15T00:00", 0, std::nullopt},
      {"2024-01-15-", 0, std::nullopt},
      {" 2024-01-01", 0, std::nullopt},
      {"2024-01-01 ", 0, std::nullopt},
      {"-2024-01-01", 0, std::nullopt},
      {"+-01-01", 0, std::nullopt},
      {"2024-+-01", 0, std::nullopt},
      {"2024-01-++1", 0, std::nullopt},
      {"2024--01-01", 0, std::nullopt},
      {"2O24-01-01", 0, std::nullopt},
      {"\xEF\xBC\x92" "024-01-01", 0, std::nullopt},  // a full-width digit
      {"2024-01-4294967296", 0, std::nullopt},  // day out of the unsigned 32-bit range
      {"2024-01-4294967295", 0, std::nullopt},  // in range, but past 31
      {"9223372036854775808-01-01", 0, std::nullopt},  // year out of the signed 64-bit range
      {"2024-9223372036854775808-01", 0, std::nullopt},
      {"2024-00000000000000000000000000000012-01", 0, "2024-12-01"},
      // Years beyond four digits and below zero.
      {"0099-01-01", 0, "0099-01-01"},
      {"99-01-01", 0, "0099-01-01"},
      {"12345-06-30", 0, "12345-06-30"},
      {"0000-01-31", -1, "-001-12-31"},
      {"0000-02-29", 0, "0000-02-29"},  // year 0 is a leap year
      {"0000-03-31", -13, "-001-02-28"},
      {"0001-01-01", -12 * 1000, "-999-01-01"},
      {"0001-01-01", -12 * 1001, "-1000-01-01"},
      {"2147483647-12-31", 0, "2147483647-12-31"},
      {"2147483647-12-01", 1, std::nullopt},
      {"0000-01-01", -12LL * 2147483648LL, "-2147483648-01-01"},
      {"0000-01-01", -12LL * 2147483648LL - 1, std::nullopt},
      // No wrap-around at the ends of the 64-bit ranges.
      {"9223372036854775807-12-31", 0, std::nullopt},
      {"9223372036854775807-12-31", kMin, std::nullopt},
      {"2024-01-01", kMax, std::nullopt},
      {"2024-01-01", kMin, std::nullopt},
      {"0-1-1", kMax, std::nullopt},
      {"9223372036854775807-12-31", -9223372036854775807LL, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(add_months(c.date, c.months), c.expected) << c.date << " " << c.months;
  }
}

TEST(Dates, FromUnixSecondsTable) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "1970-01-01"},
      {-1, "1969-12-31"},
      {86'399, "1970-01-01"},
      {86'400, "1970-01-02"},
      {-86'400, "1969-12-31"},
      {-86'401, "1969-12-30"},
      {951'782'400, "2000-02-29"},
      {951'868'800, "2000-03-01"},
      {1'709'164'800, "2024-02-29"},
      {1'735'689'599, "2024-12-31"},
      {4'107'542'400, "2100-03-01"},  // 2100 is no leap year: 02-28 is followed by 03-01
      {253'402'300'799, "9999-12-31"},
      {253'402'300'800, "10000-01-01"},
      {-62'167'219'200, "0000-01-01"},
      {-62'167'219'201, "-001-12-31"},
      {-62'162'035'201, "0000-02-29"},
      {std::numeric_limits<std::int64_t>::max(), "292277026596-12-04"},
      {std::numeric_limits<std::int64_t>::min(), "-292277022657-01-27"},
  };
  for (const auto& [seconds, date] : cases) EXPECT_EQ(date_from_unix_seconds(seconds), date) << seconds;
}

TEST(Dates, WrittenDatesOrderAsText) {
  // Consecutive days over four centuries of leap rules compare in time order as text.
  std::string previous = date_from_unix_seconds(-62'167'219'200);
  for (std::int64_t day = -719'528 + 1; day < -719'528 + 146'097 * 2; day += 1) {
    std::string date = date_from_unix_seconds(day * 86'400);
    ASSERT_LT(previous, date) << day;
    ASSERT_EQ(add_months(date, 0), date);
    previous = date;
  }
}
