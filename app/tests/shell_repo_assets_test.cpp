// The repository-image guard: only regular files whose real path lies in <repo>/assets/.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/repo_assets.hpp"
#include "support/test_env.hpp"

namespace tarvo::app::shell {
namespace {

namespace fs = std::filesystem;

class ShellRepoAssets : public ::testing::Test {
 protected:
  // Builds one repository with files inside and outside its assets folder, plus a neighbour with
  // assets of its own and a file beside both, so that each way out has a real target. A refusal
  // then cannot come merely from the file being absent.
  void SetUp() override {
    fs::create_directories(repo / "assets" / "sub");
    test::write_file(repo / "assets" / "a.png", "png");
    test::write_file(repo / "assets" / "sub" / "b.jpg", "jpg");
    test::write_file(repo / "POL-001.md", "doc");
    fs::create_directories(dir.path() / "other" / "assets");
    test::write_file(dir.path() / "other" / "assets" / "c.png", "other");
    test::write_file(dir.path() / "secret.txt", "secret");
  }
  test::TempDir dir;
  fs::path repo = dir.path() / "repo";
};

TEST_F(ShellRepoAssets, Decisions) {
  fs::create_symlink(dir.path() / "secret.txt", repo / "assets" / "link-out.png");
  fs::create_symlink(repo / "assets" / "a.png", repo / "assets" / "link-in.png");
  struct Case {
    const char* name;
    fs::path requested;
    // Empty means that the file must be served.
    std::optional<AssetRefusal> refusal;
  };
  // The two refusals are kept apart: `outside` is about where the real path lies, `not_found`
  // about a path within assets that is no regular file. So the assets folder itself is outside,
  // while a folder below it is not found. A relative path is outside even though it names an
  // existing asset by its tail.
  const Case cases[] = {
      {"inside", repo / "assets" / "a.png", std::nullopt},
      {"inside a sub-folder", repo / "assets" / "sub" / "b.jpg", std::nullopt},
      {"a link that stays inside", repo / "assets" / "link-in.png", std::nullopt},
      {"dot-dot out of assets", repo / "assets" / ".." / "POL-001.md", AssetRefusal::outside},
      {"dot-dot out of the repository", repo / "assets" / ".." / ".." / "secret.txt", AssetRefusal::outside},
      {"a link that leads out", repo / "assets" / "link-out.png", AssetRefusal::outside},
      {"another repository's assets", dir.path() / "other" / "assets" / "c.png", AssetRefusal::outside},
      {"a file of the repository outside assets", repo / "POL-001.md", AssetRefusal::outside},
      {"the assets folder itself", repo / "assets", AssetRefusal::outside},
      {"a directory inside assets", repo / "assets" / "sub", AssetRefusal::not_found},
      {"missing", repo / "assets" / "missing.png", AssetRefusal::not_found},
      {"relative", fs::path("assets") / "a.png", AssetRefusal::outside},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_repository_asset(repo, c.requested);
    if (c.refusal) {
      ASSERT_FALSE(resolved) << c.name;
      EXPECT_EQ(resolved.error(), *c.refusal) << c.name;
    } else {
      ASSERT_TRUE(resolved) << c.name;
      // The answer is the resolved path, not the one asked for: link-in.png comes back as a.png,
      // so the caller opens the file that was checked.
      EXPECT_EQ(*resolved, fs::canonical(c.requested)) << c.name;
    }
  }
}

TEST_F(ShellRepoAssets, AnAssetsFolderThatIsALinkOutIsRefused) {
  fs::path linked = dir.path() / "linked";
  fs::create_directories(linked);
  // Both the assets folder and the requested file resolve into other/assets, so comparing just
  // those two would let the file pass. The assets folder must also be held against the
  // repository's own real path.
  fs::create_directory_symlink(dir.path() / "other" / "assets", linked / "assets");
  auto resolved = resolve_repository_asset(linked, linked / "assets" / "c.png");
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), AssetRefusal::outside);
}

TEST_F(ShellRepoAssets, TheRepositoryMayLieBehindALink) {
  fs::create_directory_symlink(repo, dir.path() / "repo-link");
  // Here the link lies above the repository. Both sides have to be resolved before they are
  // compared, or the real path of a.png would not start with "repo-link".
  EXPECT_TRUE(resolve_repository_asset(dir.path() / "repo-link", dir.path() / "repo-link" / "assets" / "a.png"));
}

TEST(ShellRepoAssetPath, RequestPathsArePercentDecoded) {
  EXPECT_EQ(asset_path_from_request("/home/a/q%20m/assets/x.png"), fs::path("/home/a/q m/assets/x.png"));
  // Escapes are decoded byte by byte: C3 and A4 together form one UTF-8 letter.
  EXPECT_EQ(asset_path_from_request("/a/%C3%A4.png"), fs::path("/a/\xC3\xA4.png"));
  // "%zz" is not hexadecimal and "%2" ends too early, so both stay in the path as written instead
  // of failing the request.
  EXPECT_EQ(asset_path_from_request("/a/%zz%2"), fs::path("/a/%zz%2"));
  EXPECT_EQ(asset_path_from_request("/a/%2e%2e/b"), fs::path("/a/../b"));  // then refused by the guard
}

}  // namespace
}  // namespace tarvo::app::shell
