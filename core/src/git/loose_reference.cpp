#include "git/loose_reference.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "git/git_call.hpp"
#include "git/packed_refs.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSymbolicPrefix = "ref: ";
constexpr int kNesting = 5;  // libgit2's limit for following symbolic references

std::unexpected<GitFailure> refusal(int code, int klass, std::string message) {
  return std::unexpected(GitFailure{code, klass, std::move(message)});
}

std::unexpected<GitFailure> os_failure(std::string_view what, const fs::path& path, int error) {
  return refusal(GIT_ERROR, GIT_ERROR_OS, fmt::format("{} '{}': {}", what, path.string(), std::strerror(error)));
}

std::string hex(const git_oid& id) {
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, &id);
  return text;
}

bool is_writable_name(std::string_view name) {
  if (!name.starts_with("refs/heads/") && !name.starts_with("refs/tags/")) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  int valid = 0;
  return git_reference_name_is_valid(&valid, std::string(name).c_str()) == 0 && valid != 0;
}

// What a loose reference file holds.
struct LooseValue {
  enum class Kind { missing, direct, symbolic, unreadable } kind = Kind::missing;
  git_oid id{};
  std::string target;  // a symbolic reference's
};

LooseValue read_loose(const fs::path& file) {
  LooseValue value;
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::exists(status)) return value;
  if (!fs::is_regular_file(status)) {
    value.kind = LooseValue::Kind::unreadable;
    return value;
  }
  const auto bytes = read_file_bytes(file);
  if (!bytes) {
    value.kind = LooseValue::Kind::unreadable;
    return value;
  }
  std::string_view text(*bytes);
  if (text.starts_with(kSymbolicPrefix)) {
    text.remove_prefix(kSymbolicPrefix.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    value.kind = LooseValue::Kind::symbolic;
    value.target = std::string(text);
    return value;
  }
  // As libgit2 reads one: 40 hex digits, then nothing or white space.
  if (text.size() < GIT_OID_HEXSZ || git_oid_fromstrn(&value.id, text.data(), GIT_OID_HEXSZ) != 0 ||
      (text.size() > GIT_OID_HEXSZ && std::isspace(static_cast<unsigned char>(text[GIT_OID_HEXSZ])) == 0)) {
    value.kind = LooseValue::Kind::unreadable;
    return value;
  }
  value.kind = LooseValue::Kind::direct;
  return value;
}

