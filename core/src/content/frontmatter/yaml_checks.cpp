#include "content/frontmatter/yaml_checks.hpp"

#include <algorithm>
#include <string>

#include <fmt/core.h>

namespace tarvo::core::detail {

namespace {

bool is_break(char c) { return c == '\n' || c == '\r'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space_or_break(char c) { return is_blank(c) || is_break(c); }

std::unexpected<Error> refuse(std::string what, const yaml_mark_t& mark) {
  return fail(CoreErrorCode::frontmatter_invalid,
              fmt::format("{} at line {}, column {}", what, mark.line + 1, mark.column + 1));
}

std::unexpected<Error> refuse_at(std::string_view text, std::size_t byte, std::string what) {
  std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + byte, '\n'));
  return fail(CoreErrorCode::frontmatter_invalid, fmt::format("{} on line {}", what, line));
}

}  // namespace

YamlSyntaxChecks::YamlSyntaxChecks(std::string_view text) : text_(text) {
  // libyaml counts marks in characters; the checks look at bytes.
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return;
  char_to_byte_.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) char_to_byte_.push_back(i);
  char_to_byte_.push_back(text.size());
}

std::size_t YamlSyntaxChecks::byte_at(const yaml_mark_t& mark) const {
  if (char_to_byte_.empty()) return std::min(mark.index, text_.size());
  return char_to_byte_[std::min(mark.index, char_to_byte_.size() - 1)];
}

const YamlSyntaxChecks::Open* YamlSyntaxChecks::innermost_block() const {
  for (auto it = open_.rbegin(); it != open_.rend(); ++it)
    if (!it->flow) return &*it;
  return nullptr;
}

// Between two events there is only white space, indicators and comments.
Result<void> YamlSyntaxChecks::check_gap(std::size_t from, std::size_t to) const {
  const bool flow = in_flow();
  bool in_comment = false;
  for (std::size_t p = from; p < to; ++p) {
    char c = text_[p];
    if (in_comment) {
      if (is_break(c)) in_comment = false;
      continue;
    }
    if (c == '#') {
      if (p > 0 && !is_space_or_break(text_[p - 1]))
        return refuse_at(text_, p, "a comment must follow white space");
      in_comment = true;
    } else if (c == '?' && flow && p + 1 < text_.size() && !is_space_or_break(text_[p + 1])) {
      return refuse_at(text_, p, "'?' directly before text inside a flow collection");
    }
  }
  return {};
}

// Lines after the first in [from, to) that hold anything must be indented past the innermost
// block collection; a tab does not count as indentation.
Result<void> YamlSyntaxChecks::check_continuation_lines(std::size_t from, std::size_t to, bool skip_comment_lines) const {
  const Open* block = innermost_block();
  if (!block) return {};
  for (std::size_t p = from; p < to; ++p) {
    if (!is_break(text_[p])) continue;
    if (text_[p] == '\r' && p + 1 < text_.size() && text_[p + 1] == '\n') ++p;
    std::size_t line = p + 1;
    std::size_t q = line;
    while (q < text_.size() && text_[q] == ' ') ++q;
    std::size_t spaces = q - line;
    while (q < text_.size() && is_blank(text_[q])) ++q;
    if (q >= to || q >= text_.size() || is_break(text_[q])) continue;
    if (skip_comment_lines && text_[q] == '#') continue;
    if (spaces <= block->column) return refuse_at(text_, line, "a continuation line is not indented enough");
  }
  return {};
}

Result<void> YamlSyntaxChecks::check_properties(std::size_t from, std::size_t to, std::string_view anchor) const {
  std::size_t p = from;
  while (p < to) {
    char c = text_[p];
    if (c == '&') {
      std::size_t next = p + 1 + anchor.size();
      if (next < text_.size() && std::string_view(":?%@`").find(text_[next]) != std::string_view::npos)
        return refuse_at(text_, p, "an anchor name runs into other characters");
      p = next;
    } else if (c == '!') {
      while (p < to && !is_space_or_break(text_[p])) ++p;
    } else if (is_space_or_break(c)) {
      ++p;
    } else {
      break;
    }
  }
  return {};
}

