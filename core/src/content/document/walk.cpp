// The walk of the working folder shared by the document listing and the search.

#include "content/document/walk.hpp"

#include <sys/stat.h>

#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "content/document/document.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

bool is_inside(const fs::path& candidate, const fs::path& root) {
  const std::string& c = candidate.native();
  const std::string& r = root.native();
  return c == r || (c.size() > r.size() && c.starts_with(r) && (r.back() == '/' || c[r.size()] == '/'));
}

class MarkdownWalk {
 public:
  MarkdownWalk(const fs::path& canonical_root, std::vector<fs::path>& files) : root_(canonical_root), files_(files) {}

  void walk(const fs::path& folder) {
    if (!enter(folder)) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;  // a folder that cannot be listed contributes nothing
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return;
      visit(*it);
    }
  }

 private:
  // The entry's type as the folder listing gave it: a plain file or folder costs no stat, only a
  // link (or a file system that gives no types) is looked at further.
  void visit(const fs::directory_entry& entry) {
    std::error_code ec;
    const bool link = entry.is_symlink(ec);
    if (ec) return;
    if (link) {
      // Links are followed only while they stay inside the working folder.
      const fs::path target = fs::canonical(entry.path(), ec);
      if (ec || !is_inside(target, root_)) return;
    }
    const bool folder = entry.is_directory(ec);
    if (ec) return;
    const std::string name = entry.path().filename().native();
    if (folder) {
      if (!is_skipped_folder_name(name)) walk(entry.path());
    } else if (is_markdown_file_name(name) && entry.is_regular_file(ec) && !ec) {
      files_.push_back(entry.path());
    }
  }

  // Each folder once, however many links lead to it.
  bool enter(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return false;
    return visited_.emplace(info.st_dev, info.st_ino).second;
  }

  const fs::path& root_;
  std::vector<fs::path>& files_;
  std::set<std::pair<dev_t, ino_t>> visited_;
};

}  // namespace

std::vector<fs::path> worktree_markdown_files(const fs::path& root, const fs::path& canonical_root) {
  std::vector<fs::path> files;
  MarkdownWalk(canonical_root, files).walk(root);
  return files;
}

}  // namespace tarvo::core
