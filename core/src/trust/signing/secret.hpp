#pragma once
// Buffers that hold private-key material are overwritten with zeros before their memory is
// released.

#include <string>
#include <string_view>
#include <utility>

namespace tarvo::core {

// Overwrites the whole allocation of `text` with zeros (its spare capacity too) and empties it.
void wipe_string(std::string& text);

// A text that is wiped when it goes away. Moving copies and wipes the source, so no stray
// copy of the secret is left in a moved-from object.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string text) : text_(std::move(text)) {}
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  SecretString(SecretString&& other) noexcept : text_(other.text_) { wipe_string(other.text_); }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      wipe_string(text_);
      text_ = other.text_;
      wipe_string(other.text_);
    }
    return *this;
  }
  ~SecretString() { wipe_string(text_); }

  std::string_view view() const { return text_; }
  const std::string& str() const { return text_; }
  std::string& mutable_str() { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

}  // namespace tarvo::core
