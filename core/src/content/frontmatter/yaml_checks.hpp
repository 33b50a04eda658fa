#pragma once
// Rules of YAML 1.2 that libyaml (a YAML 1.1 reader) lets pass, checked on its events and the
// raw text. Each rule refuses input that libyaml would otherwise accept or read differently:
//   - a comment must be separated by white space from what precedes it ("a"#x, [a]#x,
//     >#x, %YAML 1.2#x);
//   - continuation lines of a flow scalar or flow collection inside a block collection must be
//     indented past that collection (tabs are not indentation);
//   - the leading blank lines of a block scalar may not hold more spaces than its first line;
//   - in a flow collection "?" followed by a non-space, and a lone "-", are plain text to
//     YAML 1.2 but indicators to libyaml;
//   - an anchor or alias name directly followed by ":" (and the like) is one name to YAML 1.2
//     but cut short by libyaml.
// Internal to the YAML reader.

#include <cstddef>
#include <string_view>
#include <vector>

#include <yaml.h>

#include "base/error.hpp"

namespace tarvo::core::detail {

class YamlSyntaxChecks {
 public:
  explicit YamlSyntaxChecks(std::string_view text);

  // Events in the order the parser gives them.
  Result<void> on_event(const yaml_event_t& event);

 private:
  struct Open {
    bool flow;
    std::size_t column;  // block collections: their indentation
    std::size_t start;   // flow collections: byte offset of the opening bracket
  };

  std::size_t byte_at(const yaml_mark_t& mark) const;
  Result<void> check_gap(std::size_t from, std::size_t to) const;
  Result<void> check_continuation_lines(std::size_t from, std::size_t to, bool skip_comment_lines) const;
  Result<void> check_properties(std::size_t from, std::size_t to, std::string_view anchor) const;
  Result<void> check_block_scalar(std::size_t from, std::size_t to) const;
  Result<void> check_directives(std::size_t from, std::size_t to) const;
  const Open* innermost_block() const;
  bool in_flow() const { return flow_depth_ > 0; }

  std::string_view text_;
  std::vector<std::size_t> char_to_byte_;  // empty while the text is ASCII
  std::vector<Open> open_;
  std::size_t flow_depth_ = 0;  // open flow collections
  std::size_t last_end_ = 0;
};

}  // namespace tarvo::core::detail
