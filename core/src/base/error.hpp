#pragma once
// The one error type of the core. Every core operation answers a value or an Error;
// nothing throws across a module boundary.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::core {

// The one list of the core's error codes. Fixed order: the index of a code is part of the
// contract with the front end. Its snake_case name is the code's wire text and a key of the front
// end's message table; ui/src/generated/error_codes.ts is generated from this list.
#define TARVO_CORE_ERROR_CODES(X) \
  X(not_in_git_repo) \
  X(read_failed) \
  X(invalid_path) \
  X(frontmatter_invalid) \
  X(git_failed) \
  X(key_storage_failed) \
  X(signing_failed) \
  X(release_invalid) \
  X(not_a_draft) \
  X(draft_exists) \
  X(no_remote) \
  X(remote_auth) \
  X(remote_unreachable) \
  X(remote_push_failed) \
  X(template_not_found) \
  X(guidance_remains) \
  X(closure_without_effectiveness) \
  X(comment_invalid) \
  X(not_on_released_branch) \
  X(not_released) \
  X(release_unverified) \
  X(export_failed) \
  X(asset_too_large) \
  X(asset_invalid) \
  X(asset_missing) \
  X(attestation_invalid) \
  X(cannot_approve) \
  X(approvals_missing) \
  X(key_revoked) \
  X(not_in_force) \
  X(retire_reason_required) \
  X(folder_not_empty) \
  X(document_too_large) \
  X(version_released)

enum class CoreErrorCode : std::uint8_t {
#define TARVO_ERROR_ENUM(name) name,
  TARVO_CORE_ERROR_CODES(TARVO_ERROR_ENUM)
#undef TARVO_ERROR_ENUM
};

#define TARVO_ERROR_COUNT(name) +1
inline constexpr std::size_t kCoreErrorCodeCount = 0 TARVO_CORE_ERROR_CODES(TARVO_ERROR_COUNT);
#undef TARVO_ERROR_COUNT

// The snake_case text of a code, exactly as the front end's message table spells it.
std::string_view error_code_text(CoreErrorCode code);

// A code with an optional diagnostic detail. The detail is for diagnostics only:
// it never reaches the front end.
struct Error {
  CoreErrorCode code;
  std::string detail;

  Error(CoreErrorCode c, std::string d = {}) : code(c), detail(std::move(d)) {}  // NOLINT: implicit on purpose
  bool operator==(const Error& other) const { return code == other.code; }
  bool operator==(CoreErrorCode other) const { return code == other; }
};

// A value or an Error, which the caller must look at: a dropped Result is a failure nobody
// sees. It is a std::expected in every other respect (and converts from one).
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  using Base::operator=;
  Result() = default;
  Result(const Base& other) : Base(other) {}             // NOLINT: implicit on purpose
  Result(Base&& other) : Base(std::move(other)) {}       // NOLINT: implicit on purpose
};

// The unexpected value of a failure, for `return fail(...)`.
inline std::unexpected<Error> fail(CoreErrorCode code, std::string detail = {}) {
  return std::unexpected<Error>(Error{code, std::move(detail)});
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// The wire text of a core error: the bare code; the detail is dropped.
inline std::string error_code(const Error& error) { return std::string(error_code_text(error.code)); }

}  // namespace tarvo::core

// Propagation that reads like straight-line code:
//   auto meta = TRY(read_front_matter(text));
//   TRY(write_file(path, bytes));  // a Result<void> as well
// Uses a GNU statement expression (GCC and Clang); __extension__ keeps -Wpedantic quiet.
#define TARVO_CONCAT_INNER(a, b) a##b
#define TARVO_CONCAT(a, b) TARVO_CONCAT_INNER(a, b)

#define TRY(expr)                                                      \
  __extension__({                                                                   \
    auto&& TARVO_CONCAT(tarvo_try_, __LINE__) = (expr);                \
    if (!TARVO_CONCAT(tarvo_try_, __LINE__)) [[unlikely]]              \
      return std::unexpected(std::move(TARVO_CONCAT(tarvo_try_, __LINE__)).error()); \
    std::move(TARVO_CONCAT(tarvo_try_, __LINE__)).value();             \
  })

