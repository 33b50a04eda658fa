// The window-size rules: what a resize remembers, and when closing writes config.json.
#include <gtest/gtest.h>

#include <filesystem>

#include "frame/device_config.hpp"
#include "shell/window_size.hpp"
#include "support/test_env.hpp"

namespace tarvo::app::shell {
namespace {

TEST(ShellWindowSize, OpensAtTheStoredSizeElseTheDefault) {
  AppConfig config;
  // A fresh config has no stored size, so the default applies.
  EXPECT_EQ(initial_window_size(config), (WindowSize{1280.0, 800.0}));
  config.window_size = WindowSize{1000.0, 700.0};
  EXPECT_EQ(initial_window_size(config), (WindowSize{1000.0, 700.0}));
  EXPECT_EQ(kMinimumWindowSize, (WindowSize{720.0, 480.0}));
}

TEST(ShellWindowSize, ResizeRules) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    // For both optionals, empty means that the window system could not answer the query, which is
    // different from an answer of false or 1.0.
    std::optional<bool> fullscreen;
    std::optional<double> scale;
    std::optional<WindowSize> remembered;
  };
  // Sizes arrive in physical pixels and are remembered divided by the scale: 1920 x 1200 at 1.5
  // gives 1280 x 800, and 900 x 600 at 2.0 gives 450 x 300. The latter is below the minimum size
  // and is still remembered as it is. One zero side is enough to ignore a resize.
  const Case cases[] = {
      {"plain", 1000, 700, false, 1.0, WindowSize{1000.0, 700.0}},
      {"scale 1.5", 1920, 1200, false, 1.5, WindowSize{1280.0, 800.0}},
      {"failed scale query counts as 1.0", 1920, 1200, false, std::nullopt, WindowSize{1920.0, 1200.0}},
      {"failed full-screen query counts as windowed", 900, 600, std::nullopt, 2.0, WindowSize{450.0, 300.0}},
      {"minimised", 0, 0, false, 1.0, std::nullopt},
      {"zero width", 0, 600, false, 1.0, std::nullopt},
      {"full screen", 1920, 1080, true, 1.0, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new memory for each case, since an ignored resize would otherwise leave the size of the
    // case before.
    WindowSizeMemory memory;
    memory.on_resized(c.width, c.height, c.fullscreen, c.scale);
    EXPECT_EQ(memory.remembered(), c.remembered) << c.name;
  }
}

TEST(ShellWindowSize, IgnoredResizesKeepTheLastRememberedSize) {
  WindowSizeMemory memory;
  memory.on_resized(1100, 750, false, 1.0);
  // The minimised and the full-screen resize come last, so a rule that cleared or replaced the
  // size would show.
  memory.on_resized(0, 0, false, 1.0);
  memory.on_resized(2560, 1440, true, 1.0);
  EXPECT_EQ(memory.remembered(), (WindowSize{1100.0, 750.0}));
}

class ShellWindowSizeSave : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Only the path is set here and the folder is not created, so a config.json that appears was
  // written by the code under test.
  ConfigFolder folder{dir.path() / "com.kelbrin.tarvo"};
  std::filesystem::path file() const { return dir.path() / "com.kelbrin.tarvo" / "config.json"; }
};

TEST_F(ShellWindowSizeSave, NothingRememberedWritesNothing) {
  WindowSizeMemory memory;
  save_window_size(memory, folder);
  // With nothing remembered, closing must not leave behind a file of default settings.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ShellWindowSizeSave, WritesANewSizeAndKeepsTheOtherSettings) {
  AppConfig stored;
  stored.locale = "de";
  stored.repo_path = "/srv/qms";
  ASSERT_TRUE(save_config(folder, stored));
  WindowSizeMemory memory;
  memory.on_resized(1000, 700, false, 1.0);
  save_window_size(memory, folder);
  // Reading the file back shows that saving starts from the stored settings and changes the size
  // alone; writing a fresh config would lose the locale and the repository path.
  const AppConfig read = load_config(folder);
  EXPECT_EQ(read.window_size, (WindowSize{1000.0, 700.0}));
  EXPECT_EQ(read.locale, "de");
  EXPECT_EQ(read.repo_path, "/srv/qms");
}

TEST_F(ShellWindowSizeSave, TheSameSizeAsStoredIsNotWrittenAgain) {
  AppConfig stored;
  stored.window_size = WindowSize{1000.0, 700.0};
  ASSERT_TRUE(save_config(folder, stored));
  const auto before = std::filesystem::last_write_time(file());
  const std::string bytes = test::read_file(file());
  // Make a rewrite visible even on a coarse clock.
  std::filesystem::last_write_time(file(), before - std::chrono::hours(1));
  WindowSizeMemory memory;
  memory.on_resized(1000, 700, false, 1.0);
  save_window_size(memory, folder);
  // A rewrite would stamp the file with the current time, an hour or more after the one set above.
  // The bytes alone could not show it, because the same settings may well produce the same text.
  EXPECT_EQ(std::filesystem::last_write_time(file()), before - std::chrono::hours(1));
  EXPECT_EQ(test::read_file(file()), bytes);
}

TEST_F(ShellWindowSizeSave, AnUnwritableFolderIsIgnored) {
  const std::filesystem::path blocker = dir.path() / "com.kelbrin.tarvo";
  // A regular file now has the folder's name, so the folder cannot be created. Unlike taking away
  // permissions, this also works when the tests run as root.
  test::write_file(blocker, "a file where the folder should be");
  WindowSizeMemory memory;
  memory.on_resized(1000, 700, false, 1.0);
  save_window_size(memory, folder);  // must neither throw nor stop
  // Nothing was written in its place: the file stays as it was, and nothing appeared beside it.
  EXPECT_TRUE(std::filesystem::is_regular_file(blocker));
  EXPECT_EQ(test::read_file(blocker), "a file where the folder should be");
  // The file itself is the one entry expected, so a temporary file or a second folder left beside
  // it would make the count 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace tarvo::app::shell
