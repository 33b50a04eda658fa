// Markdown events to Typst markup.

#include "features/export/typst_body.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "base/text.hpp"
#include "content/document/assets.hpp"
#include "content/markdown/markdown.hpp"
#include "features/export/typst_text.hpp"

namespace tarvo::core {
namespace {

// The width in points that counts as 100%: image percentages are taken from it, and a diagram at
// least this wide is set to the full line.
constexpr double kFullWidth = 459.0;

// One open list. The depth of the stack of these gives the indentation of an item, and the marker
// is '+' for ordered and '-' for unordered lists.
struct OpenList {
  bool restart = false;
  int start = 1;
  char marker = '-';
};

// Cells are kept in one flat run, row after row, so the column of a cell is its index modulo the
// number of columns. `header_count` tells how many of the first cells belong to the head row.
struct OpenTable {
  std::vector<MdAlign> aligns;
  std::vector<std::string> cells;
  std::size_t header_count = 0;
};

// A code block between its start and end events. While one is held, text events are added to
// `code` unescaped, since the block is written later as a string literal.
struct PendingCode {
  std::string info;
  std::string code;
};

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

// Takes line feeds only; spaces and carriage returns at the end stay.
void strip_trailing_feeds(std::string& text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
}

// Leaves exactly one blank line at the end, however many feeds were there: "a\n" and "a\n\n\n"
// both become "a\n\n". An empty buffer stays empty, so the first block of an item, cell or quote
// gets no leading blank line.
void ensure_paragraph_break(std::string& buffer) {
  if (buffer.empty()) return;
  strip_trailing_feeds(buffer);
  buffer += "\n\n";
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so "é" counts as 1 and not as
// its 2 bytes. Used to compare column widths.
std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Accepts 2 to 8 capital ASCII letters, a dash, then one or more digits: "ABC-12" passes, while
// "A-1", "abc-12" and "AB-1-2" do not. The last fails because only the first dash splits, which
// leaves a dash among the digits.
bool is_document_reference(std::string_view destination) {
  auto dash = destination.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view prefix = destination.substr(0, dash);
  std::string_view digits = destination.substr(dash + 1);
  if (prefix.size() < 2 || prefix.size() > 8 || digits.empty()) return false;
  return std::all_of(prefix.begin(), prefix.end(), [](char c) { return c >= 'A' && c <= 'Z'; }) &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Turns events into markup with a stack of text buffers. A start event whose content must be
// wrapped, trimmed or measured pushes a buffer, and the matching end event pops it and writes the
// result into the buffer below. Starts and ends must therefore balance: an end that pops without
// its push would take the buffer of an outer element. The stacks for lists, tables, links and
// images follow the same nesting.
class TypstBodyWriter {
 public:
  // Keeps references to the diagrams and widths, so both must outlive the writer. `footnotes` may
  // be null; references then come out with empty text.
  TypstBodyWriter(const std::vector<std::string>& diagrams, const AssetWidths& widths,
                  const std::map<int, std::string>* footnotes)
      : diagrams_(diagrams), widths_(widths), footnotes_(footnotes) {}

  void feed(const MdEvent& event) {
    switch (event.kind) {
      case MdEventKind::start: start(event); break;
      case MdEventKind::end: end(event); break;
      case MdEventKind::text:
        // Inside a code block the text is kept as it came; anywhere else it is escaped so that
        // characters with a meaning in Typst print as themselves.
        if (code_) code_->code += event.text;
        else top() += escape_typst_markup(event.text);
        break;
      case MdEventKind::code: top() += fmt::format("#raw({})", typst_string_literal(event.text)); break;
      case MdEventKind::html_block:
      // HTML is not interpreted: its source is escaped and shows as plain text.
      case MdEventKind::html_inline: top() += escape_typst_markup(event.text); break;
      case MdEventKind::footnote_reference: {
        std::string_view text;
        // The stored text is already Typst markup, so it goes in without escaping. A number with
        // no definition gives an empty footnote.
        if (footnotes_ != nullptr) {
          if (auto it = footnotes_->find(event.number); it != footnotes_->end()) text = it->second;
        }
        top() += fmt::format("#footnote[{}]", text);
        break;
      }
      case MdEventKind::soft_break: top() += ' '; break;
      // A backslash followed by a space is Typst's forced line break; the space keeps the
      // backslash from escaping the next character.
      case MdEventKind::hard_break: top() += "\\ "; break;
      case MdEventKind::rule:
        ensure_paragraph_break(top());
        top() += "#v(2pt)#line(length: 100%, stroke: 0.5pt + rgb(\"d3d8df\"))#v(2pt)\n\n";
        break;
      case MdEventKind::task_marker: top() += event.checked ? "#todo(true) " : "#todo(false) "; break;
    }
  }

  // Callable only on an rvalue because it moves the results out; the writer is spent afterwards.
  // The bottom buffer holds the whole text once each pushed buffer has been popped.
  TypstBody finish() && {
    return TypstBody{.text = std::move(buffers_.front()), .files = std::move(files_), .heading_count = headings_};
  }

 private:
  std::string& top() { return buffers_.back(); }
  void push() { buffers_.emplace_back(); }
  std::string pop() {
    std::string text = std::move(buffers_.back());
    buffers_.pop_back();
    return text;
  }

  void start(const MdEvent& e) {
    switch (e.tag) {
      case MdTag::paragraph: ensure_paragraph_break(top()); break;
      case MdTag::heading:
        ++headings_;
        // The level is kept from the start event for `end` to use, limited to 1 to 6 because it
        // becomes the number of '=' signs.
        heading_levels_.push_back(std::clamp(e.number, 1, 6));
        push();
        break;
      case MdTag::block_quote:
        ensure_paragraph_break(top());
        push();
        break;
      // Nothing is written yet: the info string decides in `end_code` whether this becomes a
      // diagram or a code listing.
      case MdTag::code_block: code_ = PendingCode{e.text, {}}; break;
      case MdTag::list: start_list(e); break;
      case MdTag::item: push(); break;
      case MdTag::table_cell:
        // The first row's cells give the columns and their alignments.
        if (!tables_.empty() && tables_.back().header_count == 0 && !in_body_rows_) tables_.back().aligns.push_back(e.align);
        push();
        break;
      case MdTag::table:
        ensure_paragraph_break(top());
        tables_.push_back(OpenTable{});
        break;
      // These three open a Typst content bracket directly in the current buffer, and their shared
      // end case closes it, so they need no buffer of their own.
      case MdTag::emphasis: top() += "#emph["; break;
      case MdTag::strong: top() += "#strong["; break;
      case MdTag::strikethrough: top() += "#strike["; break;
      case MdTag::link:
        links_.push_back(e.text);
        push();
        break;
      case MdTag::image:
        images_.emplace_back(e.text, e.title);
        push();
        break;
      case MdTag::table_head:
      case MdTag::table_row:
      case MdTag::footnote_definition: break;
    }
  }

  void end(const MdEvent& e) {
    switch (e.tag) {
      case MdTag::paragraph: top() += "\n\n"; break;
      case MdTag::heading: {
        std::string text = pop();
        int level = 1;
        if (!heading_levels_.empty()) {
          level = heading_levels_.back();
          heading_levels_.pop_back();
        }
        // The heading text sits in its own buffer, so the break applies to what came before it.
        // Level 2 with text "Scope" gives "== Scope" followed by a blank line.
        ensure_paragraph_break(top());
        top() += std::string(static_cast<std::size_t>(level), '=') + " " + trimmed(text) + "\n\n";
        break;
      }
      case MdTag::block_quote: {
        std::string text = pop();
        top() += "#bq[" + trimmed(text) + "]\n\n";
        break;
      }
      case MdTag::code_block: end_code(); break;
      case MdTag::list: end_list(); break;
      case MdTag::item: end_item(); break;
      case MdTag::table_head:
        // The head row is finished here, so the cells gathered so far are exactly the header
        // cells. From now on cell starts no longer add columns.
        if (!tables_.empty()) tables_.back().header_count = tables_.back().cells.size();
        in_body_rows_ = true;
        break;
      case MdTag::table_cell: {
        std::string text = pop();
        if (!tables_.empty()) {
          tables_.back().cells.push_back(trimmed(text));
        }
        break;
      }
      case MdTag::table:
        end_table();
        in_body_rows_ = false;
        break;
      case MdTag::emphasis:
      case MdTag::strong:
      case MdTag::strikethrough: top() += ']'; break;
      case MdTag::link: end_link(); break;
      case MdTag::image: end_image(); break;
      case MdTag::table_row:
      case MdTag::footnote_definition: break;
    }
  }

  void start_list(const MdEvent& e) {
    // A nested list continues the text of its parent item, so it only needs to begin on a new
    // line; a blank line is used only for an outermost list.
    if (!lists_.empty()) {
      if (!top().empty() && top().back() != '\n') top() += '\n';
    } else {
      ensure_paragraph_break(top());
    }
    // An ordered list starting at 1 needs nothing, as that is Typst's default. One starting at 3
    // is opened with "#[#set enum(start: 3)"; the bracket confines the setting to this list, and
    // `end_list` must close it.
    const bool restart = e.ordered && e.number != 1;
    if (restart && lists_.empty()) top() += fmt::format("#[#set enum(start: {})\n", e.number);
    lists_.push_back(OpenList{restart, e.number, e.ordered ? '+' : '-'});
  }

  // Rewrites the item's buffer with its marker and indentation. At depth 2 the text "one\n\ntwo"
  // becomes "  - one", "    #parbreak()" and "    two": each further line is indented two spaces
  // past the marker, which is what keeps it inside the item in Typst.
  void end_item() {
    std::string text = trimmed(pop());
    const char marker = lists_.empty() ? '-' : lists_.back().marker;
    const std::string indent(2 * (lists_.empty() ? 0 : lists_.size() - 1), ' ');
    std::string joined;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // A pair of feeds becomes an explicit paragraph break on a line of its own, so the item
      // holds no blank line. The extra step of `i` skips the second feed of the pair.
      if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == '\n') {
        joined += "\n#parbreak()\n";
        ++i;
      } else {
        joined += text[i];
      }
    }
    std::vector<std::string_view> lines;
    std::string_view rest = joined;
    while (!rest.empty()) {
      auto feed = rest.find('\n');
      std::string_view line = rest.substr(0, feed);
      if (line.ends_with('\r')) line.remove_suffix(1);
      lines.push_back(line);
      if (feed == std::string_view::npos) break;
      rest.remove_prefix(feed + 1);
    }
    std::string& out = top();
    // An empty item still gets its marker, so it is not lost and the numbering of an ordered list
    // stays right.
    if (lines.empty()) {
      out += indent + marker + " \n";
      return;
    }
    out += indent + marker + " " + std::string(lines.front()) + "\n";
    for (std::size_t i = 1; i < lines.size(); ++i) out += indent + "  " + std::string(lines[i]) + "\n";
  }

  void end_list() {
    if (lists_.empty()) return;
    const OpenList closed = lists_.back();
    lists_.pop_back();
    // Only the outermost list closes the bracket and adds the blank line, because only the
    // outermost one may have opened a bracket in `start_list`.
    if (!lists_.empty()) return;
    if (closed.restart) top() += "]\n";
    top() += '\n';
  }

  void end_table() {
    if (tables_.empty()) return;
    OpenTable table = std::move(tables_.back());
    tables_.pop_back();
    // At least one column, so the modulo below never divides by zero in a table without cells.
    const std::size_t columns = std::max<std::size_t>(table.aligns.size(), 1);
    std::vector<std::size_t> totals(columns, 0);
    for (std::size_t i = 0; i < table.cells.size(); ++i) totals[i % columns] += scalar_count(table.cells[i]);
    std::size_t widest = 0;
    for (std::size_t i = 0; i < columns; ++i) {
      // The column with the most text takes the remaining width and the others fit their content.
      // `>=` gives a tie to the later column: totals 3, 9, 9 yield "auto, auto, 1fr".
      if (totals[i] >= totals[widest]) widest = i;
    }
    std::string widths;
    std::string aligns;
    for (std::size_t i = 0; i < columns; ++i) {
      if (i > 0) {
        widths += ", ";
        aligns += ", ";
      }
      widths += i == widest ? "1fr" : "auto";
      const MdAlign align = i < table.aligns.size() ? table.aligns[i] : MdAlign::none;
      aligns += align == MdAlign::center ? "center" : align == MdAlign::right ? "right" : "left";
    }
    std::string out = "#[#set text(size: 9pt)\n#table(\n";
    // The comma before each closing parenthesis matters for a single column: in Typst `(1fr,)` is
    // an array, while `(1fr)` is just the value.
    out += fmt::format("  columns: ({},),\n  align: ({},),\n", widths, aligns);
    out += "  stroke: 0.45pt + rgb(\"d3d8df\"),\n  inset: 5.5pt,\n";
    out += "  fill: (_, y) => if y == 0 { rgb(\"f4f5f7\") } else { none },\n";
    const std::size_t header = std::min(table.header_count, table.cells.size());
    out += "  table.header(";
    for (std::size_t i = 0; i < header; ++i) out += "[" + table.cells[i] + "], ";
    out += "),\n";
    for (std::size_t i = header; i < table.cells.size(); ++i) out += "  [" + table.cells[i] + "],\n";
    out += ")\n]\n\n";
    top() += out;
  }

  void end_link() {
    std::string text = pop();
    std::string destination;
    if (!links_.empty()) {
      destination = std::move(links_.back());
      links_.pop_back();
    }
    // A document reference has no address to open in the PDF, so its identifier is printed after
    // the text: "the plan (ABC-12)".
    if (is_document_reference(destination)) {
      top() += text + " (" + escape_typst_markup(destination) + ")";
      return;
    }
    // Without a colon `find` gives npos and the whole destination is taken as the scheme, so
    // "notes.md" matches none of the three. Lowering the case lets "HTTPS:" through. Other
    // destinations keep their text and lose the link.
    const std::string scheme = lower_ascii(std::string_view(destination).substr(0, destination.find(':')));
    if ((scheme == "http" || scheme == "https" || scheme == "mailto") && is_external_link(destination)) {
      top() += fmt::format("#link({})[{}]", typst_string_literal(destination), text);
      return;
    }
    top() += text;
  }

  void end_image() {
    std::string alt = pop();
    std::string destination;
    std::string title;
    if (!images_.empty()) {
      std::tie(destination, title) = std::move(images_.back());
      images_.pop_back();
    }
    // The width table is keyed by the path without its fragment, while `asset_width_class` below
    // is given the whole destination.
    const std::string path = destination.substr(0, destination.find('#'));
    auto recorded = widths_.find(path);
    // An image without a recorded width is not placed, since its file would not be in the project;
    // its alternative text stands in, or nothing if that is blank.
    if (recorded == widths_.end()) {
      std::string text = trimmed(alt);
      if (!text.empty()) top() += "#emph[" + text + "]";
      return;
    }
    double width = recorded->second;
    // A percentage can only shrink the image. 50% allows 229.5pt: a 300pt image is reduced to
    // that, and a 120pt image stays at 120pt.
    if (auto percent = asset_width_class(destination)) width = std::min(*percent * kFullWidth / 100.0, width);
    const std::string image = fmt::format("image({}, width: {:.1f}pt)", typst_string_literal("/" + path), width);
    // The title is plain text from the event and has to be escaped here, unlike the alternative
    // text, which passed through `feed` already.
    if (!title.empty()) top() += fmt::format("#figure({}, caption: [{}])\n\n", image, escape_typst_markup(title));
    else top() += fmt::format("#align(center, {})\n\n", image);
  }

  void end_code() {
    if (!code_) return;
    PendingCode code = std::move(*code_);
    code_.reset();
    ensure_paragraph_break(top());
    if (code.info == "mermaid") {
      write_diagram(std::move(code.code));
      return;
    }
    strip_trailing_feeds(code.code);
    // The info string goes between quotes unescaped, so only ASCII letters and digits are let
    // through. "js" sets the language; "c++" or an empty string leaves it out.
    const bool named = !code.info.empty() && std::all_of(code.info.begin(), code.info.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    const std::string lang = named ? fmt::format("lang: \"{}\", ", code.info) : std::string();
    top() += fmt::format("#raw(block: true, {}{})\n\n", lang, typst_string_literal(code.code));
  }

  // The N-th mermaid block takes the N-th rendering; without one its source stands as code.
  void write_diagram(std::string code) {
    // Counted even when no rendering exists, so a missing one does not shift the pairing of the
    // blocks after it.
    const std::size_t index = diagram_count_++;
    if (index < diagrams_.size() && !diagrams_[index].empty()) {
      const std::string& svg = diagrams_[index];
      std::string name = fmt::format("diagram-{}.svg", index);
      std::string width = "92%";
      // A view box 800 wide is 600pt and is set to "100%"; one 400 wide is 300pt and keeps
      // "300.0pt". Without a usable view box the 92% stands.
      if (auto points = svg_viewbox_width(svg)) width = *points >= kFullWidth ? "100%" : fmt::format("{:.1f}pt", *points);
      top() += fmt::format("#align(center, image({}, width: {}))\n\n", typst_string_literal("/" + name), width);
      // The name is moved only after the markup above has used it. The markup addresses the file
      // from the project root with a leading slash; the stored path has none.
      files_.push_back(ExportFile{std::move(name), svg});
      return;
    }
    strip_trailing_feeds(code);
    top() += fmt::format("#raw(block: true, {})\n\n", typst_string_literal(code));
  }

  const std::vector<std::string>& diagrams_;
  const AssetWidths& widths_;
  const std::map<int, std::string>* footnotes_;
  std::vector<std::string> buffers_{std::string()};
  std::vector<OpenList> lists_;
  std::vector<OpenTable> tables_;
  std::vector<std::string> links_;
  std::vector<std::pair<std::string, std::string>> images_;
  std::optional<PendingCode> code_;
  std::vector<ExportFile> files_;
  std::size_t diagram_count_ = 0;
  std::size_t headings_ = 0;
  std::vector<int> heading_levels_;
  bool in_body_rows_ = false;  // past the head row of the innermost table
};

// The index just past the end of the footnote definition starting at `start`.
std::size_t definition_end(const std::vector<MdEvent>& events, std::size_t start) {
  int depth = 0;
  for (std::size_t i = start; i < events.size(); ++i) {
    const MdEvent& e = events[i];
    if (e.tag != MdTag::footnote_definition) continue;
    if (e.kind == MdEventKind::start) ++depth;
    if (e.kind == MdEventKind::end && --depth == 0) return i + 1;
  }
  return events.size();
}

bool starts_definition(const MdEvent& e) {
  return e.kind == MdEventKind::start && e.tag == MdTag::footnote_definition;
}

}  // namespace

// Reads the first `viewBox="` in the text: "0 0 400 300" gives 400 × 0.75 = 300. Numbers separated
// only by commas form a single piece and give none.
std::optional<double> svg_viewbox_width(std::string_view svg) {
  constexpr std::string_view kKey = "viewBox=\"";
  auto at = svg.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view box = svg.substr(at + kKey.size());
  box = box.substr(0, box.find('"'));
  std::vector<std::string_view> pieces;
  while (true) {
    box = trim_unicode_whitespace_start(box);
    if (box.empty()) break;
    std::size_t end = 0;
    // A piece runs to the next white space (ASCII here; other spaces do not occur in numbers).
    while (end < box.size() && box[end] != ' ' && box[end] != '\t' && box[end] != '\n' && box[end] != '\r' &&
           box[end] != '\f' && box[end] != '\v') {
      ++end;
    }
    pieces.push_back(box.substr(0, end));
    box.remove_prefix(end);
  }
  if (pieces.size() < 3) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(pieces[2].data(), pieces[2].data() + pieces[2].size(), value);
  // The whole piece must be a number, so "400px" is refused.
  if (error != std::errc{} || end != pieces[2].data() + pieces[2].size()) return std::nullopt;
  const double points = value * 0.75;
  // Written as a negation so that NaN, for which each comparison is false, is refused along with
  // zero and negative widths.
  if (!(points > 0)) return std::nullopt;
  return points;
}

void push_typst_file(std::vector<ExportFile>& files, ExportFile file) { files.push_back(std::move(file)); }

// Two passes over the events, because a reference may come before its definition: the first
// renders the definitions by number, the second writes the body without them and puts each text at
// its reference.
TypstBody convert_body_to_typst(std::string_view body, const std::vector<std::string>& diagrams,
                                const AssetWidths& asset_widths) {
  const std::vector<MdEvent> events = parse_markdown_events(body);
  std::map<int, std::string> footnotes;
  for (std::size_t i = 0; i < events.size();) {
    if (!starts_definition(events[i])) {
      ++i;
      continue;
    }
    const std::size_t end = definition_end(events, i);
    // Each definition gets a fresh writer without a footnote map, as the map is still being
    // filled.
    TypstBodyWriter writer(diagrams, asset_widths, nullptr);
    // Feeds only what lies between the definition's start and end events; `end` is one past the
    // end event.
    for (std::size_t j = i + 1; j + 1 < end; ++j) writer.feed(events[j]);
    footnotes[events[i].number] = trimmed(std::move(writer).finish().text);
    i = end;
  }
  TypstBodyWriter writer(diagrams, asset_widths, &footnotes);
  for (std::size_t i = 0; i < events.size();) {
    if (starts_definition(events[i])) {
      i = definition_end(events, i);
      continue;
    }
    writer.feed(events[i++]);
  }
  return std::move(writer).finish();
}

}  // namespace tarvo::core
