#pragma once
// The people and days of the account and team tests: the company "Northwind Tools", whose first
// administrator is Ana (see Device), and the members who join it, with the days they act on.

#include <cstdint>

namespace tarvo::test {

inline constexpr const char* kAna = "ana@northwind.test";
inline constexpr const char* kBen = "ben@northwind.test";
inline constexpr const char* kCleo = "cleo@northwind.test";
inline constexpr const char* kDan = "dan@northwind.test";

inline constexpr const char* kToday = "2026-03-02";
inline constexpr std::int64_t kMarch3Noon = 1772539200;  // 2026-03-03 12:00 UTC
inline constexpr std::int64_t kMarch5Noon = 1772712000;  // 2026-03-05 12:00 UTC

}  // namespace tarvo::test
