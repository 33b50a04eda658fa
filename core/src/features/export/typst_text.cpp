// Typst escaping, string literals and the preamble of the exported document.

#include "features/export/typst_text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo::core {
namespace {

// Turns plain text into pieces of Typst source or shell commands and writes the settings at the
// top of main.typ. Two forms of quoting serve two places: escaped markup inside square brackets,
// and string literals where Typst code expects a string. The preamble builds optional fragments
// first and puts them into single set rules. Its rules affect only what comes after them, so it
// has to be written before the body and the other sections.
constexpr std::string_view kMarkupSpecials = "\"#$'*+-/<=>@[\\]_`{}~";

// The standard decimal parse: an optional "+", then digits only.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
  // std::from_chars does not accept a leading plus sign, so it is taken off here.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if (text.front() == '-' && std::is_unsigned_v<T>) return std::nullopt;
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "01T09:00" parses as 1 but leaves a rest and is refused.
  // Overflow is reported through error.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Gives a Typst code expression for the date argument: "2024-05-01" becomes datetime(year: 2024,
// month: 5, day: 1). Text that does not parse becomes none, so the compile goes on without a date.
std::string date_slot(const std::optional<std::string>& approved_at) {
  if (!approved_at) return "none";
  std::vector<std::string_view> pieces;
  std::string_view rest = *approved_at;
  while (true) {
    auto dash = rest.find('-');
    pieces.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  // Pieces after the third are ignored, while a time attached to the day makes that piece fail to
  // parse.
  if (pieces.size() < 3) return "none";
  auto year = parse_decimal<std::int32_t>(pieces[0]);
  auto month = parse_decimal<std::uint32_t>(pieces[1]);
  auto day = parse_decimal<std::uint32_t>(pieces[2]);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return "none";
  return fmt::format("datetime(year: {}, month: {}, day: {})", *year, *month, *day);
}

// The tag is put between quotes without escaping, so this check is what keeps other characters
// out. "de" passes; "DE" and "de-AT" make the preamble fall back to "en".
bool is_language_tag(std::string_view lang) {
  return lang.size() == 2 && lang[0] >= 'a' && lang[0] <= 'z' && lang[1] >= 'a' && lang[1] <= 'z';
}

}  // namespace

// Escapes byte by byte in one pass, so the added backslashes are not escaped again: a*b_c becomes
// a\*b\_c.
std::string escape_typst_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Bytes of multi-byte UTF-8 sequences are never ASCII, so a byte walk sees the same
    // specials as a walk by code points.
    if (c == '\n' || c == '\r') {
      // A real line break could end the paragraph or put the following text at a line start, where
      // Typst looks for headings and lists.
      out.push_back(' ');
      continue;
    }
    if (kMarkupSpecials.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Backslashes must be doubled, or a text that ends in one would escape the closing quote. Dropping
// CR turns a CRLF into a single \n.
std::string typst_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string posix_shell_word(std::string_view text) {
  // Empty text does not count as plain and becomes '', since otherwise the argument would vanish
  // and the next one take its place.
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                          "_-./:@%+=,") == std::string_view::npos;
  if (plain) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    // Single quotes cannot hold a single quote, so the word is closed, an escaped quote added and
    // the word reopened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

void push_line(std::string& buffer, std::string_view text) {
  buffer += text;
  buffer.push_back('\n');
}

void write_typst_preamble(std::string& buffer, const DocumentMeta& meta, std::string_view company_name,
                          const ExportStrings& strings) {
  // The comma inside the parentheses makes a one-element Typst array; without it they would only
  // group the string. The fragment brings its own trailing comma, so an absent author leaves the
  // call well formed.
  const std::string author =
      meta.author ? fmt::format("author: ({},), ", typst_string_literal(*meta.author)) : std::string();
  push_line(buffer, fmt::format("#set document(title: {}, {}date: {})", typst_string_literal(meta.title.value_or("")),
                                author, date_slot(meta.approved_at)));
  // Typst tries the fonts in order, so the second one supplies glyphs that the first lacks.
  push_line(buffer, fmt::format("#set text(font: (\"Libertinus Serif\", \"DejaVu Sans Mono\"), size: 10.5pt, lang: \"{}\")",
                                is_language_tag(strings.lang) ? std::string_view(strings.lang) : "en"));
  push_line(buffer, "#set par(justify: true)");
  // Without a word of its own the document keeps the supplement Typst picks for the language.
  if (!strings.figure_word.empty()) {
    push_line(buffer, fmt::format("#set figure(supplement: [{}])", escape_typst_markup(strings.figure_word)));
  }
  // Stays empty without a watermark; otherwise it ends in ", " so that it fits before the header
  // argument. A page foreground is drawn over the content, hence the strong transparency.
  std::string watermark;
  if (strings.watermark) {
    watermark = fmt::format(
        "foreground: rotate(-24deg, text(size: 58pt, weight: \"bold\", fill: rgb(\"b91c1c\").transparentize(86%), "
        "tracking: 3pt, upper([{}]))), ",
        escape_typst_markup(*strings.watermark));
  }
  const std::string header = fmt::format(
      "header: [#text(size: 8pt, fill: rgb(\"6b7280\"))[{}#h(1fr){} \u00b7 v{} \u00b7 {}]#v(2pt)#line(length: 100%, "
      "stroke: 0.4pt + rgb(\"d3d8df\"))]",
      escape_typst_markup(company_name), escape_typst_markup(meta.doc_id.value_or("")),
      escape_typst_markup(meta.version.value_or("")), escape_typst_markup(strings.status_value));
  // The page counter needs a context to be read; both: true fills the pattern with the current and
  // the last page number.
  const std::string footer = fmt::format(
      "footer: [#line(length: 100%, stroke: 0.4pt + rgb(\"d3d8df\"))#v(3pt)#text(size: 7.5pt, fill: rgb(\"6b7280\"))"
      "[{}#h(1fr)#context counter(page).display(\"1 / 1\", both: true)]]",
      escape_typst_markup(strings.uncontrolled));
  push_line(buffer, fmt::format("#set page(paper: \"a4\", margin: (top: 3.1cm, bottom: 2.7cm, x: 2.4cm), {}{}, {})",
                                watermark, header, footer));
  push_line(buffer, "#show heading.where(level: 1): set text(size: 14.5pt)");
  push_line(buffer, "#show heading.where(level: 2): set text(size: 12.5pt)");
  push_line(buffer, "#show heading.where(level: 3): set text(size: 11pt)");
  push_line(buffer, "#set heading(bookmarked: true)");
  push_line(buffer, "#show raw: set text(font: \"DejaVu Sans Mono\", size: 8.6pt)");
  // Gives code blocks, the annex commands among them, a shaded box over the full width.
  push_line(buffer, "#show raw.where(block: true): it => block(width: 100%, fill: rgb(\"f4f5f7\"), inset: 7pt, radius: 3pt, it)");
  push_line(buffer, "#show link: set text(fill: rgb(\"1d4ed8\"))");
  push_line(buffer,
            "#let bq(body) = block(width: 100%, inset: (left: 10pt, top: 4pt, bottom: 4pt), stroke: (left: 2pt + "
            "rgb(\"d3d8df\")), body)");
  // The box has a fixed size, so ticked and open items line up.
  push_line(buffer,
            "#let todo(done) = box(width: 0.85em, height: 0.85em, stroke: 0.55pt + rgb(\"6b7280\"), radius: 1.5pt, "
            "align(center + horizon, if done [#text(size: 0.7em)[\u2713]] else [] ))");
  buffer.push_back('\n');
}

}  // namespace tarvo::core
