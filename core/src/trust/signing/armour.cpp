#include "trust/signing/armour.hpp"

#include <fmt/format.h>

#include "base/base64.hpp"

namespace tarvo::core::detail {

namespace {

std::string begin_line(std::string_view label) { return fmt::format("-----BEGIN {}-----", label); }
std::string end_line(std::string_view label) { return fmt::format("-----END {}-----", label); }

// The next line of `text` from `pos`, without its LF or CR LF; none at the end of the text.
// A line without a final LF is answered too, with `terminated` false.
struct Line {
  std::string_view text;
  bool terminated = false;
};

std::optional<Line> next_line(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  const std::size_t lf = text.find('\n', pos);
  Line line;
  if (lf == std::string_view::npos) {
    line.text = text.substr(pos);
    pos = text.size();
  } else {
    line.text = text.substr(pos, lf - pos);
    line.terminated = true;
    pos = lf + 1;
    if (!line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
  }
  return line;
}

}  // namespace

std::string armour(std::string_view label, std::string_view blob) {
  const SecretString body(base64_encode(blob));
  const std::string begin = begin_line(label);
  const std::string end = end_line(label);
  const std::size_t lines = (body.view().size() + kArmourLineWidth - 1) / kArmourLineWidth;

  std::string out;
  out.reserve(begin.size() + 1 + body.view().size() + lines + end.size() + 1);
  out.append(begin).push_back('\n');
  for (std::size_t at = 0; at < body.view().size(); at += kArmourLineWidth) {
    out.append(body.view().substr(at, kArmourLineWidth)).push_back('\n');
  }
  out.append(end).push_back('\n');
  return out;
}

std::optional<SecretString> dearmour(std::string_view label, std::string_view text) {
  const std::string begin = begin_line(label);
  const std::string end = end_line(label);

  std::size_t pos = 0;
  auto first = next_line(text, pos);
  if (!first || first->text != begin || !first->terminated) return std::nullopt;

  SecretString base64;
  base64.mutable_str().reserve(text.size());
  bool short_line_seen = false;
  bool ended = false;
  while (auto line = next_line(text, pos)) {
    if (line->text == end) {
      ended = true;
      break;
    }
    // Only the last base64 line may be shorter than the full width.
    if (!line->terminated || short_line_seen || line->text.empty() || line->text.size() > kArmourLineWidth) {
      return std::nullopt;
    }
    if (line->text.size() < kArmourLineWidth) short_line_seen = true;
    base64.mutable_str().append(line->text);
  }
  if (!ended || base64.empty() || pos != text.size()) return std::nullopt;

  auto blob = base64_decode(base64.view(), /*require_padding=*/true);
  if (!blob) return std::nullopt;
  return SecretString(std::move(*blob));
}

}  // namespace tarvo::core::detail
