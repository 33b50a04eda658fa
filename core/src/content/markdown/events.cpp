// The cmark-gfm parse, flattened into our event stream.

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

#include "content/markdown/markdown.hpp"

namespace tarvo::core {
namespace {

struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterFree {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

constexpr const char* kExtensions[] = {"table", "strikethrough", "tasklist"};
constexpr int kParseOptions = CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8;

// cmark-gfm keeps one process-wide table of special characters, which it switches on for the
// attached extensions and off again inside every cmark_parser_finish. Parses on two threads at
// once would lose each other's strikethrough and tables, so every parse holds this lock.
std::mutex& parse_lock() {
  static std::mutex lock;
  return lock;
}

std::unique_ptr<cmark_node, NodeFree> parse_tree(std::string_view markdown) {
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  std::lock_guard lock(parse_lock());
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(kParseOptions));
  for (const char* name : kExtensions) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), extension);
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  return std::unique_ptr<cmark_node, NodeFree>(cmark_parser_finish(parser.get()));
}

std::string text_of(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

bool type_is(cmark_node* node, const char* name) {
  const char* type = cmark_node_get_type_string(node);
  return type != nullptr && std::strcmp(type, name) == 0;
}

bool is_tight_paragraph(cmark_node* paragraph) {
  cmark_node* item = cmark_node_parent(paragraph);
  if (item == nullptr || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
  cmark_node* list = cmark_node_parent(item);
  return list != nullptr && cmark_node_get_type(list) == CMARK_NODE_LIST && cmark_node_get_list_tight(list);
}

bool is_task_item(cmark_node* node) { return cmark_node_get_type(node) == CMARK_NODE_ITEM && type_is(node, "tasklist"); }

MdAlign align_of(char code) {
  switch (code) {
    case 'l': return MdAlign::left;
    case 'c': return MdAlign::center;
    case 'r': return MdAlign::right;
    default: return MdAlign::none;
  }
}

class EventBuilder {
 public:
  explicit EventBuilder(std::vector<MdEvent>& out) : out_(out) {}

  void enter(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_DOCUMENT: return;
      case CMARK_NODE_TEXT: return leaf(MdEventKind::text, cmark_node_get_literal(node));
      case CMARK_NODE_CODE: return leaf(MdEventKind::code, cmark_node_get_literal(node));
      case CMARK_NODE_HTML_BLOCK: return leaf(MdEventKind::html_block, cmark_node_get_literal(node));
      case CMARK_NODE_HTML_INLINE: return leaf(MdEventKind::html_inline, cmark_node_get_literal(node));
      case CMARK_NODE_SOFTBREAK: return leaf(MdEventKind::soft_break, nullptr);
      case CMARK_NODE_LINEBREAK: return leaf(MdEventKind::hard_break, nullptr);
      case CMARK_NODE_THEMATIC_BREAK: return leaf(MdEventKind::rule, nullptr);
      case CMARK_NODE_FOOTNOTE_REFERENCE: return footnote_reference(node);
      case CMARK_NODE_CODE_BLOCK: return code_block(node);
      case CMARK_NODE_PARAGRAPH: return paragraph(node);
      default: break;
    }
    MdEvent start{.kind = MdEventKind::start};
    if (!fill_container(node, start)) return;
    out_.push_back(std::move(start));
    if (is_task_item(node)) {
      cmark_node* first = cmark_node_first_child(node);
      if (first == nullptr || cmark_node_get_type(first) != CMARK_NODE_PARAGRAPH) task_marker(node);
    }
  }

  void exit(cmark_node* node) {
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_DOCUMENT) return;
    if (type == CMARK_NODE_PARAGRAPH && is_tight_paragraph(node)) return;
    MdEvent start;
    if (!fill_container(node, start)) return;
    out_.push_back(MdEvent{.kind = MdEventKind::end, .tag = start.tag});
  }

 private:
  void leaf(MdEventKind kind, const char* text) { out_.push_back(MdEvent{.kind = kind, .text = text_of(text)}); }

  void footnote_reference(cmark_node* node) {
    // cmark-gfm replaces the reference's literal by the footnote's number.
    const std::string literal = text_of(cmark_node_get_literal(node));
    int number = 0;
    std::from_chars(literal.data(), literal.data() + literal.size(), number);
    out_.push_back(MdEvent{.kind = MdEventKind::footnote_reference, .text = literal, .number = number});
  }

  void code_block(cmark_node* node) {
    out_.push_back(MdEvent{.kind = MdEventKind::start, .tag = MdTag::code_block,
                           .text = text_of(cmark_node_get_fence_info(node))});
    out_.push_back(MdEvent{.kind = MdEventKind::text, .text = text_of(cmark_node_get_literal(node))});
    out_.push_back(MdEvent{.kind = MdEventKind::end, .tag = MdTag::code_block});
  }

  void paragraph(cmark_node* node) {
    if (!is_tight_paragraph(node)) out_.push_back(MdEvent{.kind = MdEventKind::start, .tag = MdTag::paragraph});
    cmark_node* parent = cmark_node_parent(node);
    if (parent != nullptr && is_task_item(parent) && cmark_node_previous(node) == nullptr) task_marker(parent);
  }

  void task_marker(cmark_node* item) {
    out_.push_back(MdEvent{.kind = MdEventKind::task_marker,
                           .checked = cmark_gfm_extensions_get_tasklist_item_checked(item)});
  }

  // The tag and attributes of a container node; false for a node we do not know.
  bool fill_container(cmark_node* node, MdEvent& event) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_BLOCK_QUOTE: event.tag = MdTag::block_quote; return true;
      case CMARK_NODE_LIST:
        event.tag = MdTag::list;
        event.ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        event.number = event.ordered ? cmark_node_get_list_start(node) : 0;
        event.tight = cmark_node_get_list_tight(node) != 0;
        return true;
      case CMARK_NODE_ITEM: event.tag = MdTag::item; return true;
      case CMARK_NODE_PARAGRAPH: event.tag = MdTag::paragraph; return true;
      case CMARK_NODE_HEADING:
        event.tag = MdTag::heading;
        event.number = cmark_node_get_heading_level(node);
        return true;
      case CMARK_NODE_EMPH: event.tag = MdTag::emphasis; return true;
      case CMARK_NODE_STRONG: event.tag = MdTag::strong; return true;
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE:
        event.tag = cmark_node_get_type(node) == CMARK_NODE_LINK ? MdTag::link : MdTag::image;
        if (event.kind == MdEventKind::start) {
          event.text = text_of(cmark_node_get_url(node));
          event.title = text_of(cmark_node_get_title(node));
        }
        return true;
      case CMARK_NODE_FOOTNOTE_DEFINITION:
        event.tag = MdTag::footnote_definition;
        if (event.kind == MdEventKind::start) event.number = ++footnote_definitions_;
        return true;
      default: return fill_extension(node, event);
    }
  }

  bool fill_extension(cmark_node* node, MdEvent& event) {
    if (type_is(node, "table")) {
      event.tag = MdTag::table;
      if (event.kind == MdEventKind::start) {
        alignments_ = cmark_gfm_extensions_get_table_alignments(node);
        columns_ = cmark_gfm_extensions_get_table_columns(node);
      }
      return true;
    }
    if (type_is(node, "table_header") || type_is(node, "table_row")) {
      event.tag = cmark_gfm_extensions_get_table_row_is_header(node) ? MdTag::table_head : MdTag::table_row;
      column_ = 0;
      return true;
    }
    if (type_is(node, "table_cell")) {
      event.tag = MdTag::table_cell;
      if (event.kind == MdEventKind::start) {
        if (alignments_ != nullptr && column_ < columns_) event.align = align_of(static_cast<char>(alignments_[column_]));
        ++column_;
      }
      return true;
    }
    if (type_is(node, "strikethrough")) {
      event.tag = MdTag::strikethrough;
      return true;
    }
    return false;
  }

  std::vector<MdEvent>& out_;
  int footnote_definitions_ = 0;
  const std::uint8_t* alignments_ = nullptr;
  std::uint16_t columns_ = 0;
  std::uint16_t column_ = 0;
};

}  // namespace

std::vector<MdEvent> parse_markdown_events(std::string_view markdown) {
  const auto document = parse_tree(markdown);
  std::vector<MdEvent> events;
  if (!document) return events;
  // About one event per four bytes of dense text (a table cell is three); reserving spares the
  // reallocations that moved every event of a large document several times.
  events.reserve(markdown.size() / 4 + 16);
  std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(document.get()));
  EventBuilder builder(events);
  cmark_event_type event;
  while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    if (event == CMARK_EVENT_ENTER)
      builder.enter(node);
    else
      builder.exit(node);
  }
  return events;
}

}  // namespace tarvo::core