// The lock `<file>.lock`, created exclusively; removed again unless it was renamed into place.
class ReferenceLock {
 public:
  static std::expected<ReferenceLock, GitFailure> take(const fs::path& file) {
    fs::path lock = file;
    lock += ".lock";
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) {
        return refusal(GIT_ELOCKED, GIT_ERROR_REFERENCE,
                       fmt::format("'{}' exists: another program is changing this reference, or one stopped while it "
                                   "did; the file is left alone (remove it once no git program runs)",
                                   lock.string()));
      }
      return os_failure("cannot create the lock", lock, errno);
    }
    return ReferenceLock(std::move(lock), fd);
  }

  ReferenceLock(ReferenceLock&& other) noexcept
      : lock_(std::move(other.lock_)), fd_(std::exchange(other.fd_, -1)), held_(std::exchange(other.held_, false)) {}
  ReferenceLock& operator=(ReferenceLock&&) = delete;
  ~ReferenceLock() { release(); }

  // Gives the lock up without writing: the lock file goes.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (held_) ::unlink(lock_.c_str());
    held_ = false;
  }

  // Writes `content` into the lock and renames it over `file`.
  std::expected<void, GitFailure> commit(const fs::path& file, std::string_view content) {
    std::size_t written = 0;
    while (written < content.size()) {
      const ssize_t n = ::write(fd_, content.data() + written, content.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return os_failure("cannot write", lock_, errno);
      written += static_cast<std::size_t>(n);
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return os_failure("cannot write", lock_, errno);
    if (::rename(lock_.c_str(), file.c_str()) != 0) return os_failure("cannot move into place", lock_, errno);
    held_ = false;
    return {};
  }

 private:
  ReferenceLock(fs::path lock, int fd) : lock_(std::move(lock)), fd_(fd), held_(true) {}
  fs::path lock_;
  int fd_ = -1;
  bool held_ = false;
};

// Makes room for the file of `name` below `base`: the folders on the way are created, and an
// empty folder hierarchy in the file's place (left by deleted references) is removed, as libgit2
// and git do. A file on the way, or references below the name, collide with it.
std::expected<void, GitFailure> prepare_place(const fs::path& base, std::string_view name, std::string_view what) {
  const fs::path file = base / std::string(name);
  std::error_code ec;
  // The reflog folder of a repository that has none yet.
  if (::mkdir(base.c_str(), 0777) != 0 && errno != EEXIST) return os_failure("cannot create folder", base, errno);
  fs::path folder = base;
  const fs::path relative = fs::path(std::string(name)).parent_path();
  for (const fs::path& part : relative) {
    folder /= part;
    const auto status = fs::symlink_status(folder, ec);
    if (fs::is_directory(status)) continue;
    if (fs::exists(status)) {
      return refusal(GIT_ERROR, GIT_ERROR_REFERENCE,
                     fmt::format("cannot write {} '{}': '{}' is in the way", what, name, folder.string()));
    }
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return os_failure("cannot create folder", folder, errno);
  }
  if (fs::is_directory(fs::symlink_status(file, ec))) {
    // Only empty folders go; the first non-empty one stops the removal.
    const auto remove_empty = [](const fs::path& root, auto& self) -> bool {
      std::error_code walk;
      for (const auto& entry : fs::directory_iterator(root, walk)) {
        if (!entry.is_directory(walk) || entry.is_symlink(walk) || !self(entry.path(), self)) return false;
      }
      return !walk && ::rmdir(root.c_str()) == 0;
    };
    if (!remove_empty(file, remove_empty)) {
      return refusal(GIT_ERROR, GIT_ERROR_REFERENCE,
                     fmt::format("cannot write {} '{}': there are references below that name", what, name));
    }
  }
  return {};
}

// core.logAllRefUpdates as libgit2 applies it: whether a change of `name` gets a reflog line.
std::expected<bool, GitFailure> should_log(git_repository* repo, const fs::path& log_file, std::string_view name) {
  auto config = git_out_code(git_repository_config_snapshot, repo);
  if (config.code != 0) return std::unexpected(last_git_failure(config.code));
  const char* text = nullptr;
  const int found = git_config_get_string(&text, config.value.get(), "core.logallrefupdates");
  bool log_heads = git_repository_is_bare(repo) == 0;
  if (found == 0) {
    if (strcasecmp(text, "always") == 0) return true;
    int value = 0;
    if (git_config_parse_bool(&value, text) != 0) return std::unexpected(last_git_failure(GIT_ERROR));
    log_heads = value != 0;
  } else if (found != GIT_ENOTFOUND) {
    return std::unexpected(last_git_failure(found));
  }
  if (!log_heads) return false;
  std::error_code ec;
  return name == "HEAD" || name.starts_with("refs/heads/") || name.starts_with("refs/remotes/") ||
         name.starts_with("refs/notes/") || fs::is_regular_file(log_file, ec);
}

// One reflog line as libgit2 writes it: "<old> <new> <name> <<email>> <time> <zone>\t<message>",
// every line feed of the message a space, white space at the end dropped.
std::expected<std::string, GitFailure> reflog_line(git_repository* repo, const git_oid& old_id, const git_oid& new_id,
                                                   std::string_view message) {
  git_signature* raw = nullptr;
  if (git_signature_default(&raw, repo) != 0 && git_signature_now(&raw, "unknown", "unknown") != 0) {
    return std::unexpected(last_git_failure(GIT_ERROR));
  }
  git_ptr<git_signature> who(raw);
  int offset = who->when.offset;
  const char sign = offset < 0 || who->when.sign == '-' ? '-' : '+';
  if (offset < 0) offset = -offset;
  std::string line = fmt::format("{} {} {} <{}> {} {}{:02}{:02}", hex(old_id), hex(new_id), who->name, who->email,
                                 static_cast<unsigned>(who->when.time), sign, offset / 60, offset % 60);
  line.push_back('\t');
  for (const char c : message) line.push_back(c == '\n' ? ' ' : c);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())) != 0) line.pop_back();
  line.push_back('\n');
  return line;
}

