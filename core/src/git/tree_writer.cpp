#include "git/tree_writer.hpp"

#include <fcntl.h>
#include <git2/sys/odb_backend.h>
#include <git2/sys/repository.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/sha1.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"

namespace tarvo::core {

namespace {

Result<void> os_failure(const std::string& what) {
  return fail(CoreErrorCode::git_failed, "write tree: " + what + ": " + std::strerror(errno));
}

Result<void> write_all(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return os_failure("write");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

bool sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace

TreeWriter::~TreeWriter() {
  if (loose_ != nullptr) loose_->free(loose_);
}

Result<git_oid> TreeWriter::write(std::string_view tree) {
  const std::string header = "tree " + std::to_string(tree.size()) + std::string(1, '\0');
  Sha1 hash;
  hash.update(header);
  hash.update(tree);
  git_oid id;
  git_oid_fromraw(&id, std::move(hash).finish().data());
  if (git_odb_exists(odb_, &id) != 0 || !TRY(open_loose())) {
    if (git_odb_write(&id, odb_, tree.data(), tree.size(), GIT_OBJECT_TREE) != 0) return git_failure("write tree");
    return id;
  }
  if (tree.size() >= kStoredTreeBytes) {
    TRY_VOID(write_uncompressed(id, header, tree));
    return id;
  }
  if (loose_->write(loose_, &id, tree.data(), tree.size(), GIT_OBJECT_TREE) != 0) return git_failure("write tree");
  return id;
}

// The backend as the repository's object database makes it: default compression and modes,
// and a flush to disk only when the configuration asks for one.
Result<bool> TreeWriter::open_loose() {
  if (loose_ != nullptr) return true;
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo_) != 0) return false;
  git_ptr<git_config> config(raw);
  int fsync = 0;
  if (git_config_get_bool(&fsync, config.get(), "core.fsyncObjectFiles") != 0) fsync = 0;
  const std::string objects = std::string(git_repository_commondir(repo_)) + "objects";
  if (git_odb_backend_loose(&loose_, objects.c_str(), -1, fsync, 0, 0) != 0) {
    loose_ = nullptr;
    return false;
  }
  fsync_ = fsync != 0;
  return true;
}

// The loose object file as the backend writes it (a temporary file beside it, read-only, renamed
// into place; flushed when the configuration asks), its zlib stream made of stored blocks.
Result<void> TreeWriter::write_uncompressed(const git_oid& id, std::string_view header, std::string_view tree) {
  std::string object;
  object.reserve(header.size() + tree.size());
  object.append(header).append(tree);
  uLongf size = compressBound(static_cast<uLong>(object.size()));
  std::string stream(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(stream.data()), &size, reinterpret_cast<const Bytef*>(object.data()),
                static_cast<uLong>(object.size()), Z_NO_COMPRESSION) != Z_OK) {
    return fail(CoreErrorCode::git_failed, "write tree: zlib");
  }
  stream.resize(size);

  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &id);
  const std::string folder = std::string(git_repository_commondir(repo_)) + "objects/" + std::string(hex, 2);
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return os_failure("create " + folder);
  const std::string target = folder + "/" + (hex + 2);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    temporary = folder + "/tmp_object_" + std::to_string(::getpid()) + "_" + std::to_string(randombytes_random());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return os_failure("create a temporary object file");
  auto written = write_all(fd, stream);
  if (written && fsync_ && ::fsync(fd) != 0) written = os_failure("flush");
  if (::close(fd) != 0 && written) written = os_failure("close");
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = os_failure("rename");
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (fsync_ && !sync_folder(folder)) return os_failure("flush " + folder);
  return {};
}

}  // namespace tarvo::core
