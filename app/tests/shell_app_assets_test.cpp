// Serving the embedded front end and the page's content-security policy.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/app_assets.hpp"
#include "shell/csp.hpp"

namespace tarvo::app::shell {
namespace {

// Text that does not shrink can come out longer than it went in, so the buffer starts at the
// encoder's own upper bound. `size` goes in as the room available and comes back as the bytes
// written; the final resize drops the unused tail, so the table holds just the stream.
std::vector<unsigned char> brotli(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

class ShellAppAssets : public ::testing::Test {
 protected:
  const std::string page = "<!doctype html><div id=\"app\"></div>";
  const std::string script = "console.log(1)";
  // Members are initialised in the order they are declared: the texts, then their compressed
  // bytes, then the table that reads both. Moving one above what it reads would use it before it
  // is built.
  std::vector<unsigned char> page_bytes = brotli(page);
  std::vector<unsigned char> script_bytes = brotli(script);
  // The last value of an entry is the length of the plain text, not of the compressed bytes: 14
  // for the script.
  std::vector<assets::FrontEndAsset> table{
      {"/assets/index-1.js", script_bytes, script.size()},
      {"/index.html", page_bytes, page.size()},
  };
  const std::vector<std::string_view> hashes{"'sha256-AAA='"};
  AppResponse serve(std::string_view path) { return serve_app_path(path, table, hashes); }
};

TEST_F(ShellAppAssets, FilesAreDecompressedWithTheirType) {
  const AppResponse js = serve("/assets/index-1.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body, script);
  EXPECT_EQ(js.content_type, "text/javascript; charset=utf-8");
  EXPECT_TRUE(js.content_security_policy.empty());
}

TEST_F(ShellAppAssets, ThePageAndEveryUnknownPathAnswerThePageWithItsPolicy) {
  // Only "/index.html" is in the table. The other paths, even a missing .js file and the empty
  // path, get status 200 and the page rather than a 404.
  for (std::string_view path : {"/", "/index.html", "/index.html/", "/assets/missing.js", "/a/b/c", "", "/assets/"}) {
    const AppResponse response = serve(path);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(response.body, page) << path;
    EXPECT_EQ(response.content_type, "text/html; charset=utf-8") << path;
    // The expected policy comes from the same function, so this only shows that the page carries
    // it; its wording is pinned in DirectivesInOrder.
    EXPECT_EQ(response.content_security_policy, content_security_policy(hashes)) << path;
  }
}

TEST_F(ShellAppAssets, ADamagedTableIsAnErrorNotAnEmptyPage) {
  std::vector<unsigned char> broken{1, 2, 3};
  std::vector<assets::FrontEndAsset> damaged{{"/index.html", broken, 10}};
  // "/" is answered from the "/index.html" entry, whose three bytes do not unpack to the ten it
  // promises.
  EXPECT_EQ(serve_app_path("/", damaged, hashes).status, 500);
}

TEST(ShellEmbeddedFrontEnd, HoldsThePageAndAHashForEveryScript) {
  const AppResponse page = serve_app_path("/index.html");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<div id=\"app\"></div>"), std::string::npos);
  std::size_t scripts = 0;
  for (const auto& asset : assets::front_end_assets()) {
    if (asset.path.ends_with(".js")) ++scripts;
    // A path that missed the table would be answered with the page, so comparing lengths also
    // catches an asset that cannot be found under its own name.
    EXPECT_EQ(serve_app_path(asset.path).body.size(), asset.size) << asset.path;
  }
  EXPECT_GE(scripts, 1u);
  EXPECT_GE(assets::script_hashes().size(), 1u);
  EXPECT_LE(assets::script_hashes().size(), scripts);
  for (std::string_view hash : assets::script_hashes()) {
    // A SHA-256 digest is 32 bytes, which is 44 base64 characters ending in one "=". With the 8
    // characters of `'sha256-` and the closing quote that makes 53.
    EXPECT_EQ(hash.size(), 53u) << hash;
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
    EXPECT_NE(page.content_security_policy.find(hash), std::string::npos);
  }
}

TEST(ShellContentSecurityPolicy, DirectivesInOrder) {
  const std::vector<std::string_view> hashes{"'sha256-one='", "'sha256-two='"};
  EXPECT_EQ(content_security_policy(hashes),
            "default-src 'self'; script-src 'self' 'sha256-one=' 'sha256-two='; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' tarvo-asset: data: blob:; font-src 'self' data:; connect-src 'none'; "
            "object-src 'none'; frame-src 'none'; base-uri 'self'; form-action 'none'");
  // Without hashes the semicolon must follow 'self' directly, with no space left over from an
  // empty list.
  EXPECT_EQ(content_security_policy({}).find("script-src 'self';") != std::string::npos, true);
}

TEST(ShellContentTypes, ByExtension) {
  EXPECT_EQ(content_type_for("/a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/tarvo.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/x.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace tarvo::app::shell
