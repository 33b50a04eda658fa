#pragma once
// A quick reader for the heads the program writes itself: one block mapping of one-line
// entries whose values are plain scalars, double-quoted scalars without escapes, or flow lists
// of those. Such a head is most heads, and starting libyaml and checking its events costs many
// times more than the head's own bytes. The reader answers only where it is sure to read the
// text as libyaml and the YAML 1.2 checks would; for anything else it answers nothing, and the
// caller reads the text the full way. Internal to the YAML reader; exposed for its tests.

#include <optional>
#include <string_view>

#include "content/frontmatter/yaml_tree.hpp"

namespace tarvo::core::detail {

// The mapping of `text`, or none when the text is not of the simple kind (including any text
// the full reader refuses).
std::optional<YamlValue> read_simple_yaml_mapping(std::string_view text);

// The full reader alone: libyaml's events, the YAML 1.2 checks and the tree builder.
Result<YamlValue> read_yaml_document_fully(std::string_view text, const YamlLimits& limits);

}  // namespace tarvo::core::detail
