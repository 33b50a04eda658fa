// The reader's HTML: the link and raw-HTML rules, our image and figure forms, and the writer.

#include <fmt/format.h>

#include "content/document/assets.hpp"
#include "content/markdown/markdown.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace {

// Characters that stay as they are in an href; '&' and '\'' become entities, the rest is
// percent-encoded.
bool is_href_safe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '(': case ')': case '*': case '+': case ',':
    case '-': case '.': case '/': case ':': case ';': case '=': case '?': case '@': case '[':
    case ']': case '_': case '~':
      return true;
    default:
      return false;
  }
}

void escape_href(std::string& out, std::string_view href) {
  for (unsigned char c : href) {
    if (is_href_safe(c))
      out.push_back(static_cast<char>(c));
    else if (c == '&')
      out += "&amp;";
    else if (c == '\'')
      out += "&#x27;";
    else
      fmt::format_to(std::back_inserter(out), "%{:02X}", c);
  }
}

bool is_start(const MdEvent& event, MdTag tag) { return event.kind == MdEventKind::start && event.tag == tag; }
bool is_end(const MdEvent& event, MdTag tag) { return event.kind == MdEventKind::end && event.tag == tag; }

struct ImageParts {
  std::string alt;
  std::size_t next = 0;  // index of the first event after the image's end
};

// The alternative text of the image starting at `start`, up to the first image end, which
// for an image nested in the text is the inner one's (the rest of the outer text then stays in
// the stream): text and inline code give their text, a line break one space, everything else
// (a nested image's start too) nothing.
ImageParts collect_alt_text(const std::vector<MdEvent>& events, std::size_t start) {
  ImageParts parts;
  std::size_t i = start + 1;
  for (; i < events.size(); ++i) {
    const MdEvent& event = events[i];
    if (is_end(event, MdTag::image)) break;
    if (event.kind == MdEventKind::text || event.kind == MdEventKind::code) {
      parts.alt += event.text;
    } else if (event.kind == MdEventKind::soft_break || event.kind == MdEventKind::hard_break) {
      parts.alt += ' ';
    }
  }
  parts.next = i < events.size() ? i + 1 : i;
  return parts;
}

// Replaces every image by our own raw HTML: a figure when the image is alone in its paragraph
// and has a caption or a width, an inline `img` otherwise.
std::vector<MdEvent> rewrite_images(const std::vector<MdEvent>& events) {
  std::vector<MdEvent> out;
  out.reserve(events.size());
  std::size_t i = 0;
  while (i < events.size()) {
    const MdEvent& event = events[i];
    if (!is_start(event, MdTag::image)) {
      out.push_back(event);
      ++i;
      continue;
    }
    ImageParts parts = collect_alt_text(events, i);
    const std::string_view target = event.text;
    const std::string_view source = target.substr(0, target.find('#'));
    const std::optional<int> width = asset_width_class(target);
    const std::optional<std::string_view> title =
        event.title.empty() ? std::nullopt : std::optional<std::string_view>(event.title);

    const bool alone = !out.empty() && is_start(out.back(), MdTag::paragraph) && parts.next < events.size() &&
                       is_end(events[parts.next], MdTag::paragraph);
    std::string html;
    if (alone && (width || title)) {
      out.pop_back();
      html = "<figure>";
      write_image_tag(html, source, parts.alt, std::nullopt, width);
      if (title) {
        html += "<figcaption>";
        escape_html(html, *title);
        html += "</figcaption>";
      }
      html += "</figure>";
      out.push_back(MdEvent{.kind = MdEventKind::html_block, .text = std::move(html)});
      i = parts.next + 1;
    } else {
      write_image_tag(html, source, parts.alt, title, width);
      out.push_back(MdEvent{.kind = MdEventKind::html_inline, .text = std::move(html)});
      i = parts.next;
    }
  }
  return out;
}

class HtmlWriter {
 public:
  explicit HtmlWriter(std::string& out) : out_(out) {}

