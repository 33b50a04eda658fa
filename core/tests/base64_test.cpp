#include "base/base64.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

using namespace tarvo::core;

TEST(Base64, EncodesTheStandardVectors) {
  // RFC 4648 section 10.
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes);
    std::string unpadded = text.substr(0, text.find('='));
    EXPECT_EQ(base64_encode_unpadded(bytes), unpadded);
    EXPECT_EQ(base64_decode(unpadded, false), bytes);
  }
  const std::string high("\xfb\xff\xfe", 3);
  EXPECT_EQ(base64_encode(high), "+//+");
  EXPECT_EQ(base64url_encode(high), "-__-");
  EXPECT_EQ(base64url_encode(std::string("\xff", 1)), "_w==");
  EXPECT_EQ(base64url_encode_unpadded(std::string("\xff", 1)), "_w");
  EXPECT_EQ(base64url_decode("-__-"), high);
  EXPECT_EQ(base64url_decode("_w=="), std::nullopt);  // base64url is unpadded by default
  EXPECT_EQ(base64url_decode("_w==", true), std::string("\xff", 1));
  const unsigned char span_bytes[] = {0xfb, 0xff, 0xfe};
  EXPECT_EQ(base64_encode(std::span<const unsigned char>(span_bytes)), "+//+");
  EXPECT_EQ(base64url_encode_unpadded(std::span<const unsigned char>(span_bytes)), "-__-");
}

TEST(Base64, DecodersAreStrict) {
  const std::vector<std::string> padded_bad = {
      "Zg=",      // short
      "Zg",       // padding missing
      "Zm9v\n",   // white space
      " Zm9v",
      "Zm 9v",
      "Zm9v=",    // padding where none belongs
      "Zm9v====",
      "Z===",     // a single character before padding
      "Zh==",     // non-zero trailing bits (Zg== is the one form)
      "Zm9=",     // non-zero trailing bits (Zm8= is the one form)
      "Zg==Zg==", // padding in the middle
      "=Zg=",
      "-_8=",     // url alphabet in the standard decoder
      "Zm9v\x80",
  };
  for (const auto& text : padded_bad) EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  const std::vector<std::string> unpadded_bad = {"Zg==", "Z", "Zm9vY", "Zh", "Zm9", "+/8", "Zg\t"};
  for (const auto& text : unpadded_bad) EXPECT_EQ(base64url_decode(text), std::nullopt) << text;
  EXPECT_EQ(base64_decode("Zg", false), "f");
  EXPECT_EQ(base64_decode("", true), "");
  EXPECT_EQ(base64url_decode(""), "");
}

TEST(Base64, RoundTripsEveryLengthAndAgreesWithPython) {
  std::string bytes;
  for (int i = 0; i < 70; ++i) bytes.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  std::string ours;
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    std::string piece = bytes.substr(0, n);
    ASSERT_EQ(base64_decode(base64_encode(piece)), piece);
    ASSERT_EQ(base64url_decode(base64url_encode_unpadded(piece)), piece);
    ours += base64_encode(piece) + " " + base64url_encode(piece) + "\n";
  }
  auto result = tarvo::test::run(
      {"python3", "-c",
       "import base64, sys\n"
       "data = bytes((i * 37 + 11) & 255 for i in range(70))\n"
       "for n in range(71):\n"
       "    sys.stdout.write(base64.b64encode(data[:n]).decode() + ' ' + base64.urlsafe_b64encode(data[:n]).decode() + '\\n')\n"});
  if (result.exit_code != 0) GTEST_SKIP() << "python3 is not available";
  EXPECT_EQ(ours, result.out);
}
