#include "base/sha.hpp"
#include "base/sha1.hpp"

#include <fmt/format.h>

#include <thread>

#include <gtest/gtest.h>

#include "support/test_env.hpp"

using namespace tarvo::core;

TEST(Sha, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha512_hex("abc"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(blake2b_256_hex(""), "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
  EXPECT_EQ(blake2b_256_hex("abc"), "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  EXPECT_EQ(sha256("abc")[0], 0xba);
  EXPECT_EQ(sha512("abc")[63], 0x9f);
  EXPECT_EQ(sha256_hex(std::string("\0\xff", 2)).size(), 64u);
}

TEST(Sha, AgreesWithCoreutilsOnBinaryInput) {
  std::string bytes;
  for (int i = 0; i < 100'000; ++i) bytes.push_back(static_cast<char>(i * 131 % 256));
  auto r256 = tarvo::test::run({"sha256sum"}, {}, bytes);
  auto r512 = tarvo::test::run({"sha512sum"}, {}, bytes);
  ASSERT_EQ(r256.exit_code, 0);
  ASSERT_EQ(r512.exit_code, 0);
  EXPECT_EQ(sha256_hex(bytes), r256.out.substr(0, 64));
  EXPECT_EQ(sha512_hex(bytes), r512.out.substr(0, 128));
}

TEST(Sha, InitialisationIsSafeFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> digests(8);
  for (std::size_t i = 0; i < digests.size(); ++i) {
    threads.emplace_back([&, i] {
      ensure_sodium_initialised();
      digests[i] = sha256_hex("same");
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& d : digests) EXPECT_EQ(d, digests[0]);
}

TEST(Sha1, KnownDigestsInAnyChunking) {
  const auto hex = [](const std::array<unsigned char, 20>& digest) {
    std::string out;
    for (unsigned char b : digest) out += fmt::format("{:02x}", b);
    return out;
  };
  const std::string million(1'000'000, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const bool processor : {true, false}) {
    tarvo::core::detail::sha1_use_processor_instructions(processor);
    for (const auto& [input, digest] : cases) {
      EXPECT_EQ(hex(sha1(input)), digest) << input.size() << (processor ? " with" : " without") << " SHA instructions";
      for (std::size_t chunk : {1u, 63u, 64u, 65u, 1000u}) {
        tarvo::core::Sha1 hash;
        for (std::size_t at = 0; at < input.size(); at += chunk) hash.update(std::string_view(input).substr(at, chunk));
        EXPECT_EQ(hex(std::move(hash).finish()), digest) << input.size() << " in chunks of " << chunk;
      }
    }
  }
  tarvo::core::detail::sha1_use_processor_instructions(true);
}
