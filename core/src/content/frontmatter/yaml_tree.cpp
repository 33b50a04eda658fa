#include "content/frontmatter/yaml_tree.hpp"

#include <memory>
#include <unordered_map>
#include <utility>

#include <fmt/core.h>
#include <yaml.h>

#include "content/frontmatter/yaml_checks.hpp"
#include "content/frontmatter/yaml_simple.hpp"

namespace tarvo::core {

// ---- the tree builder ------------------------------------------------------------------------

namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

bool is_core_type(std::string_view type) {
  return type == "str" || type == "null" || type == "bool" || type == "int" || type == "float" || type == "seq" ||
         type == "map";
}

struct ParserDeleter {
  void operator()(yaml_parser_t* p) const {
    yaml_parser_delete(p);
    delete p;
  }
};
struct EventGuard {
  yaml_event_t event{};
  ~EventGuard() { yaml_event_delete(&event); }
};

std::string_view as_view(const yaml_char_t* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

std::unexpected<Error> invalid(std::string detail) { return fail(CoreErrorCode::frontmatter_invalid, std::move(detail)); }

std::string where(const yaml_mark_t& mark) { return fmt::format("line {}, column {}", mark.line + 1, mark.column + 1); }

// An open list or mapping.
struct Frame {
  YamlValue value;
  std::string tag;     // a tag to wrap the value in when it closes; empty for none
  std::string anchor;  // the anchor to record when it closes; empty for none
  std::size_t nodes = 1;  // nodes in this subtree so far, aliases expanded
  bool has_key = false;
  YamlValue key;
  std::unordered_multimap<std::size_t, std::size_t> key_index;  // key hash to entry index
};

struct Anchored {
  YamlValue value;
  std::size_t nodes = 0;
};

class TreeBuilder {
 public:
  explicit TreeBuilder(const YamlLimits& limits) : limits_(limits) {}

  Result<void> on_event(const yaml_event_t& ev) {
    switch (ev.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_STREAM_END_EVENT:
      case YAML_NO_EVENT:
        return {};
      case YAML_DOCUMENT_START_EVENT:
        if (documents_++ > 0) return invalid(fmt::format("a second document begins at {}", where(ev.start_mark)));
        return {};
      case YAML_DOCUMENT_END_EVENT:
        return {};
      case YAML_ALIAS_EVENT: return on_alias(ev);
      case YAML_SCALAR_EVENT: return on_scalar(ev);
      case YAML_SEQUENCE_START_EVENT:
        return open(YamlValue::list(), as_view(ev.data.sequence_start.tag), "tag:yaml.org,2002:seq",
                    as_view(ev.data.sequence_start.anchor), ev.start_mark);
      case YAML_MAPPING_START_EVENT:
        return open(YamlValue::mapping(), as_view(ev.data.mapping_start.tag), "tag:yaml.org,2002:map",
                    as_view(ev.data.mapping_start.anchor), ev.start_mark);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: return close();
    }
    return {};
  }

  Result<YamlValue> finish() {
    if (documents_ == 0 || !root_) return invalid("the text holds no YAML document");
    return std::move(*root_);
  }

 private:
  Result<void> on_alias(const yaml_event_t& ev) {
    auto it = anchors_.find(std::string(as_view(ev.data.alias.anchor)));
    if (it == anchors_.end())
      return invalid(fmt::format("unknown alias *{} at {}", as_view(ev.data.alias.anchor), where(ev.start_mark)));
    alias_nodes_ += it->second.nodes;
    if (alias_nodes_ > limits_.max_alias_nodes)
      return invalid(fmt::format("aliases expand to more than {} nodes", limits_.max_alias_nodes));
    return add(YamlValue(it->second.value), it->second.nodes, ev.start_mark);
  }

  Result<void> on_scalar(const yaml_event_t& ev) {
    const auto& s = ev.data.scalar;
    std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
    std::string_view tag = as_view(s.tag);
    YamlValue value = TRY(scalar_value(text, tag, s.style == YAML_PLAIN_SCALAR_STYLE, ev.start_mark));
    std::string_view anchor = as_view(s.anchor);
    if (!anchor.empty()) anchors_[std::string(anchor)] = Anchored{value, 1};
    return add(std::move(value), 1, ev.start_mark);
  }

  static Result<YamlValue> scalar_value(std::string_view text, std::string_view tag, bool plain,
                                        const yaml_mark_t& mark) {
    if (tag.empty()) return plain ? resolve_plain_scalar(text) : YamlValue::text(std::string(text));
    if (tag == "!") return YamlValue::text(std::string(text));
    if (!tag.starts_with(kCoreTagPrefix)) {
      YamlValue inner = plain ? resolve_plain_scalar(text) : YamlValue::text(std::string(text));
      return YamlValue::tagged(std::string(tag), std::move(inner));
    }
    std::string_view type = tag.substr(kCoreTagPrefix.size());
    if (type == "seq" || type == "map") return invalid(fmt::format("!!{} on a scalar at {}", type, where(mark)));
    if (!is_core_type(type)) {
      // Tags of the YAML 1.1 type repository (!!binary, !!timestamp, ...) are not core tags.
      YamlValue inner = plain ? resolve_plain_scalar(text) : YamlValue::text(std::string(text));
      return YamlValue::tagged(std::string(tag), std::move(inner));
    }
    auto value = detail::resolve_core_scalar(type, text);
    if (!value) return invalid(fmt::format("'{}' is no !!{} at {}", text, type, where(mark)));
    return std::move(*value);
  }

  Result<void> open(YamlValue value, std::string_view tag, std::string_view own_core_tag, std::string_view anchor,
                    const yaml_mark_t& mark) {
    if (stack_.size() >= limits_.max_depth)
      return invalid(fmt::format("nested deeper than {} levels at {}", limits_.max_depth, where(mark)));
    Frame frame;
    frame.value = std::move(value);
    if (!tag.empty() && tag != "!" && tag != own_core_tag) {
      if (tag.starts_with(kCoreTagPrefix) && is_core_type(tag.substr(kCoreTagPrefix.size())))
        return invalid(fmt::format("!!{} on a collection at {}", tag.substr(kCoreTagPrefix.size()), where(mark)));
      frame.tag = std::string(tag);
    }
    frame.anchor = std::string(anchor);
    stack_.push_back(std::move(frame));
    return {};
  }

  Result<void> close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    YamlValue value = std::move(frame.value);
    if (!frame.tag.empty()) value = YamlValue::tagged(std::move(frame.tag), std::move(value));
    if (!frame.anchor.empty()) anchors_[frame.anchor] = Anchored{value, frame.nodes};
    return add(std::move(value), frame.nodes, {});
  }

  // Places a finished node into the open collection, or makes it the document's root.
  Result<void> add(YamlValue value, std::size_t nodes, const yaml_mark_t& mark) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return {};
    }
    Frame& parent = stack_.back();
    parent.nodes += nodes;
    YamlValue& target = parent.value;
    if (target.is_list()) {
      target.items().push_back(std::move(value));
      return {};
    }
    if (!parent.has_key) {
      std::size_t h = detail::hash_yaml_value(value);
      auto [first, last] = parent.key_index.equal_range(h);
      const auto& entries = target.entries();
      for (auto it = first; it != last; ++it)
        if (entries[it->second].key == value)
          return invalid(fmt::format("the key '{}' is given twice (at {})", describe_key(value), where(mark)));
      parent.key_index.emplace(h, entries.size());
      parent.key = std::move(value);
      parent.has_key = true;
      return {};
    }
    target.entries().push_back(YamlEntry{std::move(parent.key), std::move(value)});
    parent.key = YamlValue{};
    parent.has_key = false;
    return {};
  }

  static std::string describe_key(const YamlValue& key) {
    const YamlValue& k = key.untagged();
    return k.is_text() ? k.as_text() : std::string("(a non-text key)");
  }

  const YamlLimits& limits_;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchored> anchors_;
  std::optional<YamlValue> root_;
  std::size_t alias_nodes_ = 0;
  int documents_ = 0;
};

