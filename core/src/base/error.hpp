#pragma once
// The one error type of the core. Every core operation answers a value or an Error;
// nothing throws across a module boundary.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::core {

// Fixed order: the index of a code is part of the contract with the front end.
enum class CoreErrorCode : std::uint8_t {
  not_in_git_repo,
  read_failed,
  invalid_path,
  frontmatter_invalid,
  git_failed,
  key_storage_failed,
  signing_failed,
  release_invalid,
  not_a_draft,
  draft_exists,
  no_remote,
  remote_auth,
  remote_unreachable,
  remote_push_failed,
  template_not_found,
  guidance_remains,
  closure_without_effectiveness,
  comment_invalid,
  not_on_released_branch,
  not_released,
  release_unverified,
  export_failed,
  asset_too_large,
  asset_invalid,
  asset_missing,
  attestation_invalid,
  cannot_approve,
  approvals_missing,
  key_revoked,
  not_in_force,
  retire_reason_required,
  folder_not_empty,
};

inline constexpr std::size_t kCoreErrorCodeCount = 32;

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
//   TRY_VOID(write_file(path, bytes));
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

#define TRY_VOID(expr)                                                 \
  do {                                                                 \
    auto&& TARVO_CONCAT(tarvo_try_, __LINE__) = (expr);                \
    if (!TARVO_CONCAT(tarvo_try_, __LINE__)) [[unlikely]]              \
      return std::unexpected(std::move(TARVO_CONCAT(tarvo_try_, __LINE__)).error()); \
  } while (0)