  void write(const MdEvent& event) {
    switch (event.kind) {
      case MdEventKind::start: return start(event);
      case MdEventKind::end: return end(event);
      case MdEventKind::text: return escape_html(out_, event.text);
      case MdEventKind::code:
        out_ += "<code>";
        escape_html(out_, event.text);
        out_ += "</code>";
        return;
      case MdEventKind::html_block: cr(); out_ += event.text; return;
      case MdEventKind::html_inline: out_ += event.text; return;
      case MdEventKind::soft_break: out_ += '\n'; return;
      case MdEventKind::hard_break: out_ += "<br />\n"; return;
      case MdEventKind::rule: cr(); out_ += "<hr />\n"; return;
      case MdEventKind::footnote_reference:
        fmt::format_to(std::back_inserter(out_),
                       "<sup class=\"footnote-reference\"><a href=\"#fn-{0}\">{0}</a></sup>", event.number);
        return;
      case MdEventKind::task_marker:
        out_ += event.checked ? "<input disabled=\"\" type=\"checkbox\" checked=\"\"/>\n"
                              : "<input disabled=\"\" type=\"checkbox\"/>\n";
        return;
    }
  }

 private:
  // Block elements begin on a line of their own.
  void cr() {
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
  }

  void start(const MdEvent& event) {
    switch (event.tag) {
      case MdTag::paragraph: cr(); out_ += "<p>"; return;
      case MdTag::heading:
        cr();
        heading_level_ = event.number;
        fmt::format_to(std::back_inserter(out_), "<h{}>", heading_level_);
        return;
      case MdTag::block_quote: cr(); out_ += "<blockquote>\n"; return;
      case MdTag::code_block: {
        cr();
        out_ += "<pre><code";
        const std::string_view info = event.text;
        const std::string_view language = info.substr(0, info.find_first_of(" \t"));
        if (!language.empty()) {
          out_ += " class=\"language-";
          escape_html(out_, language);
          out_ += '"';
        }
        out_ += '>';
        return;
      }
      case MdTag::list:
        cr();
        lists_.push_back(event.ordered);
        if (!event.ordered)
          out_ += "<ul>\n";
        else if (event.number != 1)
          fmt::format_to(std::back_inserter(out_), "<ol start=\"{}\">\n", event.number);
        else
          out_ += "<ol>\n";
        return;
      case MdTag::item: cr(); out_ += "<li>"; return;
      case MdTag::table: cr(); out_ += "<table>\n"; body_open_ = false; return;
      case MdTag::table_head: out_ += "<thead>\n<tr>\n"; in_head_ = true; return;
      case MdTag::table_row:
        if (!body_open_) out_ += "<tbody>\n";
        body_open_ = true;
        out_ += "<tr>\n";
        return;
      case MdTag::table_cell: {
        out_ += in_head_ ? "<th" : "<td";
        static constexpr const char* kAlign[] = {"", " style=\"text-align: left\"", " style=\"text-align: center\"",
                                                 " style=\"text-align: right\""};
        out_ += kAlign[static_cast<int>(event.align)];
        out_ += '>';
        return;
      }
      case MdTag::emphasis: out_ += "<em>"; return;
      case MdTag::strong: out_ += "<strong>"; return;
      case MdTag::strikethrough: out_ += "<del>"; return;
      case MdTag::link:
        out_ += "<a href=\"";
        escape_href(out_, event.text);
        out_ += '"';
        if (!event.title.empty()) {
          out_ += " title=\"";
          escape_html(out_, event.title);
          out_ += '"';
        }
        out_ += '>';
        return;
      case MdTag::image: return;  // images are raw HTML by now
      case MdTag::footnote_definition:
        cr();
        fmt::format_to(std::back_inserter(out_),
                       "<div class=\"footnote-definition\" id=\"fn-{0}\"><sup class=\"footnote-definition-label\">{0}</sup>\n",
                       event.number);
        return;
    }
  }

