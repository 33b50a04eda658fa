#include "base/fs.hpp"

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_env.hpp"

using namespace tarvo::core;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(Files, AtomicWriteCreatesAndReplacesWithoutLeftovers) {
  tarvo::test::TempDir dir;
  const fs::path file = dir / "signers.json";
  const std::string binary("a\0b\xff\n", 5);
  ASSERT_TRUE(write_file_atomic(file, binary));
  EXPECT_EQ(tarvo::test::read_file(file), binary);
  EXPECT_EQ(*read_file_bytes(file), binary);

  ASSERT_TRUE(write_file_atomic(file, "second"));
  EXPECT_EQ(*read_file_bytes(file), "second");
  ASSERT_TRUE(write_file_atomic(file, ""));
  EXPECT_EQ(*read_file_bytes(file), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"signers.json"});

  std::string large(3 * 1024 * 1024 + 7, 'x');
  large[12345] = 'y';
  ASSERT_TRUE(write_file_atomic(file, large));
  EXPECT_EQ(*read_file_bytes(file), large);
}

// A regular file may hold more than its stated size (the kernel's own files state none): it
// is read to its end all the same.
TEST(Files, AFileIsReadToItsEndWhateverSizeItStates) {
  const auto status = read_file_bytes("/proc/self/status");
  ASSERT_TRUE(status) << status.error().detail;
  EXPECT_TRUE(status->starts_with("Name:")) << *status;
  EXPECT_NE(status->find("\nPid:"), std::string::npos);
  EXPECT_TRUE(status->ends_with("\n"));
}

TEST(Files, AtomicWriteKeepsPermissionsOfAnExistingFile) {
  tarvo::test::TempDir dir;
  const fs::path file = dir / "script.sh";
  tarvo::test::write_file(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0750), 0);
  ASSERT_TRUE(write_file_atomic(file, "new"));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);

  // A new file gets the ordinary mode of a new file, not the private mode of a temporary file.
  const fs::path fresh = dir / "fresh.txt";
  ASSERT_TRUE(write_file_atomic(fresh, "x"));
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
}

TEST(Files, AtomicWriteReplacesASymlinkInsteadOfWritingThroughIt) {
  tarvo::test::TempDir dir;
  tarvo::test::write_file(dir / "outside.txt", "keep");
  fs::create_symlink(dir / "outside.txt", dir / "link.txt");
  ASSERT_TRUE(write_file_atomic(dir / "link.txt", "new"));
  EXPECT_EQ(tarvo::test::read_file(dir / "outside.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(*read_file_bytes(dir / "link.txt"), "new");
}

TEST(Files, FailuresAreReadFailedWithACause) {
  tarvo::test::TempDir dir;
  auto no_folder = write_file_atomic(dir / "missing" / "x.json", "x");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().code, CoreErrorCode::read_failed);
  EXPECT_NE(no_folder.error().detail.find("No such file"), std::string::npos) << no_folder.error().detail;

  fs::create_directory(dir / "folder");
  tarvo::test::write_file(dir / "folder" / "inside", "x");
  auto onto_folder = write_file_atomic(dir / "folder", "x");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error().code, CoreErrorCode::read_failed);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder"});  // the temporary file is gone

  auto missing = read_file_bytes(dir / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, CoreErrorCode::read_failed);
  auto folder = read_file_bytes(dir / "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, CoreErrorCode::read_failed);
}

// A link to a device or a FIFO in a repository must never make a read block or run forever.
TEST(Files, ReadsOnlyRegularFiles) {
  tarvo::test::TempDir temp;
  const auto dir = temp.path();
  std::filesystem::create_symlink("/dev/zero", dir / "zero.md");
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "pipe.md", dir / "pipe-link.md");
  for (const char* name : {"zero.md", "pipe.md", "pipe-link.md"}) {
    auto r = read_file_bytes(dir / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().code, CoreErrorCode::read_failed) << name;
  }
  tarvo::test::write_file(dir / "plain.md", "text");
  std::filesystem::create_symlink(dir / "plain.md", dir / "plain-link.md");
  EXPECT_EQ(*read_file_bytes(dir / "plain-link.md"), "text");
}

// A killed writer's temporary files are told from a live writer's by the process in the name.
TEST(Files, TemporaryNamesNameTheirProcess) {
  const long self = ::getpid();
  const std::string name = temporary_file_name("POL-001.md");
  EXPECT_TRUE(name.starts_with(".POL-001.md.tmp-")) << name;
  EXPECT_TRUE(is_temporary_file_of(name, self));
  EXPECT_FALSE(is_temporary_file_of(name, self + 1));
  const std::string mark = ".tmp-" + std::to_string(self) + "-";
  const std::string digits = "0123456789abcdef";
  struct Case {
    std::string name;
    bool ours;
  };
  const std::vector<Case> cases = {
      {".a.md" + mark + digits, true},
      {".a.tmp-2.md" + mark + digits, true},
      {"a.md" + mark + digits, false},                          // no leading dot
      {"." + mark + digits, false},                             // no file name
      {".a.md" + mark + digits.substr(1), false},               // digits missing
      {".a.md" + mark + "0123456789abcdeF", false},             // not lower-case hex
      {".a.md.tmp-9" + std::to_string(self) + "-" + digits, false},  // another process
      {".a.md" + mark + digits + ".md", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_temporary_file_of(c.name, self), c.ours) << c.name;
}

// A file read by its name in an open folder, into a buffer kept from file to file: each answer
// is exactly that file, whatever a larger file left in the buffer, and the same files are
// refused as by read_file_bytes.
TEST(Files, ReadsByNameInAFolderIntoAReusedBuffer) {
  tarvo::test::TempDir temp;
  const fs::path dir = temp.path();
  tarvo::test::write_file(dir / "large.md", std::string(10000, 'L'));
  tarvo::test::write_file(dir / "small.md", "small");
  tarvo::test::write_file(dir / "empty.md", "");
  fs::create_directory(dir / "folder.md");
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.md");
  const int folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  std::string buffer;
  for (const char* name : {"large.md", "small.md", "empty.md", "large.md"}) {
    const auto bytes = read_file_at(folder, name, dir / name, buffer);
    ASSERT_TRUE(bytes) << name << ": " << bytes.error().detail;
    EXPECT_EQ(*bytes, tarvo::test::read_file(dir / name)) << name;
  }
  for (const char* name : {"folder.md", "pipe.md", "zero.md", "missing.md"}) {
    const auto refused = read_file_at(folder, name, dir / name, buffer);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().code, CoreErrorCode::read_failed) << name;
    EXPECT_NE(refused.error().detail.find((dir / name).string()), std::string::npos) << refused.error().detail;
  }
  ::close(folder);

  // A file holding more than it states is read to its end into the small buffer.
  buffer.assign(4, 'x');
  const auto status = read_file_at(AT_FDCWD, "/proc/self/status", "/proc/self/status", buffer);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->starts_with("Name:"));
  EXPECT_TRUE(status->ends_with("\n"));
}