std::expected<void, GitFailure> append_reflog(const fs::path& base, std::string_view name, const std::string& line) {
  TRY(prepare_place(base / "logs", name, "the reflog of"));
  const fs::path file = base / "logs" / std::string(name);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return os_failure("cannot open reflog", file, errno);
  const ssize_t n = ::write(fd, line.data(), line.size());
  const int error = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(line.size())) return os_failure("cannot append to reflog", file, error);
  return {};
}

// Whether HEAD of the git folder `git_dir` leads to `name`, following symbolic references as
// libgit2 does before it writes HEAD's reflog line for a change of `name`.
bool head_leads_to(const fs::path& git_dir, const fs::path& common, std::string_view name) {
  LooseValue head = read_loose(git_dir / "HEAD");
  for (int depth = 0; depth < kNesting && head.kind == LooseValue::Kind::symbolic; ++depth) {
    if (head.target == name) return true;
    if (!head.target.starts_with("refs/")) return false;
    head = read_loose(common / head.target);
  }
  return false;
}

// What `name` names now: its loose file, else its `packed-refs` line. `collides` tells whether a
// packed reference's name is a folder of `name` or lies below it (looked for only when no loose
// file exists: a reference that exists cannot collide).
struct CurrentValue {
  std::optional<git_oid> id;
  bool symbolic = false;
  bool packed = false;
  bool collides = false;
};

std::expected<CurrentValue, GitFailure> current_value(const fs::path& common, std::string_view name) {
  CurrentValue current;
  const LooseValue loose = read_loose(common / std::string(name));
  switch (loose.kind) {
    case LooseValue::Kind::direct:
      current.id = loose.id;
      return current;
    case LooseValue::Kind::symbolic:
      current.symbolic = true;
      return current;
    case LooseValue::Kind::unreadable:
      return refusal(GIT_ERROR, GIT_ERROR_REFERENCE, fmt::format("the loose reference '{}' cannot be read", name));
    case LooseValue::Kind::missing:
      break;
  }
  auto packed = PackedRefs::open(common);
  if (!packed) return refusal(GIT_ERROR, GIT_ERROR_REFERENCE, packed.error().detail);
  if (const auto entry = packed->find(name)) {
    current.id = entry->target;
    current.packed = true;
    return current;
  }
  for (std::size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
    if (packed->find(name.substr(0, slash))) current.collides = true;
  }
  packed->for_each_with_prefix(std::string(name) + "/", [&](const PackedRef&) { current.collides = true; });
  return current;
}


// The id `name` leads to ("HEAD" in the git folder, the rest in the common one), following
// symbolic references; none when it leads nowhere.
std::expected<std::optional<git_oid>, GitFailure> resolve(const fs::path& git_dir, const fs::path& common,
                                                          std::string name) {
  for (int depth = 0; depth <= kNesting; ++depth) {
    const LooseValue loose = read_loose((name == "HEAD" ? git_dir : common) / name);
    switch (loose.kind) {
      case LooseValue::Kind::direct:
        return std::optional<git_oid>(loose.id);
      case LooseValue::Kind::symbolic:
        name = loose.target;
        continue;
      case LooseValue::Kind::unreadable:
        return refusal(GIT_ERROR, GIT_ERROR_REFERENCE, fmt::format("the loose reference '{}' cannot be read", name));
      case LooseValue::Kind::missing:
        break;
    }
    if (!name.starts_with("refs/")) return std::optional<git_oid>();
    auto packed = PackedRefs::open(common);
    if (!packed) return refusal(GIT_ERROR, GIT_ERROR_REFERENCE, packed.error().detail);
    const auto entry = packed->find(name);
    return entry ? std::optional<git_oid>(entry->target) : std::optional<git_oid>();
  }
  return refusal(GIT_ENOTFOUND, GIT_ERROR_REFERENCE, "symbolic references nest too deep");
}

