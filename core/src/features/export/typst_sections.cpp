// Title block, revision history and verification annex of the exported document.

#include "features/export/typst_sections.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/text.hpp"
#include "features/export/typst_text.hpp"

namespace tarvo::core {
namespace {

// Appends Typst source to a buffer the caller owns, for the parts that stand before and after the
// document body. The title block first gathers unescaped label and value rows from the document
// and company settings, leaving out absent facts, and escapes them only when the rows are written.
// Grid and table cells are placed by position, so each row must supply its full number of cells or
// the later ones shift. The annex takes its shell commands from the small command builders and
// prints them as raw text.
constexpr std::string_view kSeparator = " \u00b7 ";
constexpr std::string_view kDash = " \u2014 ";
constexpr std::string_view kPlaceholder = "\u2014";
constexpr std::string_view kGrey = "6b7280";

using Row = std::pair<std::string, std::string>;  // label, value (before escaping)

// A missing date leaves the bare name, without a dangling separator.
std::string with_date(const std::string& who, const std::optional<std::string>& when) {
  return when ? who + std::string(kSeparator) + *when : who;
}

// "Name (date)" as the release writes it: the name, the separator and the date.
std::string additional_approver(const std::string& entry) {
  // Searching from the end takes the last bracket, so "Name (QA) (2024-05-01)" keeps "(QA)" in the
  // name.
  auto open = entry.rfind(" (");
  // An entry without a closing bracket group at its end is passed on unchanged.
  if (open == std::string::npos || open + 2 > entry.size() || !entry.ends_with(')') || open + 2 == entry.size()) {
    return entry;
  }
  // For "QA Lead (2024-05-01)" open is 7 and the size 20, so the date is the 10 characters from
  // index 9 (20 - 7 - 3), which drops " (" and ")".
  return entry.substr(0, open) + std::string(kSeparator) + entry.substr(open + 2, entry.size() - open - 3);
}

std::string joined(const std::vector<std::string>& items, std::string_view with) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += with;
    out += item;
  }
  return out;
}

// Splits at line feeds before escaping, because escape_typst_markup would turn them into spaces;
// #linebreak() is added outside the escaping so that it stays a call. "a*", LF, "b" becomes
// a\*#linebreak()b.
std::string escaped_lines(std::string_view value) {
  std::string out;
  while (true) {
    auto feed = value.find('\n');
    out += escape_typst_markup(value.substr(0, feed));
    if (feed == std::string_view::npos) break;
    out += "#linebreak()";
    value.remove_prefix(feed + 1);
  }
  return out;
}

// Rows come out in printing order. A date is shown only beside its name, so a reviewed_at without
// a reviewed_by adds nothing.
std::vector<Row> document_rows(const DocumentMeta& meta, const ExportStrings& s) {
  std::vector<Row> rows;
  if (meta.author) rows.emplace_back(s.author, with_date(*meta.author, meta.created));
  if (meta.reviewed_by) rows.emplace_back(s.reviewed_by, with_date(*meta.reviewed_by, meta.reviewed_at));
  if (meta.approved_by) rows.emplace_back(s.approved_by, with_date(*meta.approved_by, meta.approved_at));
  // The empty label makes these approvers read as a continuation of the approved_by row, so they
  // have to follow it directly.
  for (const std::string& entry : meta.also_approved_by) rows.emplace_back("", additional_approver(entry));
  if (meta.next_review) rows.emplace_back(s.next_review, *meta.next_review);
  if (meta.legacy_id) rows.emplace_back(s.legacy_id, *meta.legacy_id);
  if (meta.imported_from) {
    rows.emplace_back(s.imported_from,
                      meta.imported_on ? *meta.imported_from + " (" + *meta.imported_on + ")" : *meta.imported_from);
  }
  if (meta.process) rows.emplace_back(s.process, *meta.process);
  if (!meta.addresses.empty()) rows.emplace_back(s.clauses, joined(meta.addresses, kSeparator));
  return rows;
}

std::vector<Row> company_rows(const CompanySettings& c, const ExportStrings& s) {
  std::vector<Row> rows;
  if (!c.name.empty()) rows.emplace_back(s.company, c.name);
  std::vector<std::string> address;
  if (!c.street.empty()) address.push_back(c.street);
  // Trimming after the join covers a missing half: a postal code without a city loses the trailing
  // blank, and two empty fields give an empty place that is skipped.
  std::string place(trim_unicode_whitespace(c.postal_code + " " + c.city));
  if (!place.empty()) address.push_back(std::move(place));
  if (!c.country.empty()) address.push_back(s.country_name.empty() ? c.country : s.country_name);
  // The line feeds survive until escaped_lines turns them into line breaks, so this row must not
  // go through escape_typst_markup alone.
  if (!address.empty()) rows.emplace_back(s.address, joined(address, "\n"));
  std::vector<std::string> contact;
  if (!c.email.empty()) contact.push_back(c.email);
  if (!c.phone.empty()) contact.push_back(c.phone);
  if (!contact.empty()) rows.emplace_back(s.contact, joined(contact, kSeparator));
  if (!c.vat_id.empty()) rows.emplace_back(s.vat, c.vat_id);
  return rows;
}

}  // namespace

