/*
 * Parses semantic versions and orders them by precedence. Parsing cuts the text from the right,
 * first build data, then the pre-release, and what remains must be three numbers. The comparison
 * relies on what the parser has enforced, above all that numeric identifiers have no leading
 * zeros. A text that does not parse yields no value, which is_newer_version turns into "not
 * newer".
 */
#include "update/semver.hpp"

#include <algorithm>
#include <charconv>

namespace tarvo::app::update {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts "0" but not "00" or "01". A value beyond 64 bits, such as 18446744073709551616, makes
// from_chars report an error and is refused rather than wrapped.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// callers' checks on each part therefore catch doubled and trailing dots.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  // Build data goes first because it may itself contain a hyphen: in "1.2.3+a-b" there is no
  // pre-release. It is checked, then dropped, so compare_versions cannot see it.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split_dots(text.substr(plus + 1))) {
      if (!identifier_chars(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemanticVersion version;
  // The first hyphen starts the pre-release; later ones belong to identifiers, as in "1.0.0-x-y".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split_dots(text.substr(dash + 1))) {
      // Digit-only identifiers must also pass number(), so "rc.01" is refused while "rc.0a" is
      // accepted.
      if (!identifier_chars(part) || (all_digits(part) && !number(part))) return std::nullopt;
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // Compares two bools, where true is the greater: 1.0.0 against 1.0.0-rc.1 is true against
    // false, hence greater. Two releases come out equal.
    return a.pre_release.empty() <=> b.pre_release.empty();  // the release is the higher one
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  // The first differing identifier decides. For rc.9 against rc.10, "rc" ties, then length 1
  // against 2 makes rc.9 the lower, where plain text order would say the opposite.
  for (std::size_t i = 0; i < common; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_num = all_digits(x), y_num = all_digits(y);
    if (x_num && y_num) {
      // Equal-length digit runs without leading zeros compare as text; a longer one is larger.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (x_num != y_num) {
      return x_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here, so "rc" is lower than "rc.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

bool is_newer_version(std::string_view offered, std::string_view running) {
  const auto a = parse_semantic_version(offered);
  const auto b = parse_semantic_version(running);
  return a && b && compare_versions(*a, *b) == std::strong_ordering::greater;
}

}  // namespace tarvo::app::update