// libyaml loses a last line of spaces that has no line break ("|\n  x\n   " reads as "x\n"
// instead of "x\n \n"); with the break added it reads the line as YAML means it.
std::string with_final_break_after_blank_line(std::string_view text) {
  std::size_t last = text.find_last_of("\r\n");
  std::string_view tail = last == std::string_view::npos ? text : text.substr(last + 1);
  if (tail.empty() || tail.find_first_not_of(" \t") != std::string_view::npos) return {};
  std::string fixed(text);
  fixed += '\n';
  return fixed;
}

// libyaml breaks lines at NEL, LS and PS as YAML 1.1 does; to YAML 1.2 they are ordinary
// characters. Rather than read such a text differently, it is refused (escaped forms \N, \L,
// \P inside double quotes are fine).
bool has_yaml11_line_break(std::string_view text) {
  return text.find("\xC2\x85") != std::string_view::npos || text.find("\xE2\x80\xA8") != std::string_view::npos ||
         text.find("\xE2\x80\xA9") != std::string_view::npos;
}

}  // namespace

Result<YamlValue> parse_yaml_document(std::string_view text, const YamlLimits& limits) {
  // A simple head is a mapping holding scalars and lists of scalars: two levels deep.
  if (limits.max_depth >= 2)
    if (auto simple = detail::read_simple_yaml_mapping(text)) return std::move(*simple);
  return detail::read_yaml_document_fully(text, limits);
}

Result<YamlValue> detail::read_yaml_document_fully(std::string_view text, const YamlLimits& limits) {
  if (has_yaml11_line_break(text)) return invalid("a NEL, LS or PS character outside an escape");
  std::string fixed = with_final_break_after_blank_line(text);
  if (!fixed.empty()) text = fixed;

  std::unique_ptr<yaml_parser_t, ParserDeleter> parser(new yaml_parser_t{});
  if (!yaml_parser_initialize(parser.get())) return invalid("the YAML reader could not start");
  // The head is UTF-8 by definition; never guess UTF-16 from its first bytes.
  yaml_parser_set_encoding(parser.get(), YAML_UTF8_ENCODING);
  yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size());

  TreeBuilder builder(limits);
  detail::YamlSyntaxChecks checks(text);
  for (;;) {
    EventGuard guard;
    if (!yaml_parser_parse(parser.get(), &guard.event)) {
      const yaml_parser_t& p = *parser;
      const yaml_mark_t& mark = p.problem ? p.problem_mark : p.context_mark;
      return invalid(fmt::format("{}{}{} at {}", p.context ? p.context : "", p.context ? ": " : "",
                                 p.problem ? p.problem : "syntax error", where(mark)));
    }
    TRY(checks.on_event(guard.event));
    TRY(builder.on_event(guard.event));
    if (guard.event.type == YAML_STREAM_END_EVENT) break;
  }
  return builder.finish();
}

}  // namespace tarvo::core
