#pragma once
// What the starter-template bundles must hold, language by language: the words that differ
// between languages (titles, section headings, block headings, field labels). What is the same in
// every language (ids, types, clauses, note counts) stays in template_test.cpp.
//
// Adding a language: a file template_bundle_<language>.cpp defining its BundleExpectation, and
// one line in template_bundles.cpp.

#include <array>
#include <cstddef>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

namespace tarvo::test {

inline constexpr std::size_t kTemplateCount = 19;

struct TemplateExpectation {
  std::string_view title;
  std::vector<std::string_view> sections;  // the level-2 headings, in order
  std::string_view block;                  // the level-3 heading of the repeating block; empty for none
  std::vector<std::string_view> fields;    // the labels of the "- **Label:**" lines, in order
  std::string_view line;                   // the three-field line; empty for none
};

struct BundleExpectation {
  std::string_view locale;     // the locale that selects the bundle
  std::string_view retention;  // the heading of the last section of every record
  std::array<TemplateExpectation, kTemplateCount> templates;  // in bundle order
};

extern const BundleExpectation kEnglishTemplateBundle;

// Test names show the bundle's locale rather than its address.
inline void PrintTo(const BundleExpectation* bundle, std::ostream* out) { *out << bundle->locale; }

// Every bundle the tests know, English first.
std::span<const BundleExpectation* const> template_bundles();

}  // namespace tarvo::test
