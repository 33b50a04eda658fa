// The GTK opener against a default application of our own: revealing an item opens its
// folder, and never the item or any other file with its default program.
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "shell/gtk_platform.hpp"
#include "support/test_env.hpp"

namespace tarvo::app::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ShellGtkOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every folder and every text file opens with a handler that writes down what it got.
    const fs::path handler = dir.path() / "record.sh";
    test::write_file(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
    fs::permissions(handler, fs::perms::owner_all);
    test::write_file(dir.path() / "data" / "applications" / "tarvo-test-record.desktop",
                     "[Desktop Entry]\nType=Application\nName=Record\nExec=" + handler.string() +
                         " %u\nMimeType=inode/directory;text/plain;\n");
    test::write_file(dir.path() / "config" / "mimeapps.list",
                     "[Default Applications]\ninode/directory=tarvo-test-record.desktop\n"
                     "text/plain=tarvo-test-record.desktop\n");
    // Set before GIO reads its application folders, which it does once per process.
    g_setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), TRUE);
    g_setenv("XDG_CURRENT_DESKTOP", "", TRUE);
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::create_directories(folder);
    test::write_file(folder / "notes.txt", "plain text");
  }

  std::string recorded(std::chrono::milliseconds wait) const {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!fs::exists(record) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(100ms);
    return fs::exists(record) ? test::read_file(record) : std::string();
  }

  test::TempDir dir;
  fs::path record = dir.path() / "opened.txt";
  fs::path folder = dir.path() / "QMS";
  GtkOpener opener;
};

TEST_F(ShellGtkOpener, RevealOpensTheItemsFolderOnly) {
  // An "item" below a file: its parent is the file, which must not be opened.
  EXPECT_FALSE(opener.reveal(folder / "notes.txt" / "x"));
  EXPECT_TRUE(opener.reveal(folder / "notes.txt"));
  EXPECT_EQ(recorded(5s), folder.string() + "\n");
}

}  // namespace
}  // namespace tarvo::app::shell
