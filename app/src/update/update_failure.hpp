#pragma once
// An update's failures are told to the log, never answered to the page as a code: each answers
// its description, and its code says only what kind of failure it was. A file or folder of the
// installation that cannot be written, or a program in it that does not start, is a file_failure.

#include <string>
#include <utility>

#include "base/error.hpp"
#include "error/app_error.hpp"

namespace tarvo::app::update {

// A manifest, key, signature or package that is not well-formed, or not what was offered.
inline std::unexpected<AppError> malformed(std::string description) {
  return app_fail(AppError::described(core::CoreErrorCode::release_invalid, std::move(description)));
}
// A signature or digest that does not match: nothing of it is installed.
inline std::unexpected<AppError> unverified(std::string description) {
  return app_fail(AppError::described(core::CoreErrorCode::release_unverified, std::move(description)));
}
// The download host that did not answer.
inline std::unexpected<AppError> unreachable(std::string description) {
  return app_fail(AppError::described(core::CoreErrorCode::remote_unreachable, std::move(description)));
}

}  // namespace tarvo::app::update
