/*
 * Checks how a document refers to its asset files and how those files are held to their names. A
 * reference is first judged as a path, its width hint is read from the part after "#", and the
 * references of a body are collected once each. The hash check builds on this: the fixture stores
 * bytes under their own SHA-256, a body names that path, and the check compares the file with its
 * name. The repository is found from the document's path.
 */
#include "content/document/assets.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "base/sha.hpp"

namespace tarvo::core {
namespace {

using test::GitRepo;

// An asset lies directly in "assets", with exactly one name below it. Doubled and trailing slashes
// are tolerated, but a sub-folder, a leading "./", a backslash, a dot name or another letter case
// is refused.
TEST(AssetPath, Forms) {
  const std::pair<const char*, bool> cases[] = {
      {"assets/x.png", true},   {"assets//x.png", true},  {"assets/x.png/", true},
      {"Assets/x.png", false},  {"./assets/x.png", false}, {"/assets/x.png", false},
      {"assets/a/b.png", false}, {"assets", false},        {"assets/", false},
      {"assets/..", false},     {"assets/.", false},       {"assets\\x.png", false},
      {"", false},              {"../assets/x.png", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_asset_path(path), expected) << path;
}

// The hint must match to the last character, so "#w=50x" and a repeated "#w=50#w=50" give none.
// The part before "#" is not checked: a plain "x" works too.
TEST(AssetWidthClass, OnlyTheFourExactHints) {
  EXPECT_EQ(asset_width_class("assets/x.png#w=50"), 50);
  EXPECT_EQ(asset_width_class("assets/x.png#w=100"), 100);
  EXPECT_EQ(asset_width_class("x#w=25"), 25);
  EXPECT_EQ(asset_width_class("x#w=75"), 75);
  for (const char* target : {"assets/x.png", "x#w=33", "x#w=50x", "x#W=50", "x#w=50#w=50", "x##w=50", "x#"})
    EXPECT_EQ(asset_width_class(target), std::nullopt) << target;
}

TEST(AssetReferences, LinksAndImagesOnceInOrder) {
  const char* body =
      "![a](assets/x.png#w=50) [b](assets/x.png) [c](assets/sub/y.png) [d](POL-002.md)\n"
      "[ref][r] <assets/z.pdf> `[no](assets/code.png)` <img src=\"assets/html.png\">\n\n"
      "[r]: assets/r.png \"title assets/t.png\"\n";
  // The hint is cut off before comparing, so the first two targets become one entry. A sub-folder,
  // an autolink, code, raw HTML and a path inside a title add nothing.
  EXPECT_EQ(asset_references(body), (std::vector<std::string>{"assets/x.png", "assets/r.png"}));
}

class VerifyAssetHashes : public ::testing::Test {
 protected:
  void SetUp() override { repo.commit_file("POL-001.md", "x"); }

  // Names the file by the hash of its bytes, so it passes until a test overwrites it under the
  // same path.
  std::string store(const std::string& bytes, const std::string& extension = "png") {
    const std::string path = "assets/" + sha256_hex(bytes) + "." + extension;
    test::write_file(repo.path() / path, bytes);
    return path;
  }

  bool verify(const std::string& body, std::optional<std::string> original = std::nullopt) {
    return verify_asset_hashes(repo.path() / "POL-001.md", body, original).value();
  }

  GitRepo repo;
};

TEST_F(VerifyAssetHashes, UnchangedAndChangedFiles) {
  const std::string a = store("image bytes");
  const std::string b = store("other bytes", "pdf");
  EXPECT_TRUE(verify("![x](" + a + "#w=50) [y](" + b + ")"));
  test::write_file(repo.path() / b, "edited");
  EXPECT_FALSE(verify("![x](" + a + ") [y](" + b + ")"));
  // File b is still changed, but this body does not name it, so it has no effect.
  EXPECT_TRUE(verify("![x](" + a + ")"));
}

TEST_F(VerifyAssetHashes, WhatIsNotChecked) {
  // A missing file without a hash name, and a hash-named file under a sub-folder, are not checked.
  EXPECT_TRUE(verify("![logo](assets/logo.png) [s](assets/sub/" + std::string(64, 'a') + ".png)"));
  // A hash-named reference whose file is missing fails.
  EXPECT_FALSE(verify("[x](assets/" + std::string(64, 'a') + ".png)"));
}

// The bytes do match the name as a hexadecimal number, yet the check fails, as digests are
// compared in lower case.
TEST_F(VerifyAssetHashes, UpperCaseDigitsNeverMatch) {
  const std::string bytes = "pixels";
  std::string upper = sha256_hex(bytes);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  test::write_file(repo.path() / ("assets/" + upper + ".png"), bytes);
  EXPECT_FALSE(verify("![x](assets/" + upper + ".png)"));
}

TEST_F(VerifyAssetHashes, ImportedOriginal) {
  const std::string original = store("the imported file", "docx");
  EXPECT_TRUE(verify("no references", original));
  // substr(7) drops "assets/", so the same file name is tried under another folder.
  EXPECT_FALSE(verify("no references", std::string("uploads/") + original.substr(7)));
  EXPECT_FALSE(verify("no references", original + "#w=50"));  // taken whole, not cut at "#"
  test::write_file(repo.path() / original, "changed");
  EXPECT_FALSE(verify("no references", original));
}

// A document that names an asset needs its repository to find it; one that names none is
// judged without looking for the repository again.
TEST(VerifyAssetHashesOutside, NotInARepository) {
  test::TempDir dir;
  const std::string named = "![plan](assets/" + std::string(64, 'a') + ".png)\n";
  EXPECT_EQ(verify_asset_hashes(dir / "POL-001.md", named, std::nullopt).error(), CoreErrorCode::not_in_git_repo);
  EXPECT_EQ(verify_asset_hashes(dir / "POL-001.md", "", "assets/" + std::string(64, 'b') + ".docx").error(),
            CoreErrorCode::not_in_git_repo);
  EXPECT_TRUE(verify_asset_hashes(dir / "POL-001.md", "No pictures.\n", std::nullopt).value());
}

}  // namespace
}  // namespace tarvo::core
