#pragma once
// The SSH wire encoding (RFC 4251 section 5) that key blobs, OpenSSH private keys and SSH
// signatures are built from: big-endian uint32 and length-prefixed strings.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::core::detail {

class WireWriter {
 public:
  // `capacity` lets callers that write secrets size the buffer once, so that no reallocation
  // leaves a stray copy behind.
  explicit WireWriter(std::size_t capacity = 0) { out_.reserve(capacity); }

  void raw(std::string_view bytes) { out_.append(bytes); }
  void raw(std::span<const unsigned char> bytes) {
    out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void u32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<char>((value >> shift) & 0xff));
  }
  void string(std::string_view bytes) {
    u32(static_cast<std::uint32_t>(bytes.size()));
    raw(bytes);
  }
  void string(std::span<const unsigned char> bytes) {
    u32(static_cast<std::uint32_t>(bytes.size()));
    raw(bytes);
  }

  std::string& bytes() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads from a borrowed buffer; every read fails (answers none) past the end.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}

  std::optional<std::uint32_t> u32() {
    if (data_.size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(data_[static_cast<std::size_t>(i)]);
    data_.remove_prefix(4);
    return value;
  }
  std::optional<std::string_view> raw(std::size_t size) {
    if (data_.size() < size) return std::nullopt;
    std::string_view out = data_.substr(0, size);
    data_.remove_prefix(size);
    return out;
  }
  std::optional<std::string_view> string() {
    auto size = u32();
    if (!size) return std::nullopt;
    return raw(*size);
  }

  bool empty() const { return data_.empty(); }
  std::string_view rest() const { return data_; }

 private:
  std::string_view data_;
};

}  // namespace tarvo::core::detail
