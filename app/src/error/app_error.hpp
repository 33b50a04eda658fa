#pragma once
// The command layer's one error type, as the core has its Error: a code and a detail.
//
// The code is a code of the one error list: the core's (base/error.hpp) or the command layer's
// (error_codes.hpp); only an account service's refusal passes on the service's own code word.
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

namespace tarvo::app {

struct AppError {
  enum class Answer : unsigned char { code, code_and_detail, description };

  std::string code;
  std::string detail{};
  Answer answer = Answer::code;

  // Implicit from a code's text: a code written as text (codes::kNoIdentity, an account
  // service's word) is such an error with no detail.
  AppError(std::string c, std::string d = {}) : code(std::move(c)), detail(std::move(d)) {}  // NOLINT
  AppError(std::string_view c, std::string d = {}) : code(c), detail(std::move(d)) {}        // NOLINT
  AppError(const char* c, std::string d = {}) : code(c), detail(std::move(d)) {}             // NOLINT
  AppError(const core::Error& error)  // NOLINT: implicit on purpose
      : code(core::error_code_text(error.code)), detail(error.detail) {}
  AppError(core::CoreErrorCode c) : code(core::error_code_text(c)) {}  // NOLINT: implicit on purpose

  // `code`, ":" and `detail` is the answer.
  static AppError with_shown_detail(std::string_view code, std::string detail) {
    AppError error(code, std::move(detail));
    error.answer = Answer::code_and_detail;
    return error;
  }
  // The answer is the description; `code` says what kind of failure it was.
  static AppError described(std::string_view code, std::string description) {
    AppError error(code, std::move(description));
    error.answer = Answer::description;
    return error;
  }
  static AppError described(core::CoreErrorCode code, std::string description) {
    return described(core::error_code_text(code), std::move(description));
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

  // For diagnostics and test messages: the code and the detail.
  friend std::ostream& operator<<(std::ostream& out, const AppError& error) {
    out << error.code;
    if (!error.detail.empty()) out << " (" << error.detail << ")";
    return out;
  }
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
