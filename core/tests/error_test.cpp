#include "base/error.hpp"

#include <gtest/gtest.h>

using namespace tarvo::core;

TEST(ErrorCodes, EveryCodeIsSpelledAsTheFrontEndExpects) {
  const char* expected[] = {
      "not_in_git_repo", "read_failed", "invalid_path", "frontmatter_invalid", "git_failed",
      "key_storage_failed", "signing_failed", "release_invalid", "not_a_draft", "draft_exists",
      "no_remote", "remote_auth", "remote_unreachable", "remote_push_failed", "template_not_found",
      "guidance_remains", "closure_without_effectiveness", "comment_invalid", "not_on_released_branch",
      "not_released", "release_unverified", "export_failed", "asset_too_large", "asset_invalid",
      "asset_missing", "attestation_invalid", "cannot_approve", "approvals_missing", "key_revoked",
      "not_in_force", "retire_reason_required", "folder_not_empty", "document_too_large", "version_released"};
  static_assert(std::size(expected) == kCoreErrorCodeCount);
  for (std::size_t i = 0; i < kCoreErrorCodeCount; ++i)
    EXPECT_EQ(error_code_text(static_cast<CoreErrorCode>(i)), expected[i]) << "index " << i;
}

TEST(ErrorCodes, DetailNeverReachesTheWire) {
  Error e{CoreErrorCode::git_failed, "reference 'refs/heads/x' not found"};
  EXPECT_EQ(error_code(e), "git_failed");
}

namespace {
Result<int> half(int v) {
  if (v % 2) return fail(CoreErrorCode::invalid_path, "odd");
  return v / 2;
}
Result<int> quarter(int v) {
  int h = TRY(half(v));
  return TRY(half(h));
}
}  // namespace

TEST(ErrorCodes, TryPropagatesTheFirstFailure) {
  EXPECT_EQ(quarter(8).value(), 2);
  auto r = quarter(6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, CoreErrorCode::invalid_path);
  EXPECT_EQ(r.error().detail, "odd");
}
