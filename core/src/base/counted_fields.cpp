#include "base/counted_fields.hpp"

#include <charconv>
#include <system_error>

#include "base/sha.hpp"

namespace tarvo::core {

namespace {
constexpr std::string_view kSum = "sum ";
}

void put_counted(std::string& out, std::string_view name, std::string_view value) {
  // Appended in place: a stored listing is tens of thousands of fields.
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value.size());
  (void)error;  // a size always fits
  out += name;
  out += ' ';
  out.append(digits, end);
  out += ':';
  out += value;
  out += '\n';
}

void put_counted_set(std::string& out, std::string_view name, const std::optional<std::string>& value) {
  if (value) put_counted(out, name, std::string_view(*value));
}

std::optional<CountedField> take_counted(std::string_view& rest) {
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::size_t colon = rest.find(':', space + 1);
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view digits = rest.substr(space + 1, colon - space - 1);
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  const std::size_t after = rest.size() - colon - 1;  // bytes after the colon
  if (length >= after || rest[colon + 1 + length] != '\n') return std::nullopt;
  const CountedField field{rest.substr(0, space), rest.substr(colon + 1, length)};
  rest.remove_prefix(colon + 2 + length);
  return field;
}

std::string checksum_of(std::string_view body) { return blake2b_256_hex(body); }

void close_with_sum(std::string& text) {
  const std::string sum = checksum_of(text);
  text += kSum;
  text += sum;
  text += '\n';
}

std::optional<std::string_view> checked_body(std::string_view text) {
  // The checksum line is the last one, and no checksum holds "sum ": the last "sum " is its start.
  const std::size_t sum_at = text.rfind(kSum);
  if (sum_at == std::string_view::npos || text.empty() || text.back() != '\n') return std::nullopt;
  const std::string_view body = text.substr(0, sum_at);
  if (sum_at != 0 && body.back() != '\n') return std::nullopt;
  if (text.substr(sum_at + kSum.size(), text.size() - sum_at - kSum.size() - 1) != checksum_of(body)) {
    return std::nullopt;
  }
  return body;
}

}  // namespace tarvo::core
