#pragma once
// The command layer's one error type, as the core has its Error: a code and a detail.
//
// The code is a code of the one error list: the core's (base/error.hpp) or the command layer's
// (error_codes.hpp); an error is made from one of them, never from text. Only an account
// service's refusal passes on the service's own code word: made with `service_word`.
// The detail says more. What the front end receives is `answer_text()`:
//   - most failures answer their code alone; the detail is for diagnostics (as the core's);
//   - a few codes answer "code:detail", the detail being part of the answer (the provider's
//     message, the tag in the way, the DNS failure): made with `with_shown_detail`;
//   - a failure that has no code of its own (a settings file that cannot be written, a
//     transport's description) answers its description: made with `described`.

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "error/error_codes.hpp"

namespace tarvo::app {

struct AppError {
  enum class Answer : unsigned char { code, code_and_detail, description };

  std::string code;
  std::string detail{};
  Answer answer = Answer::code;

  // Implicit from a code of the list (codes::kNoIdentity, a core code or a core error).
  AppError(codes::Code c, std::string d = {}) : code(codes::code_text(c)), detail(std::move(d)) {}  // NOLINT
  AppError(core::CoreErrorCode c, std::string d = {})  // NOLINT: implicit on purpose
      : code(core::error_code_text(c)), detail(std::move(d)) {}
  AppError(const core::Error& error)  // NOLINT: implicit on purpose
      : code(core::error_code_text(error.code)), detail(error.detail) {}
  // Text is no code: these would take any text for one.
  AppError(const char*) = delete;
  AppError(std::string) = delete;
  AppError(std::string_view) = delete;

  // An account service's refusal: its own code word (or "backend_status_" and the HTTP status).
  static AppError service_word(std::string word, std::string detail = {}) {
    AppError error(Word{}, std::move(word));
    error.detail = std::move(detail);
    return error;
  }
  // `code`, ":" and `detail` is the answer.
  static AppError with_shown_detail(codes::Code code, std::string detail) {
    AppError error(code, std::move(detail));
    error.answer = Answer::code_and_detail;
    return error;
  }
  // The answer is the description; `code` says what kind of failure it was.
  static AppError described(codes::Code code, std::string description) {
    AppError error(code, std::move(description));
    error.answer = Answer::description;
    return error;
  }
  static AppError described(core::CoreErrorCode code, std::string description) {
    AppError error(code, std::move(description));
    error.answer = Answer::description;
    return error;
  }

  // The text the front end receives.
  std::string answer_text() const {
    switch (answer) {
      case Answer::code: return code;
      case Answer::code_and_detail: return code + ":" + detail;
      case Answer::description: return detail;
    }
    return code;
  }

  // Compares the code, as the core's Error does (one overload per spelling of a code, so that
  // none of them needs a conversion that the other would match as well).
  bool operator==(std::string_view other) const { return code == other; }
  bool operator==(const std::string& other) const { return code == other; }
  bool operator==(const char* other) const { return code == other; }
  bool operator==(const AppError& other) const { return code == other.code; }
  bool operator==(codes::Code other) const { return code == codes::code_text(other); }
  bool operator==(core::CoreErrorCode other) const { return code == core::error_code_text(other); }

  // For diagnostics and test messages: the code and the detail.
  friend std::ostream& operator<<(std::ostream& out, const AppError& error) {
    out << error.code;
    if (!error.detail.empty()) out << " (" << error.detail << ")";
    return out;
  }

 private:
  struct Word {};
  AppError(Word, std::string word) : code(std::move(word)) {}
};

template <typename T>
using AppResult = std::expected<T, AppError>;

// The unexpected value of a failure, for `return app_fail(...)`.
inline std::unexpected<AppError> app_fail(AppError error) { return std::unexpected<AppError>(std::move(error)); }

// A file or folder of this device (the settings, the data folder, an installation) that cannot
// be found, read or written: the answer is the description.
inline std::unexpected<AppError> file_failure(std::string description) {
  return app_fail(AppError::described(core::CoreErrorCode::read_failed, std::move(description)));
}

}  // namespace tarvo::app
