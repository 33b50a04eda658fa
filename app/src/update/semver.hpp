#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, an optional pre-release after "-" and build data after
// "+") and their precedence order. Build data never makes one version newer than another.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::app::update {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
};

// Strict: no leading zeros in numbers, no empty identifiers, only [0-9A-Za-z-] in them.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: numbers compare numerically; a pre-release is lower than its release; numeric
// identifiers are lower than alphanumeric ones; a longer identifier list wins a common prefix.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// True only when both texts are versions and `offered` is newer than `running`.
bool is_newer_version(std::string_view offered, std::string_view running);

}  // namespace tarvo::app::update
