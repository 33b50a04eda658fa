// Pictures of imported files: decoding by content, fitting into 2000 × 2000 with Lanczos,
// re-encoding, and the refusal of damaged data and of pictures too large to decode.

#include <gtest/gtest.h>

#include <webp/encode.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "features/import/picture.hpp"

namespace tarvo::core {
namespace {

// A smooth colour gradient: resampling it must stay smooth.
Picture gradient(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
  // The pixel buffer is interleaved and has no row padding, so pixel (x, y) starts at (y * width +
  // x) * channels. The tests index decoded pictures the same way.
  Picture p{width, height, channels, {}};
  p.pixels.resize(std::size_t{width} * height * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = p.pixels.data() + (std::size_t{y} * width + x) * channels;
      for (std::uint32_t c = 0; c < channels; ++c) {
        // Channel 0 rises with x alone; channels 1 and 2 add the vertical ramp once and twice,
        // wrapping at 256. At (2500, 1250) of a 5000 × 2500 picture both ramps are 127, which
        // gives 127, 254 and 381 % 256 = 125. A fourth channel is a constant 200, so alpha is
        // neither opaque nor empty.
        px[c] = static_cast<std::uint8_t>(c == 3 ? 200 : (x * 255 / width + y * 255 / height * c) % 256);
      }
    }
  }
  return p;
}

// The CRC-32 of PNG chunks (the zlib polynomial), bit by bit: test data only.
std::uint32_t png_crc(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  // The bytes are read as unsigned: a signed char such as 0x89 would be sign-extended and disturb
  // the upper 24 bits of the register.
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // The subtraction makes a mask of all ones when the bit shifted out is 1 and of zeros
    // otherwise, so the polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

// A PNG chunk is a big-endian length, the type, the data and a checksum. The length counts the
// data alone (13 bytes give 00 00 00 0D), while the checksum covers type and data.
std::string chunk(std::string_view type, std::string_view data) {
  std::string out;
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  std::string body = std::string(type) + std::string(data);
  out += body;
  const std::uint32_t crc = png_crc(body);
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((crc >> shift) & 0xFF));
  return out;
}

// A PNG header claiming width × height RGBA pixels, followed by data that would take long to
// inflate if it were ever looked at.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  std::string ihdr;
  for (std::uint32_t v : {width, height}) {
    for (int shift : {24, 16, 8, 0}) ihdr.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
  // The length is given explicitly because the literal contains NUL bytes; built from the pointer
  // alone, the string would end after two bytes and the header would be too short.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  const std::string packed(4096, '\0');
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", "");
}

// A 1 × 1 GIF: one red pixel.
const std::string kRedPixelGif = std::string(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
    "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
    35);

TEST(PictureSizes, FitInsideTwoThousandKeepingTheAspect) {
  struct Case {
    std::uint32_t w, h;
    PictureSize fitted;
  };
  // The longer side becomes 2000 and the other follows, but never drops below 1: 3 * 2000 / 30000
  // is 0.2 and still gives 1. Pictures that already fit, such as 1200 × 800, are not enlarged.
  const Case cases[] = {{5000, 2500, {2000, 1000}}, {2500, 5000, {1000, 2000}}, {2000, 2000, {2000, 2000}},
                        {1200, 800, {1200, 800}},   {2001, 1, {2000, 1}},        {30000, 3, {2000, 1}},
                        {3000, 2001, {2000, 1334}}};
  for (const Case& c : cases) EXPECT_EQ(fitted_size(c.w, c.h), c.fitted) << c.w << "x" << c.h;
}

TEST(NormalizeImage, ALargeJpegBecomesATwoThousandWideJpegThatStaysCloseToTheOriginal) {
  const Picture big = gradient(5000, 2500, 3);
  // High quality keeps the loss of this first encoding small, since the comparison below also
  // carries the loss of the resampling and of a second encoding.
  auto jpeg = encode_jpeg(big, 95);
  ASSERT_TRUE(jpeg);
  auto stored = normalize_image(*jpeg, "jpg");
  ASSERT_TRUE(stored) << stored.error().detail;
  ASSERT_TRUE(stored->starts_with("\xFF\xD8\xFF"));
  auto back = decode_picture(*stored);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 2000u);
  EXPECT_EQ(back->height, 1000u);
  EXPECT_EQ(back->channels, 3u);
  // A gradient resampled by 2.5 keeps its values: compare a few interior points.
  for (auto [x, y] : {std::pair{1000u, 500u}, {300u, 200u}, {1700u, 900u}}) {
    for (std::uint32_t c = 0; c < 3; ++c) {
      // Output (1000, 500) corresponds to source (2500, 1250), as both axes shrink by 5/2. The
      // rows are 5000 pixels long here and 2000 in the result, so each index needs its own width.
      // The tolerance of 12 absorbs the lossy steps.
      const int original = big.pixels[(std::size_t{y * 5 / 2} * 5000 + x * 5 / 2) * 3 + c];
      const int resized = back->pixels[(std::size_t{y} * 2000 + x) * 3 + c];
      EXPECT_NEAR(resized, original, 12) << x << "," << y << " channel " << c;
    }
  }
}