// A reference name as the reflog's "checkout: moving" text gives it: without refs/heads/,
// refs/tags/, refs/remotes/ or refs/.
std::string_view shorthand(std::string_view name) {
  for (const std::string_view prefix : {"refs/heads/", "refs/tags/", "refs/remotes/", "refs/"}) {
    if (name.starts_with(prefix)) return name.substr(prefix.size());
  }
  return name;
}

// Removes the folders of `name` below `base` that its removal left empty, up to the folder of
// its kind (refs/heads/, refs/tags/), as libgit2 does after deleting a reference.
void prune_empty_folders(const fs::path& base, std::string_view name) {
  const std::size_t kind = name.find('/', std::string_view("refs/").size());
  if (kind == std::string_view::npos) return;
  const fs::path stop = base / std::string(name.substr(0, kind));
  for (fs::path folder = (base / std::string(name)).parent_path(); folder != stop && folder.has_relative_path();
       folder = folder.parent_path()) {
    if (::rmdir(folder.c_str()) != 0) break;
  }
}

}  // namespace

std::expected<void, GitFailure> write_reference(git_repository* repo, std::string_view name, const git_oid& target,
                                                const ReferencePrecondition& precondition,
                                                std::string_view log_message) {
  if (!is_writable_name(name)) {
    return refusal(GIT_EINVALIDSPEC, GIT_ERROR_REFERENCE, fmt::format("'{}' is no branch or tag name", name));
  }
  const fs::path common(git_repository_commondir(repo));
  const fs::path git_dir(git_repository_path(repo));
  const fs::path file = common / std::string(name);

  TRY(prepare_place(common, name, "reference"));
  auto lock = ReferenceLock::take(file);
  if (!lock) return std::unexpected(lock.error());

  // Everything below is decided under the lock: nobody else moves the reference meanwhile.
  const CurrentValue current = TRY(current_value(common, name));
  if (current.collides) {
    return refusal(GIT_ERROR, GIT_ERROR_REFERENCE,
                   fmt::format("the reference '{}' collides with an existing one of packed-refs", name));
  }
  const bool exists = current.id || current.symbolic;
  switch (precondition.kind) {
    case ReferencePrecondition::Kind::anything:
      break;
    case ReferencePrecondition::Kind::absent:
      if (exists) {
        return refusal(GIT_EEXISTS, GIT_ERROR_REFERENCE,
                       fmt::format("failed to write reference '{}': a reference with that name already exists.", name));
      }
      break;
    case ReferencePrecondition::Kind::names:
      if (!current.id || !git_oid_equal(&*current.id, &precondition.id)) {
        return refusal(GIT_EMODIFIED, GIT_ERROR_REFERENCE, "old reference value does not match");
      }
      break;
  }
  if (current.symbolic) {
    return refusal(GIT_EMODIFIED, GIT_ERROR_REFERENCE, fmt::format("'{}' is a symbolic reference", name));
  }
  if (current.id && git_oid_equal(&*current.id, &target)) return {};  // as libgit2: no change, no reflog line

  git_oid old_id{};
  if (current.id) old_id = *current.id;
  if (TRY(should_log(repo, common / "logs" / std::string(name), name))) {
    const std::string line = TRY(reflog_line(repo, old_id, target, log_message));
    TRY(append_reflog(common, name, line));
    if (head_leads_to(git_dir, common, name)) TRY(append_reflog(git_dir, "HEAD", line));
  }
  return lock->commit(file, hex(target) + "\n");
}