// Absent title, id or version print as empty text, so the layout of the block stays the same.
void write_title_block(std::string& buffer, const DocumentMeta& meta, const CompanySettings& company,
                       const ExportStrings& strings) {
  push_line(buffer, "#v(2pt)");
  push_line(buffer, fmt::format("#text(size: 19pt, weight: \"semibold\")[{}]", escape_typst_markup(meta.title.value_or(""))));
  push_line(buffer, "#v(1pt)");
  push_line(buffer, fmt::format("#text(size: 9.5pt, fill: rgb(\"{}\"))[{}{}v{}{}{}]", kGrey,
                                escape_typst_markup(meta.doc_id.value_or("")), kSeparator,
                                escape_typst_markup(meta.version.value_or("")), kSeparator,
                                escape_typst_markup(strings.status_value)));
  push_line(buffer, "#v(10pt)");
  std::vector<Row> rows = document_rows(meta, strings);
  // Company rows go into the same list as the document rows, so that both share one grid and their
  // columns line up.
  for (Row& row : company_rows(company, strings)) rows.push_back(std::move(row));
  if (!rows.empty()) {
    push_line(buffer, "#grid(columns: (110pt, 1fr), row-gutter: 5.5pt, column-gutter: 10pt,");
    for (const auto& [label, value] : rows) {
      // Inside the parentheses of #grid Typst is in code mode, hence text(...) without a leading
      // #. Label and value are both written even when the label is empty, which keeps the two
      // columns in step.
      push_line(buffer, fmt::format("  text(size: 8.5pt, fill: rgb(\"{}\"))[{}], text(size: 9.5pt)[{}],", kGrey,
                                    escape_typst_markup(label), escaped_lines(value)));
    }
    push_line(buffer, ")");
  }
  push_line(buffer, "#v(6pt)");
  push_line(buffer, "#line(length: 100%, stroke: 0.4pt + rgb(\"d3d8df\"))");
  push_line(buffer, "#v(10pt)");
}

// Relies on the newest entry coming first, since the position decides between released and
// superseded.
void write_revision_history(std::string& buffer, const ExportStrings& s, const std::vector<VersionEntry>& versions) {
  if (versions.empty()) return;
  // The blank line ends whatever paragraph the body left open, so the lines below start fresh.
  buffer.push_back('\n');
  push_line(buffer, "#v(16pt)");
  push_line(buffer, fmt::format("= {}", escape_typst_markup(s.history_title)));
  push_line(buffer, "#v(4pt)");
  // Four columns: the four heads fill the first row, then each version adds exactly four cells.
  push_line(buffer, "#table(columns: (auto, auto, 1fr, auto), stroke: 0.5pt + rgb(\"d3d8df\"), inset: 5.5pt,");
  for (const std::string* head : {&s.history_version, &s.history_date, &s.history_status, &s.history_approved}) {
    push_line(buffer, fmt::format("  text(size: 8.5pt, fill: rgb(\"{}\"))[{}],", kGrey, escape_typst_markup(*head)));
  }
  for (std::size_t k = 0; k < versions.size(); ++k) {
    const VersionEntry& entry = versions[k];
    std::string status;
    // Tested before the position, so a retired newest version is not shown as released. With
    // versions 3, 2 (retired) and 1, the cells read released, retired and superseded.
    if (entry.status == "retired") {
      status = s.status_retired;
      if (entry.retired_reason) status += std::string(kDash) + *entry.retired_reason;
    } else {
      status = k == 0 ? s.status_released : s.status_superseded;
      if (entry.change_note) status += std::string(kDash) + *entry.change_note;
    }
    // Absent dates and approvers get a dash, since a left-out cell would pull the next one into
    // its column. A line feed in a note becomes a space here.
    for (const std::string& cell : {entry.version, entry.approved_at.value_or(std::string(kPlaceholder)), status,
                                    entry.approved_by.value_or(std::string(kPlaceholder))}) {
      push_line(buffer, fmt::format("  text(size: 9pt)[{}],", escape_typst_markup(cell)));
    }
  }
  push_line(buffer, ")");
}

