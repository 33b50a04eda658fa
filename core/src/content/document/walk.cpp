// The walk of the working folder shared by the document listing and the search.

#include "content/document/walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "content/document/document.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

// Joined as text: `folder / name` copies and re-splits the folder's parts for every entry.
std::string joined_text(const fs::path& folder, std::string_view name) {
  std::string joined = folder.native();
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

fs::path joined_path(const fs::path& folder, std::string_view name) { return fs::path(joined_text(folder, name)); }

bool is_inside(const fs::path& candidate, const fs::path& root) {
  const std::string& c = candidate.native();
  const std::string& r = root.native();
  return c == r || (c.size() > r.size() && c.starts_with(r) && (r.back() == '/' || c[r.size()] == '/'));
}

class MarkdownWalk {
 public:
  MarkdownWalk(const fs::path& canonical_root, const MarkdownFileVisitor& found) : root_(canonical_root), found_(found) {}

  void walk(const fs::path& folder) {
    if (!enter(folder)) return;
    // readdir itself, not a directory_iterator: that builds and splits a path for every entry,
    // which at thousands of documents costs more than the listing.
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;  // a folder that cannot be listed contributes nothing
    const std::unique_ptr<DIR, int (*)(DIR*)> owned(listing, &::closedir);
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(listing);
      if (entry == nullptr) return;  // the end, or a failure: what was listed counts
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      visit(folder, name, entry->d_type);
    }
  }

 private:
  // The entry's type as the folder listing gave it: a plain file or folder costs no stat, only a
  // link (or a file system that gives no types) is looked at further. A plain file is handed on
  // by its name; a path is built only for what must be looked at or entered.
  void visit(const fs::path& folder, std::string_view name, unsigned char type) {
    const bool markdown_named = is_markdown_file_name(name);
    if (type == DT_REG) {
      if (markdown_named) found_(folder, name);
      return;
    }
    const bool folder_named = !is_skipped_folder_name(name);
    if (!folder_named && !markdown_named) return;
    const fs::path path = joined_path(folder, name);
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) return;
      type = IFTODT(info.st_mode);
    }
    if (type == DT_LNK) {
      // Links are followed only while they stay inside the working folder.
      std::error_code ec;
      const fs::path target = fs::canonical(path, ec);
      if (ec || !is_inside(target, root_)) return;
      struct stat info {};
      if (::stat(path.c_str(), &info) != 0) return;
      type = IFTODT(info.st_mode);
    }
    if (type == DT_DIR) {
      if (folder_named) walk(path);
    } else if (markdown_named && type == DT_REG) {
      found_(folder, name);
    }
  }

  // Each folder once, however many links lead to it.
  bool enter(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return false;
    return visited_.emplace(info.st_dev, info.st_ino).second;
  }

  const fs::path& root_;
  const MarkdownFileVisitor& found_;
  std::set<std::pair<dev_t, ino_t>> visited_;
};

}  // namespace

void visit_worktree_markdown_files(const fs::path& root, const fs::path& canonical_root,
                                   const MarkdownFileVisitor& visit) {
  MarkdownWalk(canonical_root, visit).walk(root);
}

std::vector<fs::path> worktree_markdown_files(const fs::path& root, const fs::path& canonical_root) {
  std::vector<fs::path> files;
  visit_worktree_markdown_files(root, canonical_root, [&](const fs::path& folder, std::string_view name) {
    files.push_back(joined_path(folder, name));
  });
  return files;
}

std::vector<std::string> worktree_markdown_file_texts(const fs::path& root, const fs::path& canonical_root) {
  std::vector<std::string> files;
  visit_worktree_markdown_files(root, canonical_root, [&](const fs::path& folder, std::string_view name) {
    files.push_back(joined_text(folder, name));
  });
  return files;
}

}  // namespace tarvo::core
