#pragma once
// Two line scanners over a document's Markdown: the guidance an author has not finished yet
// (pencil notes "> ✎" and "{{" placeholders), and the action items that record forms write as
// task-list lines ("- [ ] **action** — owner · YYYY-MM-DD"). Pure functions; never fail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace tarvo::core {

// Pencil-note lines (white space before "> ✎" allowed) plus every non-overlapping "{{";
// capped at the largest 32-bit value.
std::uint32_t count_guidance_markers(std::string_view text);

struct ActionItem {
  std::string doc_id;
  std::optional<std::string> doc_title;
  std::string text;  // between the bold markers, exactly as written; never empty
  std::optional<std::string> owner;
  std::optional<std::string> due;
  bool done = false;
  bool draft = false;

  bool operator==(const ActionItem&) const = default;
};

// Appends one item per action line of `body`, in line order, after what `items` holds.
void parse_action_items(std::string_view body, std::string_view doc_id, const std::optional<std::string>& doc_title,
                        bool draft, std::vector<ActionItem>& items);

// The JSON object of an item: its seven keys in field order, null for an absent value.
OrderedJson action_item_to_json(const ActionItem& item);

}  // namespace tarvo::core