// Splits the seconds into a day count and a time of day, then derives the date in years that start
// on 1 March, which puts the leap day last. Seconds beyond the full minute are cut off, not
// rounded.
std::string utc_minute_text(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t of_day = seconds % 86400;
  // C++ division rounds toward zero, so times before 1970 need a borrow: -1 gives day 0 and -1 s,
  // corrected to day -1 and 86399 s, printed as 1969-12-31 23:59 UTC.
  if (of_day < 0) {
    of_day += 86400;
    --days;
  }
  // Civil date of a day count (Howard Hinnant's algorithm).
  const std::int64_t z = days + 719468;
  // An era is 400 years or 146097 days; the subtraction makes the division round down for negative
  // z.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Year of the era, 0 to 399, with the leap days taken out before dividing by 365. Day 0
  // (1970-01-01) has z = 719468, era 4 and doe 135080, which gives yoe 369.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. For 1970-01-01 doy is 306, so mp is 10, day is 306 - 306 + 1 = 1
  // and month is 10 - 9 = 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, hence the added 1: 369 + 1600 + 1
  // = 1970.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", year, month, day, of_day / 3600, (of_day % 3600) / 60);
}

std::string annex_show_command(std::string_view release_tag) {
  return "git show " + posix_shell_word(release_tag);
}

// An empty name leaves the argument out, where posix_shell_word would have written ''.
std::string annex_hash_command(std::string_view document_file_name) {
  return "shasum -a 256 " + (document_file_name.empty() ? std::string() : posix_shell_word(document_file_name));
}

// The backslash and line feed continue the shell command on a second line. ssh-keygen reads the
// signed data from standard input, and the -n namespace has to equal the one used for signing.
std::string annex_signature_command(std::string_view approver_name) {
  return "ssh-keygen -Y verify -f allowed_signers -I " + posix_shell_word(approver_name) +
         " \\\n  -n tarvo.release.v1 -s release.sig < record";
}

// Calls the same builders as the header exposes, so the printed commands match what other callers
// get from them.
void write_verification_annex(std::string& buffer, const ExportStrings& s, const ReleaseFacts& facts,
                              const std::vector<std::string>& approver_names, std::string_view release_tag,
                              std::string_view document_file_name) {
  buffer.push_back('\n');
  // A weak page break adds no empty page when the current one has no content yet.
  push_line(buffer, "#pagebreak(weak: true)");
  push_line(buffer, fmt::format("= {}", escape_typst_markup(s.annex_title)));
  push_line(buffer, fmt::format("#text(size: 9.5pt)[{}]", escape_typst_markup(s.annex_intro)));
  push_line(buffer, "#v(8pt)");
  push_line(buffer, "#grid(columns: (110pt, 1fr), row-gutter: 5.5pt, column-gutter: 10pt,");
  // Writes one grid row. Values to be compared character by character go in as raw string
  // literals, which Typst prints without markup or smart typography; the others are escaped
  // markup.
  auto row = [&](std::string_view label, std::string_view value, bool raw) {
    const std::string cell = raw ? fmt::format("raw({})", typst_string_literal(value))
                                 : fmt::format("text(size: 9.5pt)[{}]", escape_typst_markup(value));
    push_line(buffer, fmt::format("  text(size: 8.5pt, fill: rgb(\"{}\"))[{}], {},", kGrey, escape_typst_markup(label), cell));
  };
  row(s.release_tag, release_tag, true);
  row(s.content_hash, facts.content_sha256, true);
  row(s.signed_by, fmt::format("{} ({})", facts.approver_name, facts.approver_role), false);
  if (!approver_names.empty()) row(s.also_approved_by, joined(approver_names, ", "), false);
  row(s.signed_at, utc_minute_text(facts.signed_at), false);
  row(s.fingerprint, facts.fingerprint, true);
  push_line(buffer, ")");
  push_line(buffer, "#v(10pt)");
  push_line(buffer, fmt::format("== {}", escape_typst_markup(s.verify_title)));
  // Labels are held by pointer and commands by value; the array order gives the printed step
  // numbers.
  const std::pair<const std::string*, std::string> steps[] = {
      {&s.verify_step1, annex_show_command(release_tag)},
      {&s.verify_step2, annex_hash_command(document_file_name)},
      {&s.verify_step3, annex_signature_command(facts.approver_name)},
  };
  int number = 1;
  for (const auto& [label, command] : steps) {
    push_line(buffer, fmt::format("#text(size: 9.5pt)[{}. {}]", number++, escape_typst_markup(*label)));
    // The string literal carries the line feed of the signature command, so it prints on two
    // lines, in the box that the preamble's rule for raw blocks draws.
    push_line(buffer, fmt::format("#raw(block: true, {})", typst_string_literal(command)));
  }
  push_line(buffer, "#v(8pt)");
  push_line(buffer, fmt::format("#text(size: 8pt, fill: rgb(\"{}\"), style: \"italic\")[{}]", kGrey,
                                escape_typst_markup(s.rendered_note)));
}

}  // namespace tarvo::core
