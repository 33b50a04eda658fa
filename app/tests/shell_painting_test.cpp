// Which machines get the web view's CPU painting: those where GL could only be software.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/painting.hpp"
#include "support/test_env.hpp"

namespace tarvo::app::shell {
namespace {

namespace fs = std::filesystem;

TEST(ShellPainting, AGraphicsDeviceIsARenderNodeACardOrTheNvidiaNode) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // under the device folder
    bool device;
  };
  const Case cases[] = {
      {"no dri folder", {}, false},
      {"an empty dri folder", {"dri/"}, false},
      {"only the by-path links", {"dri/by-path/"}, false},
      {"a render node", {"dri/renderD128"}, true},
      {"a card without a render node", {"dri/card0"}, true},
      {"the proprietary driver", {"nvidia0"}, true},
      {"the driver's control node alone", {"nvidiactl"}, false},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that a node made for an earlier one cannot count.
    const test::TempDir devices;
    for (const std::string& file : c.files) {
      const fs::path path = devices.path() / file;
      // A trailing slash in the case table asks for a folder; any other entry becomes a file, with
      // its parent folders made first.
      if (file.ends_with('/')) {
        fs::create_directories(path);
      } else {
        fs::create_directories(path.parent_path());
        // An ordinary one-byte file is enough to be found, so detection goes by the name and not
        // by the kind of file.
        std::ofstream(path).put('\0');
      }
    }
    EXPECT_EQ(has_graphics_device(devices.path()), c.device) << c.name;
  }
}

TEST(ShellPainting, TheUsersChoiceStands) {
  constexpr const char* kVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  for (const char* chosen : {"0", "1"}) {
    // The last argument makes setenv overwrite, so the second round really starts from "1".
    setenv(kVariable, chosen, 1);
    choose_web_painting();
    EXPECT_STREQ(std::getenv(kVariable), chosen);
  }
  unsetenv(kVariable);
  choose_web_painting();
  // The outcome depends on the machine running the test, so both are covered, with the function's
  // own default lookup deciding which applies.
  if (!has_graphics_device()) {
    EXPECT_STREQ(std::getenv(kVariable), "1") << "no graphics device: CPU painting";
  } else {
    EXPECT_EQ(std::getenv(kVariable), nullptr) << "a graphics device: GL painting";
  }
  // The environment belongs to the whole process; left set, the variable would count as the user's
  // choice in later tests.
  unsetenv(kVariable);
}

}  // namespace
}  // namespace tarvo::app::shell
