/*
 * Holds the text helpers to three kinds of reference: tables of bytes written by hand, a sweep
 * over the whole code point range, and the answers of a Python interpreter run as a child process.
 * Code points become test input through a small encoder of the file's own, so the trimming and
 * case tests don't lean on the library to build their strings. The tests share no state and can
 * run in any order. The two that consult Python skip that part where the interpreter can't be run,
 * while the hand-written checks need nothing installed.
 */
#include "base/text.hpp"

#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "support/test_env.hpp"

using namespace tarvo::core;

namespace {

// Encodes by range and checks nothing: a surrogate would come out as three ill-formed bytes, so
// callers that sweep the code points leave surrogates out. U+20AC takes the three-byte branch:
// 0xE0 | 2 is E2, 0x80 | 0x02 is 82, 0x80 | 0x2C is AC.
std::string utf8(char32_t cp) {
  std::string out;
  // The limits are what 7, 11 and 16 payload bits can hold. Taking the first branch that fits
  // gives the shortest form, the only one UTF-8 allows.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // For U+1F600 the four 6-bit groups are 0, 0x1F, 0x18 and 0, giving F0 9F 98 80, the same
    // bytes as in the table below.
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

}  // namespace

TEST(Utf8, ValidatesWellFormedSequencesOnly) {
  // A hex escape takes in all hex digits that follow it, so "\xFF" is closed before "cdef". In the
  // longer rows the position matters: the stray 0x80 sits at offset 15, the last byte of a 16-byte
  // block, and the 0xFF at offset 8, the first byte after an 8-byte one.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},                 // U+20AC
      {"\xF0\x9F\x98\x80", true},             // U+1F600
      {"\xF4\x8F\xBF\xBF", true},             // U+10FFFF
      {"\xEF\xBB\xBF", true},                 // U+FEFF
      {std::string("a\0b", 3), true},         // NUL is a code point
      {"\x80", false},                        // lone continuation byte
      {"\xC3", false},                        // truncated
      {"\xC3\x28", false},                    // bad continuation
      {"\xC0\x80", false},                    // overlong NUL
      {"\xC1\xBF", false},                    // overlong
      {"\xE0\x80\xAF", false},                // overlong three-byte
      {"\xF0\x80\x80\xAF", false},            // overlong four-byte
      {"\xED\xA0\x80", false},                // surrogate U+D800
      {"\xED\xBF\xBF", false},                // surrogate U+DFFF
      {"\xF4\x90\x80\x80", false},            // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"abc\xE2\x82", false},                 // truncated at the end
      {"sixteen ascii by\xC3\xA9", true},      // a sequence right after whole blocks of ASCII
      {"seventeen ascii b\xC3\xA9" "tes", true},  // and one that straddles a block
      {"fifteen ascii b\x80" " and more text", false},
      {"eight ab\xFF" "cdefghijklmnop", false},
      {"sixteen ascii by\xE2\x82", false},      // truncated after a block
  };
  // PrintToString escapes unprintable bytes, so a failing row can be told from its message.
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << testing::PrintToString(text);
}

TEST(UnicodeWhitespace, TrimsExactlyTheWhiteSpaceProperty) {
  const std::vector<char32_t> spaces = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001,
                                        0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                        0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  ASSERT_EQ(spaces.size(), 25u);
  // The set is pinned from both sides: 25 hits in the sweep, and 25 distinct listed values that
  // must each hit, leave no room for an extra one.
  int count = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (is_unicode_whitespace(cp)) ++count;
  }
  EXPECT_EQ(count, 25);
  for (char32_t cp : spaces) {
    EXPECT_TRUE(is_unicode_whitespace(cp)) << std::hex << static_cast<std::uint32_t>(cp);
    // The middle space must survive, which shows that trimming stops at the first text from either
    // end.
    EXPECT_EQ(trim_unicode_whitespace(utf8(cp) + "x" + utf8(cp) + "y" + utf8(cp)), "x" + utf8(cp) + "y");
  }
  // Look-alikes that are not White_Space stay.
  for (char32_t cp : {0x200B, 0x200C, 0x180E, 0xFEFF, 0x1C, 0x00}) {
    EXPECT_FALSE(is_unicode_whitespace(cp)) << std::hex << static_cast<std::uint32_t>(cp);
    // utf8(0x00) is a string of one NUL byte, not an empty one, so a leading NUL must survive too.
    EXPECT_EQ(trim_unicode_whitespace(utf8(cp) + "x"), utf8(cp) + "x");
  }
  EXPECT_EQ(trim_unicode_whitespace(" \t\n"), "");
  EXPECT_EQ(trim_unicode_whitespace(""), "");
  EXPECT_EQ(trim_unicode_whitespace_start("  a  "), "a  ");
  EXPECT_EQ(trim_unicode_whitespace_end("  a  "), "  a");
  // Invalid bytes count as text, so a trim never cuts into them.
  EXPECT_EQ(trim_unicode_whitespace(" \xC2 "), "\xC2");
  EXPECT_EQ(trim_unicode_whitespace("\xA0 x \xA0"), "\xA0 x \xA0");  // continuation bytes, not U+00A0
}

