#include "base/error.hpp"

#include <array>

namespace tarvo::core {

namespace {
constexpr std::array<std::string_view, kCoreErrorCodeCount> kCodeTexts = {
    "not_in_git_repo",
    "read_failed",
    "invalid_path",
    "frontmatter_invalid",
    "git_failed",
    "key_storage_failed",
    "signing_failed",
    "release_invalid",
    "not_a_draft",
    "draft_exists",
    "no_remote",
    "remote_auth",
    "remote_unreachable",
    "remote_push_failed",
    "template_not_found",
    "guidance_remains",
    "closure_without_effectiveness",
    "comment_invalid",
    "not_on_released_branch",
    "not_released",
    "release_unverified",
    "export_failed",
    "asset_too_large",
    "asset_invalid",
    "asset_missing",
    "attestation_invalid",
    "cannot_approve",
    "approvals_missing",
    "key_revoked",
    "not_in_force",
    "retire_reason_required",
    "folder_not_empty",
};
static_assert(static_cast<std::size_t>(CoreErrorCode::folder_not_empty) + 1 == kCoreErrorCodeCount);
}  // namespace

std::string_view error_code_text(CoreErrorCode code) {
  return kCodeTexts[static_cast<std::size_t>(code)];
}

}  // namespace tarvo::core