std::expected<bool, GitFailure> delete_loose_reference(git_repository* repo, std::string_view name,
                                                      const git_oid& expected) {
  if (!is_writable_name(name)) {
    return refusal(GIT_EINVALIDSPEC, GIT_ERROR_REFERENCE, fmt::format("'{}' is no branch or tag name", name));
  }
  const fs::path common(git_repository_commondir(repo));
  const fs::path file = common / std::string(name);
  const auto in_packed = [&]() -> std::expected<bool, GitFailure> {
    auto packed = PackedRefs::open(common);
    if (!packed) return refusal(GIT_ERROR, GIT_ERROR_REFERENCE, packed.error().detail);
    return packed->find(name).has_value();
  };
  if (read_loose(file).kind == LooseValue::Kind::missing) {
    // Nothing loose to remove (and no folder to hold a lock file): packed, or not there at all.
    if (TRY(in_packed())) return false;
    return refusal(GIT_ENOTFOUND, GIT_ERROR_REFERENCE, fmt::format("reference '{}' not found", name));
  }
  auto lock = ReferenceLock::take(file);
  if (!lock) return std::unexpected(lock.error());
  if (TRY(in_packed())) return false;  // packed-refs must be rewritten: libgit2's work
  const LooseValue loose = read_loose(file);
  if (loose.kind == LooseValue::Kind::missing) {
    return refusal(GIT_ENOTFOUND, GIT_ERROR_REFERENCE, fmt::format("reference '{}' not found", name));
  }
  if (loose.kind != LooseValue::Kind::direct || !git_oid_equal(&loose.id, &expected)) {
    return refusal(GIT_EMODIFIED, GIT_ERROR_REFERENCE, "old reference value does not match");
  }
  const fs::path log = common / "logs" / std::string(name);
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(log, ec))) {
    if (::unlink(log.c_str()) != 0) return os_failure("cannot remove reflog", log, errno);
    prune_empty_folders(common / "logs", name);
  }
  if (::unlink(file.c_str()) != 0) return os_failure("cannot remove", file, errno);
  lock->release();  // before the folders go: its file lies in the last of them
  prune_empty_folders(common, name);
  return true;
}

std::expected<void, GitFailure> point_head_at(git_repository* repo, std::string_view branch) {
  if (!branch.starts_with("refs/heads/") || !is_writable_name(branch)) {
    return refusal(GIT_EINVALIDSPEC, GIT_ERROR_REFERENCE, fmt::format("'{}' is no branch name", branch));
  }
  const fs::path common(git_repository_commondir(repo));
  const fs::path git_dir(git_repository_path(repo));
  const fs::path head = git_dir / "HEAD";
  auto lock = ReferenceLock::take(head);
  if (!lock) return std::unexpected(lock.error());

  const LooseValue current = read_loose(head);
  if (current.kind != LooseValue::Kind::direct && current.kind != LooseValue::Kind::symbolic) {
    return refusal(GIT_ERROR, GIT_ERROR_REFERENCE, "HEAD cannot be read");
  }
  if (current.kind == LooseValue::Kind::symbolic && current.target == branch) return {};  // as libgit2: unchanged

  if (TRY(should_log(repo, git_dir / "logs" / "HEAD", "HEAD"))) {
    const auto target = TRY(resolve(git_dir, common, std::string(branch)));
    // As libgit2: pointing HEAD at a branch without a commit writes no reflog line.
    if (target) {
      const auto before = TRY(resolve(git_dir, common, "HEAD"));
      const std::string from = current.kind == LooseValue::Kind::symbolic ? std::string(shorthand(current.target))
                                                                         : hex(current.id);
      const std::string message = fmt::format("checkout: moving from {} to {}", from, shorthand(branch));
      const std::string line = TRY(reflog_line(repo, before.value_or(git_oid{}), *target, message));
      TRY(append_reflog(git_dir, "HEAD", line));
    }
  }
  return lock->commit(head, fmt::format("ref: {}\n", branch));
}

}  // namespace tarvo::core
