// The marker of a running change and the clearing of what a killed one left (see the header).

#include "git/unfinished_change.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "git/commits.hpp"
#include "git/git_call.hpp"
#include "git/repository.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLockSuffix = ".lock";

// What a marker says: the writing process and the git folder of the worktree it changed.
struct Marker {
  long pid = 0;
  fs::path git_folder;
  timespec written{};
};

bool same_or_later(const timespec& time, const timespec& reference) {
  return time.tv_sec > reference.tv_sec || (time.tv_sec == reference.tv_sec && time.tv_nsec >= reference.tv_nsec);
}

// A regular file (never a link) written since the marker.
bool written_since(const fs::path& file, const Marker& marker) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && same_or_later(st.st_mtim, marker.written);
}

void remove_if_written_since(const fs::path& file, const Marker& marker) {
  if (written_since(file, marker)) ::unlink(file.c_str());
}

// "<pid>\n<git folder>"; none when the file is missing. A marker cut short by the kill that
// left it still counts (its time alone guards the lock files); its process is then 0.
std::optional<Marker> read_marker(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Marker marker;
  marker.written = st.st_mtim;
  const auto text = read_file_bytes(file);
  if (!text) return marker;
  const std::size_t end = text->find('\n');
  if (end == std::string::npos) return marker;
  long pid = 0;
  const auto [rest, ec] = std::from_chars(text->data(), text->data() + end, pid);
  if (ec != std::errc() || rest != text->data() + end || pid <= 0) return marker;
  marker.pid = pid;
  marker.git_folder = text->substr(end + 1);
  return marker;
}

// Lock files of the references below `folder` of the common git folder.
void remove_reference_locks(const fs::path& common, std::string_view folder, const Marker& marker) {
  const fs::path path = common / folder;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(kLockSuffix)) remove_if_written_since(it->path(), marker);
  }
}

// The temporary files of the marker's process below `folder`, not entering git folders.
void remove_temporary_files(const fs::path& folder, const Marker& marker) {
  std::error_code ec;
  auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (is_temporary_file_of(name, marker.pid)) remove_if_written_since(it->path(), marker);
  }
}

std::string without_trailing_separator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The working folder of the worktree whose git folder the marker names: this repository's
// own, or one of its linked worktrees (`<common>/worktrees/<name>`). Nothing else a marker may
// say is believed; none for a bare repository.
std::optional<fs::path> marked_working_folder(git_repository* repo, const fs::path& common, const Marker& marker) {
  const fs::path git_folder = without_trailing_separator(marker.git_folder.lexically_normal().string());
  if (git_folder == without_trailing_separator(git_repository_path(repo))) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return std::nullopt;
    return fs::path(workdir);
  }
  if (git_folder.parent_path() != common / "worktrees" || git_folder.filename().string().starts_with('.')) {
    return std::nullopt;
  }
  auto linked = git_find(git_repository_open, git_folder.c_str());
  if (!linked || git_repository_workdir(linked.get()) == nullptr) return std::nullopt;
  return fs::path(git_repository_workdir(linked.get()));
}

void clear_leftovers(git_repository* repo, const fs::path& common, const Marker& marker) {
  // Killed before its first commit, a new repository has no main branch yet.
  const std::string main = main_branch_name(repo).value_or("main");
  remove_if_written_since(common / "refs/heads" / (main + std::string(kLockSuffix)), marker);
  remove_reference_locks(common, fmt::format("refs/heads/{}", kDraftBranchPrefix), marker);
  remove_reference_locks(common, fmt::format("refs/tags/{}", kReleaseTagPrefix), marker);
  remove_if_written_since(common / "packed-refs.lock", marker);
  remove_temporary_files(common / "tarvo", marker);

  const auto workdir = marked_working_folder(repo, common, marker);
  if (!workdir || marker.pid == 0) return;
  const fs::path git_folder = without_trailing_separator(marker.git_folder.lexically_normal().string());
  remove_if_written_since(git_folder / "index.lock", marker);
  remove_if_written_since(git_folder / "HEAD.lock", marker);
  remove_temporary_files(*workdir, marker);
}

}  // namespace

Result<fs::path> begin_change(git_repository* repo) {
  const char* common_text = git_repository_commondir(repo);
  if (common_text == nullptr) return fail(CoreErrorCode::git_failed, "repository has no git folder");
  const fs::path common = without_trailing_separator(common_text);
  const fs::path folder = common / "tarvo";
  const fs::path file = folder / kUnfinishedChangeFileName;

  if (const auto left = read_marker(file)) clear_leftovers(repo, common, *left);

  ::unlink(file.c_str());  // a new file: its time is this change's start
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Not flushed to disk: it guards against a killed process, whose writes the system keeps.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(CoreErrorCode::git_failed, fmt::format("change marker: {}", std::strerror(errno)));
  const std::string text = fmt::format("{}\n{}", static_cast<long>(::getpid()), git_repository_path(repo));
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int closed = ::close(fd);
  if (!written || closed != 0) {
    ::unlink(file.c_str());
    return fail(CoreErrorCode::git_failed, "change marker: cannot write");
  }
  return file;
}

void end_change(const fs::path& marker) noexcept {
  if (!marker.empty()) ::unlink(marker.c_str());
}

}  // namespace tarvo::core
