/*
 * Cuts an answer that is longer than one part into slices and gives them out on request. The table
 * of starts made in hand_over is what take later cuts by, and both share one short queue of kept
 * answers.
 */
#include "shell/answer_parts.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tarvo::app::shell {

std::string AnswerParts::hand_over(std::string text) {
  if (text.size() <= part_bytes_) return text;
  Kept kept{.id = next_id_++, .text = std::move(text), .starts = {0}};
  const std::string& all = kept.text;
  // With parts of 4 bytes, "abcéde" (7 bytes) has a continuation byte at 4, so the cut moves to 5
  // and the starts become 0, 5, 7.
  for (std::size_t at = part_bytes_; at < all.size(); at += part_bytes_) {
    // A part begins on the first byte of a UTF-8 sequence, never on a continuation byte.
    while (at < all.size() && (static_cast<unsigned char>(all[at]) & 0xC0) == 0x80) ++at;
    if (at < all.size() && at > kept.starts.back()) kept.starts.push_back(at);
  }
  kept.starts.push_back(all.size());
  const std::string envelope = nlohmann::json{{"parts", {{"id", kept.id}, {"count", kept.starts.size() - 1}}}}.dump();
  kept_.push_back(std::move(kept));
  // The oldest answer goes first, and its id then finds nothing.
  if (kept_.size() > kMaxKept) kept_.pop_front();
  return envelope;
}

std::optional<std::string> AnswerParts::take(std::uint64_t id, std::size_t index) {
  const auto found = std::ranges::find(kept_, id, &Kept::id);
  if (found == kept_.end() || index + 1 >= found->starts.size()) return std::nullopt;
  std::string part = found->text.substr(found->starts[index], found->starts[index + 1] - found->starts[index]);
  // Asking for the last part drops the answer even if earlier parts were never taken, so parts
  // must be asked for in order.
  if (index + 2 == found->starts.size()) kept_.erase(found);
  return part;
}

std::optional<std::string> AnswerParts::take(std::string_view args) {
  // Parsing without exceptions turns malformed text into a discarded value, which is not an
  // object.
  const nlohmann::json parsed = nlohmann::json::parse(args, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto id = parsed.find("id");
  const auto index = parsed.find("index");
  if (id == parsed.end() || !id->is_number_unsigned() || index == parsed.end() || !index->is_number_unsigned())
    return std::nullopt;
  return take(id->get<std::uint64_t>(), index->get<std::size_t>());
}

}  // namespace tarvo::app::shell