  void end(const MdEvent& event) {
    switch (event.tag) {
      case MdTag::paragraph: out_ += "</p>\n"; return;
      case MdTag::heading: fmt::format_to(std::back_inserter(out_), "</h{}>\n", heading_level_); return;
      case MdTag::block_quote: cr(); out_ += "</blockquote>\n"; return;
      case MdTag::code_block: out_ += "</code></pre>\n"; return;
      case MdTag::list: {
        cr();
        const bool ordered = !lists_.empty() && lists_.back();
        if (!lists_.empty()) lists_.pop_back();
        out_ += ordered ? "</ol>\n" : "</ul>\n";
        return;
      }
      case MdTag::item: out_ += "</li>\n"; return;
      case MdTag::table:
        if (body_open_) out_ += "</tbody>\n";
        out_ += "</table>\n";
        return;
      case MdTag::table_head: out_ += "</tr>\n</thead>\n"; in_head_ = false; return;
      case MdTag::table_row: out_ += "</tr>\n"; return;
      case MdTag::table_cell: out_ += in_head_ ? "</th>\n" : "</td>\n"; return;
      case MdTag::emphasis: out_ += "</em>"; return;
      case MdTag::strong: out_ += "</strong>"; return;
      case MdTag::strikethrough: out_ += "</del>"; return;
      case MdTag::link: out_ += "</a>"; return;
      case MdTag::image: return;
      case MdTag::footnote_definition: cr(); out_ += "</div>\n"; return;
    }
  }

  std::string& out_;
  std::vector<bool> lists_;
  bool body_open_ = false;
  bool in_head_ = false;
  int heading_level_ = 1;  // end events carry no level; headings do not nest
};

}  // namespace

void escape_html(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

void write_image_tag(std::string& out, std::string_view source, std::string_view alt,
                     std::optional<std::string_view> title, std::optional<int> width) {
  out += "<img src=\"";
  escape_html(out, source);
  out += "\" alt=\"";
  escape_html(out, alt);
  out += '"';
  if (title) {
    out += " title=\"";
    escape_html(out, *title);
    out += '"';
  }
  if (width) fmt::format_to(std::back_inserter(out), " style=\"width:{}%\"", *width);
  out += '>';
}

bool is_external_link(std::string_view target) {
  target = trim_unicode_whitespace(target);
  const std::size_t colon = target.find(':');
  if (colon == std::string_view::npos) return true;
  if (target.find_first_of("#/?") < colon) return true;
  const std::string scheme = to_lower_ascii(trim_unicode_whitespace(target.substr(0, colon)));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

MdEvent rewrite_link_event(MdEvent event) {
  if (event.kind == MdEventKind::start && (event.tag == MdTag::link || event.tag == MdTag::image)) {
    if (!is_external_link(event.text)) event.text.clear();
  } else if (event.kind == MdEventKind::html_block || event.kind == MdEventKind::html_inline) {
    event.kind = MdEventKind::text;
  }
  return event;
}

void write_html(const std::vector<MdEvent>& events, std::string& out) {
  HtmlWriter writer(out);
  for (const MdEvent& event : events) writer.write(event);
}

std::string markdown_to_html(std::string_view markdown) {
  std::vector<MdEvent> events = parse_markdown_events(markdown);
  bool has_image = false;
  for (MdEvent& event : events) {
    event = rewrite_link_event(std::move(event));
    has_image = has_image || is_start(event, MdTag::image);
  }
  std::string html;
  html.reserve(markdown.size() + markdown.size() / 2);
  // Most bodies hold no image: their stream is written as it is, not copied first (a large
  // table is hundreds of thousands of events). Not a conditional expression: that would copy
  // `events` into a temporary all the same.
  if (has_image)
    write_html(rewrite_images(events), html);
  else
    write_html(events, html);
  return html;
}

}  // namespace tarvo::core