TEST(UnicodeWhitespace, SplitsAtRuns) {
  // U+3000, a tab and a space in a row make one gap, and spaces at the ends give no empty pieces,
  // unlike split() with its separator.
  EXPECT_EQ(split_unicode_whitespace("  ab \xE3\x80\x80\t cd\xC2\xA0" "e  "),
            (std::vector<std::string_view>{"ab", "cd", "e"}));
  EXPECT_TRUE(split_unicode_whitespace(" \n ").empty());
  EXPECT_EQ(split_unicode_whitespace("\xFF x"), (std::vector<std::string_view>{"\xFF", "x"}));
}

TEST(CaseFolding, AsciiFoldsOnlyAToZ) {
  // "@" is 0x40, one below "A", so it catches a range check that starts too early.
  EXPECT_EQ(to_lower_ascii("AbC-Z@\xC3\x89"), "abc-z@\xC3\x89");  // É untouched
  EXPECT_TRUE(equals_ascii_ci("Ann@Example.COM", "ann@example.com"));
  // The second bytes, 0x89 and 0xA9, differ by just the 0x20 that separates ASCII cases, so a
  // comparison that ignored that bit would wrongly match them.
  EXPECT_FALSE(equals_ascii_ci("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(equals_ascii_ci("abc", "abcd"));
  EXPECT_FALSE(equals_ascii_ci("[", "{"));  // 0x5B vs 0x7B differ by 32 but are not letters
}

TEST(CaseFolding, UnicodeLowerCaseMatchesPythonForEveryCodePoint) {
  // Prints a line for each code point that lower() changes: its hex value, then those of the
  // result, which can be several, as in "130 69 307". The expectations thus follow the Unicode
  // tables of the installed interpreter.
  const std::string script =
      "import sys\n"
      "for cp in range(0x110000):\n"
      "    if 0xD800 <= cp <= 0xDFFF: continue\n"
      "    low = chr(cp).lower()\n"
      "    if low != chr(cp): sys.stdout.write('%x %s\\n' % (cp, ' '.join('%x' % ord(c) for c in low)))\n"
      "sys.stdout.write('unicode ' + __import__('unicodedata').unidata_version + '\\n')\n";
  auto result = tarvo::test::run({"python3", "-c", script});
  // 127 is the customary status for a command not found; any other non-zero status fails the test.
  if (result.exit_code == 127) GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::map<char32_t, std::string> expected;
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    // The closing version line is no mapping, and std::stoul would throw on its first word.
    if (line.starts_with("unicode ")) continue;
    std::istringstream fields(line);
    std::string cp_hex;
    std::string hex;
    fields >> cp_hex;
    std::string lowered;
    while (fields >> hex) lowered += utf8(static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
    expected[static_cast<char32_t>(std::stoul(cp_hex, nullptr, 16))] = lowered;
  }
  // Guards against cut-off output: a code point missing from the map is expected to stay
  // unchanged, so an empty map would give false expectations.
  ASSERT_GT(expected.size(), 1000u);
  int mismatches = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    auto it = expected.find(cp);
    const std::string want = it == expected.end() ? utf8(cp) : it->second;
    // The counter rises only on a mismatch, and just the first 20 are reported one by one; the
    // total is checked after the loop.
    if (to_lower_unicode(utf8(cp)) != want && ++mismatches <= 20) ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cp);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(CaseFolding, UnicodeLowerCaseHandlesSpecialCasesAndBadBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A capital sigma becomes the final form when a cased letter precedes it and none follows,
  // looking past ignorable characters. In the row with an apostrophe and another letter, the
  // apostrophe is passed over, the letter is found, and the sigma stays medial.
  const std::vector<Case> cases = {
      {"Ann@Example.COM", "ann@example.com"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                                  // İ → i + U+0307
      {"\xC3\x89MILE", "\xC3\xA9mile"},                                         // É
      {"\xCE\xA3", "\xCF\x83"},                                                  // Σ alone: σ
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},                                // ΟΣ: final ς
      {"\xCE\x9F\xCE\xA3\xCE\x9F", "\xCE\xBF\xCF\x83\xCE\xBF"},                 // ΟΣΟ: medial σ
      {"\xCE\x9F\xCE\xA3@x", "\xCE\xBF\xCF\x82@x"},                              // ΟΣ@x: final before "@"
      {"\xCE\x9F\xCE\xA3'", "\xCE\xBF\xCF\x82'"},                                // apostrophe is ignorable
      {"\xCE\x9F\xCE\xA3'\xCE\x9F", "\xCE\xBF\xCF\x83'\xCE\xBF"},
      {" \xCE\xA3 ", " \xCF\x83 "},
      {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},                                        // bad bytes kept
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_unicode(c.in), c.out) << c.in;

  // The same against Python, for the contexts above.
  std::string input;
  // Rows with bad bytes stay out, since Python decodes its input as text. The loop that builds
  // `ours` must filter the same way, or the two outputs would no longer line up.
  for (const auto& c : cases) {
    if (is_valid_utf8(c.in)) input += c.in + "\n";
  }
  auto result = tarvo::test::run(
      {"python3", "-c", "import sys\nfor l in sys.stdin.read().splitlines(): print(l.lower())"}, {}, input);
  if (result.exit_code != 0) GTEST_SKIP() << "python3 is not available";
  std::string ours;
  for (const auto& c : cases) {
    if (is_valid_utf8(c.in)) ours += to_lower_unicode(c.in) + "\n";
  }
  EXPECT_EQ(ours, result.out);
}

TEST(TextHelpers, HexAndSplit) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xab, 0xff};
  EXPECT_EQ(hex_lower(std::span<const unsigned char>(bytes)), "000fabff");
  // 0xFE is negative where char is signed, so this row also catches a sign-extended digit lookup.
  EXPECT_EQ(hex_lower(std::string_view("\x01\xfe", 2)), "01fe");
  EXPECT_EQ(hex_lower(std::string_view()), "");
  // Splitting at n separators gives n + 1 pieces, empty ones included, so even empty input yields
  // one piece.
  EXPECT_EQ(split("a,,b", ','), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(split("", ','), (std::vector<std::string_view>{""}));
  EXPECT_EQ(split(",a,", ','), (std::vector<std::string_view>{"", "a", ""}));
}

TEST(TextHelpers, ReplaceAllLeavesInsertedTextAlone) {
  struct Case {
    std::string_view text, from, to, expected;
  };
  // In "aaa" the match at 0 consumes two bytes and the search resumes at 2, where a lone "a" can't
  // match: "ba".
  const Case cases[] = {
      {"{{title}} and {{title}}", "{{title}}", "Policy", "Policy and Policy"},
      {"aaa", "aa", "b", "ba"},                     // left to right, no overlap
      {"{{x}}", "{{x}}", "{{x}}{{x}}", "{{x}}{{x}}"},  // the inserted text is not searched again
      {"abc", "", "-", "abc"},                      // an empty pattern changes nothing (and ends)
      {"", "a", "b", ""},
      {"no match", "zz", "y", "no match"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_all(c.text, c.from, c.to), c.expected) << c.text << " / " << c.from;
  }
}
