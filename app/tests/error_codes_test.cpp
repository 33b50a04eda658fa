/*
 * Pins the text form of command error codes and the rule that a remote URL matches a stored one
 * just when both are the same, character for character.
 */
#include "error/app_error.hpp"
#include "error/error_codes.hpp"

#include <gtest/gtest.h>

using namespace tarvo::app;

TEST(CommandErrorCodes, DetailAndStatusForms) {
  // The front end splits at the first colon: the part before it selects the message.
  EXPECT_EQ(AppError::with_shown_detail(codes::kProviderDenied, "403 Forbidden: not a maintainer").answer_text(),
            "provider_denied:403 Forbidden: not a maintainer");
  EXPECT_EQ(codes::backend_status(502), "backend_status_502");
}

TEST(CommandErrorCodes, RemoteUrlMatchesOnlyAnEqualStoredUrl) {
  EXPECT_TRUE(codes::remote_url_matches(std::string("https://git.example/qms.git"), "https://git.example/qms.git"));
  // A trailing slash, like the upper-case scheme below, makes a mismatch: nothing is normalised
  // first.
  EXPECT_FALSE(codes::remote_url_matches(std::string("https://git.example/qms.git/"), "https://git.example/qms.git"));
  EXPECT_FALSE(codes::remote_url_matches(std::string("HTTPS://git.example/qms.git"), "https://git.example/qms.git"));
  // No stored URL is not the same as an empty one.
  EXPECT_FALSE(codes::remote_url_matches(std::nullopt, ""));
}
