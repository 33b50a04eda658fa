#include "content/frontmatter/guidance.hpp"

#include <limits>

#include "base/text.hpp"

namespace tarvo::core {

namespace {

constexpr std::string_view kPencilNote = "> \xE2\x9C\x8E";  // "> ✎" (U+270E)
constexpr std::string_view kDash = " \xE2\x80\x94 ";        // " — " (U+2014)
constexpr std::string_view kMiddleDot = " \xC2\xB7 ";       // " · " (U+00B7)

// Calls `visit` for each line: cut at LF, a CR before the LF removed, a last line without LF
// included, no empty line after a final LF.
template <typename Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
}

// YYYY-MM-DD with ASCII digits; the values themselves are not checked.
bool looks_like_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

std::optional<std::string> non_empty_trimmed(std::string_view s) {
  std::string_view t = trim_unicode_whitespace(s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::uint32_t count_guidance_markers(std::string_view text) {
  std::uint64_t count = 0;
  for_each_line(text, [&](std::string_view line) {
    if (trim_unicode_whitespace_start(line).starts_with(kPencilNote)) ++count;
  });
  for (std::size_t pos = text.find("{{"); pos != std::string_view::npos; pos = text.find("{{", pos + 2)) ++count;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(count > kMax ? kMax : count);
}

void parse_action_items(std::string_view body, std::string_view doc_id, const std::optional<std::string>& doc_title,
                        bool draft, std::vector<ActionItem>& items) {
  for_each_line(body, [&](std::string_view raw) {
    std::string_view line = trim_unicode_whitespace_end(raw);
    if (line.size() < 8) return;
    bool done;
    if (line.starts_with("- [ ] **")) done = false;
    else if (line.starts_with("- [x] **") || line.starts_with("- [X] **")) done = true;
    else return;
    std::string_view rest = line.substr(8);
    std::size_t close = rest.find("**");
    if (close == std::string_view::npos || close == 0) return;

    ActionItem item{std::string(doc_id), doc_title, std::string(rest.substr(0, close)), std::nullopt, std::nullopt,
                    done, draft};
    std::string_view tail = rest.substr(close + 2);
    if (tail.size() >= 5 && tail.starts_with(kDash)) {
      std::string_view facts = tail.substr(kDash.size());
      if (std::size_t dot = facts.find(kMiddleDot); dot != std::string_view::npos) {
        item.owner = non_empty_trimmed(facts.substr(0, dot));
        item.due = non_empty_trimmed(facts.substr(dot + kMiddleDot.size()));
      } else if (auto whole = non_empty_trimmed(facts)) {
        (looks_like_date(*whole) ? item.due : item.owner) = std::move(whole);
      }
    }
    items.push_back(std::move(item));
  });
}

OrderedJson action_item_to_json(const ActionItem& item) {
  auto optional = [](const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); };
  OrderedJson json = OrderedJson::object();
  json["doc_id"] = item.doc_id;
  json["doc_title"] = optional(item.doc_title);
  json["text"] = item.text;
  json["owner"] = optional(item.owner);
  json["due"] = optional(item.due);
  json["done"] = item.done;
  json["draft"] = item.draft;
  return json;
}

}  // namespace tarvo::core