TEST(NormalizeImage, PngStaysPngInItsOwnChannelsAndSize) {
  for (std::uint32_t channels : {1u, 2u, 3u, 4u}) {
    auto png = encode_png(gradient(1200, 800, channels));
    ASSERT_TRUE(png);
    auto stored = normalize_image(*png, "png");
    ASSERT_TRUE(stored) << stored.error().detail;
    auto back = decode_picture(*stored);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 1200u);
    EXPECT_EQ(back->height, 800u);
    EXPECT_EQ(back->channels, channels);
    // Equality can be exact because 1200 × 800 needs no resampling and the gradient gives the same
    // pixels on each call.
    EXPECT_EQ(back->pixels, gradient(1200, 800, channels).pixels) << "PNG is lossless at the same size";
  }
}

TEST(NormalizeImage, DecodesByContentNotByName) {
  auto jpeg = encode_jpeg(gradient(64, 32, 3));
  ASSERT_TRUE(jpeg);
  auto as_png = normalize_image(*jpeg, "png");
  ASSERT_TRUE(as_png);
  EXPECT_TRUE(as_png->starts_with("\x89PNG")) << "JPEG data stored as png is re-encoded as PNG";

  auto gif = normalize_image(kRedPixelGif, "jpg");
  ASSERT_TRUE(gif) << gif.error().detail;
  auto red = decode_picture(*gif);
  ASSERT_TRUE(red);
  EXPECT_EQ(red->width, 1u);
  // The GIF was stored as JPEG, which is lossy, so red is checked against bounds instead of
  // exactly 255 and 0.
  EXPECT_GT(red->pixels[0], 200);
  EXPECT_LT(red->pixels[1], 60);

  const Picture source = gradient(40, 20, 3);
  std::uint8_t* webp = nullptr;
  // The stride is in bytes, 40 pixels of 3 channels. The encoder allocates the output and returns
  // 0 on failure; the buffer is copied into a string before WebPFree releases it.
  const std::size_t webp_size = WebPEncodeLosslessRGB(source.pixels.data(), 40, 20, 40 * 3, &webp);
  ASSERT_GT(webp_size, 0u);
  const std::string webp_bytes(reinterpret_cast<const char*>(webp), webp_size);
  WebPFree(webp);
  auto decoded = decode_picture(webp_bytes);
  ASSERT_TRUE(decoded) << decoded.error().detail;
  EXPECT_EQ(decoded->pixels, source.pixels);
}

TEST(NormalizeImage, RefusesWhatIsNoPictureDamagedOrTooLargeToDecode) {
  auto png = encode_png(gradient(100, 100, 3));
  auto jpeg = encode_jpeg(gradient(100, 100, 3));
  ASSERT_TRUE(png && jpeg);
  struct Case {
    std::string name;
    std::string bytes;
  };
  // The cases fail at different depths: no known signature, data cut short, a GIF that ends right
  // after its header, and valid headers with huge sizes. Even 16000 × 16000 would need
  // 1,024,000,000 bytes as RGBA.
  const Case cases[] = {
      {"empty", ""},
      {"text", "%PDF-1.7 not a picture"},
      {"truncated png", png->substr(0, png->size() / 2)},
      {"truncated jpeg header", jpeg->substr(0, 20)},
      {"gif without frame", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00\x3b", 14)},
      {"png bomb 100000 x 100000", png_claiming(100000, 100000)},
      {"png bomb 16000 x 16000", png_claiming(16000, 16000)},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto stored = normalize_image(c.bytes, "png");
    ASSERT_FALSE(stored) << c.name;
    EXPECT_EQ(stored.error().code, CoreErrorCode::asset_invalid) << c.name;
    // The time limit shows that the claimed size is refused up front, not after an attempt to
    // decode it. The steady clock is unaffected by changes to the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name << " is refused at once";
  }
}

}  // namespace
}  // namespace tarvo::core