Result<void> YamlSyntaxChecks::check_block_scalar(std::size_t from, std::size_t to) const {
  std::size_t p = from;
  while (p < to && (text_[p] == '!' || text_[p] == '&' || is_space_or_break(text_[p]))) {
    if (is_space_or_break(text_[p])) ++p;
    else
      while (p < to && !is_space_or_break(text_[p])) ++p;
  }
  if (p >= to || (text_[p] != '|' && text_[p] != '>')) return {};
  ++p;
  bool explicit_indent = false;
  while (p < text_.size() && (text_[p] == '+' || text_[p] == '-' || (text_[p] >= '0' && text_[p] <= '9'))) {
    explicit_indent = explicit_indent || (text_[p] != '+' && text_[p] != '-');
    ++p;
  }
  if (p < text_.size() && text_[p] == '#') return refuse_at(text_, p, "a comment must follow white space");
  if (explicit_indent) return {};

  // Leading blank lines may not be longer than the first line with content.
  while (p < text_.size() && !is_break(text_[p])) ++p;
  const Open* block = innermost_block();
  long parent = block ? static_cast<long>(block->column) : -1;
  std::size_t longest_blank = 0;
  while (p < text_.size()) {
    if (text_[p] == '\r' && p + 1 < text_.size() && text_[p + 1] == '\n') ++p;
    std::size_t line = ++p;
    while (p < text_.size() && text_[p] == ' ') ++p;
    std::size_t spaces = p - line;
    if (p < text_.size() && !is_break(text_[p])) {
      if (static_cast<long>(spaces) > parent && longest_blank > spaces)
        return refuse_at(text_, line, "a leading blank line of a block scalar is longer than its first line");
      return {};
    }
    longest_blank = std::max(longest_blank, spaces);
  }
  return {};
}

Result<void> YamlSyntaxChecks::check_directives(std::size_t from, std::size_t to) const {
  constexpr std::string_view kYaml = "%YAML";
  for (std::size_t line = from; line < to;) {
    std::size_t end = text_.find('\n', line);
    if (end == std::string_view::npos || end > to) end = to;
    if (text_.substr(line, kYaml.size()) == kYaml) {
      std::size_t p = line + kYaml.size();
      while (p < end && is_blank(text_[p])) ++p;
      while (p < end && (text_[p] == '.' || (text_[p] >= '0' && text_[p] <= '9'))) ++p;
      if (p < end && !is_space_or_break(text_[p])) return refuse_at(text_, p, "text directly after the YAML version");
    }
    line = end + 1;
  }
  return {};
}

Result<void> YamlSyntaxChecks::on_event(const yaml_event_t& ev) {
  std::size_t start = byte_at(ev.start_mark);
  std::size_t end = std::max(start, byte_at(ev.end_mark));
  if (ev.type == YAML_STREAM_END_EVENT) start = end = text_.size();
  if (start >= last_end_) TRY(check_gap(last_end_, start));

  switch (ev.type) {
    case YAML_DOCUMENT_START_EVENT: TRY(check_directives(start, end)); break;
    case YAML_ALIAS_EVENT:
      if (end < text_.size() && std::string_view(":?%@`").find(text_[end]) != std::string_view::npos)
        return refuse("an alias name runs into other characters", ev.start_mark);
      break;
    case YAML_SCALAR_EVENT: {
      const auto& s = ev.data.scalar;
      TRY(check_properties(start, end, s.anchor ? reinterpret_cast<const char*>(s.anchor) : ""));
      if (s.style == YAML_LITERAL_SCALAR_STYLE || s.style == YAML_FOLDED_SCALAR_STYLE) {
        TRY(check_block_scalar(start, end));
      } else {
        TRY(check_continuation_lines(start, end, false));
        if (s.style == YAML_PLAIN_SCALAR_STYLE && in_flow() && s.length == 1 && s.value[0] == '-')
          return refuse("a lone '-' inside a flow collection", ev.start_mark);
      }
      break;
    }
    case YAML_SEQUENCE_START_EVENT:
    case YAML_MAPPING_START_EVENT: {
      bool sequence = ev.type == YAML_SEQUENCE_START_EVENT;
      const yaml_char_t* anchor = sequence ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor;
      bool flow = sequence ? ev.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                           : ev.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
      TRY(check_properties(start, end, anchor ? reinterpret_cast<const char*>(anchor) : ""));
      // An entry "? key" of a flow sequence opens a mapping at the "?".
      if (flow && !sequence && end > start && text_[start] == '?' && end < text_.size() &&
          !is_space_or_break(text_[end]))
        return refuse("'?' directly before text inside a flow collection", ev.start_mark);
      // A block collection's end mark stands at its first key or "-" (an indentless
      // sequence's just after its "-").
      std::size_t column = ev.end_mark.column;
      if (!flow && sequence && (end >= text_.size() || text_[end] != '-') && column > 0) --column;
      open_.push_back(Open{flow, column, start});
      if (flow) ++flow_depth_;
      break;
    }
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_END_EVENT: {
      if (open_.empty()) break;
      Open closing = open_.back();
      open_.pop_back();
      if (closing.flow) --flow_depth_;
      if (closing.flow && !in_flow()) TRY(check_continuation_lines(closing.start, end, true));
      break;
    }
    default: break;
  }
  if (end > last_end_) last_end_ = end;
  return {};
}

}  // namespace tarvo::core::detail
