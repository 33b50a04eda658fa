#include "base/embedded.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

using namespace tarvo::core;

TEST(EmbeddedData, FileRoundTripsByteForByte) {
  auto text = data::embedded_text("selftest/roundtrip.bin");
  ASSERT_TRUE(text.has_value());
  std::string on_disk = tarvo::test::read_file(std::string(TARVO_SOURCE_DIR) + "/core/data/selftest/roundtrip.bin");
  ASSERT_FALSE(on_disk.empty());
  EXPECT_EQ(std::string(*text), on_disk);
}

TEST(EmbeddedData, LookupOfUnknownNameAndPrefixListing) {
  EXPECT_FALSE(data::embedded_text("selftest/nope").has_value());
  EXPECT_FALSE(data::embedded_text("selftest").has_value());
  auto names = data::embedded_names("selftest/");
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "selftest/roundtrip.bin");
}
