#pragma once
// Markdown: one parse into a flat event stream, and the reader's HTML made from it.
//
// The dialect is CommonMark with exactly four extensions: tables, footnotes, strikethrough and
// task lists. The event stream is the one form every consumer walks (the HTML writer here,
// and the search text and the PDF body elsewhere), so a document is parsed once per use and
// the consumers agree on what the document says.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::core {

enum class MdEventKind : std::uint8_t {
  start,               // a block or inline element opens (`tag`)
  end,                 // the element of `tag` closes
  text,                // `text`, plain
  code,                // inline code; `text` is its content
  html_block,          // raw HTML block; `text` is the markup
  html_inline,         // raw inline HTML; `text` is the markup
  soft_break,
  hard_break,
  rule,                // thematic break
  footnote_reference,  // `number` is the footnote's number
  task_marker,         // the [ ] / [x] of a task-list item; `checked`
};

enum class MdTag : std::uint8_t {
  paragraph,            // omitted inside tight list items
  heading,              // `number` = level 1..6
  block_quote,
  code_block,           // `text` = info string (empty for an indented block); content follows as text
  list,                 // `ordered`, `number` = first number of an ordered list, `tight`
  item,
  table,
  table_head,           // the header row; cells follow directly
  table_row,            // a body row
  table_cell,           // `align`
  emphasis,
  strong,
  strikethrough,
  link,                 // `text` = destination, `title`
  image,                // `text` = destination, `title`; the alternative text's events follow
  footnote_definition,  // `number`
};

enum class MdAlign : std::uint8_t { none, left, center, right };

struct MdEvent {
  MdEventKind kind = MdEventKind::text;
  MdTag tag = MdTag::paragraph;  // start and end only
  std::string text{};
  std::string title{};
  int number = 0;
  bool ordered = false;
  bool tight = false;
  bool checked = false;
  MdAlign align = MdAlign::none;

  bool operator==(const MdEvent&) const = default;
};

// Parses Markdown into its event stream. Footnote definitions that are referenced come at
// the end in the order of their numbers (first reference first); unreferenced ones are
// dropped. Never fails; invalid UTF-8 is replaced by U+FFFD.
std::vector<MdEvent> parse_markdown_events(std::string_view markdown);

// The reader's HTML of a Markdown text: link and image targets with a scheme other than
// http, https or mailto are emptied, raw HTML is shown as text, and images are written as our
// own `img` elements (a lone image with a caption or width becomes a figure). Pure; never fails.
std::string markdown_to_html(std::string_view markdown);

// Writes an event stream (after the rewrite passes) as HTML.
void write_html(const std::vector<MdEvent>& events, std::string& out);

// True when a link or image target may stay a link target: no scheme, or http/https/mailto.
bool is_external_link(std::string_view target);

// The link-target and raw-HTML rules applied to one event.
MdEvent rewrite_link_event(MdEvent event);

// Appends `<img src="…" alt="…"[ title="…"][ style="width:N%"]>`.
void write_image_tag(std::string& out, std::string_view source, std::string_view alt,
                     std::optional<std::string_view> title, std::optional<int> width);

// Appends the text with & < > " replaced by their entities.
void escape_html(std::string& out, std::string_view text);

}  // namespace tarvo::core
