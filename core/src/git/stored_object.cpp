#include "git/stored_object.hpp"

#include <git2/sys/odb_backend.h>
#include <libdeflate.h>
#include <zlib.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "base/mapped_file.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"

namespace tarvo::core {
namespace {

// Git's limit of an object the program reads whole.
constexpr std::uint64_t kMaxLooseObjectSize = std::uint64_t{1} << 30;

// The header of a loose object ("<type> <size>\0") from the first bytes of its stream: its
// type, its size and the header's length; none when the file is no loose object.
struct LooseHeader {
  git_object_t type = GIT_OBJECT_INVALID;
  std::uint64_t size = 0;
  std::size_t length = 0;
};

std::optional<LooseHeader> loose_header(std::string_view file) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  char head[64];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(file.size(), UINT32_MAX));
  stream.next_out = reinterpret_cast<Bytef*>(head);
  stream.avail_out = sizeof head;
  int status = Z_OK;
  while (status == Z_OK && stream.avail_out > 0) status = inflate(&stream, Z_NO_FLUSH);
  const std::size_t got = sizeof head - stream.avail_out;
  inflateEnd(&stream);
  if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return std::nullopt;
  const std::string_view text(head, got);
  const std::size_t space = text.find(' '), nul = text.find('\0');
  if (space == std::string_view::npos || nul == std::string_view::npos || space > nul) return std::nullopt;
  LooseHeader header;
  header.type = git_object_string2type(std::string(text.substr(0, space)).c_str());
  if (header.type != GIT_OBJECT_BLOB && header.type != GIT_OBJECT_TREE && header.type != GIT_OBJECT_COMMIT &&
      header.type != GIT_OBJECT_TAG) {
    return std::nullopt;
  }
  const std::string_view digits = text.substr(space + 1, nul - space - 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), header.size);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      header.size > kMaxLooseObjectSize) {
    return std::nullopt;
  }
  header.length = nul + 1;
  return header;
}

// The loose object `id` of the repository's own objects folder; none when it is not there or
// does not inflate as a loose object (the caller then asks the object database).
std::filesystem::path loose_object_file(git_repository* repo, const git_oid& id) {
  const char* common = git_repository_commondir(repo);
  if (common == nullptr || *common == '\0') return {};
  char hex[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(hex, sizeof hex, &id);
  return std::filesystem::path(common) / "objects" / std::string_view(hex, 2) / std::string_view(hex + 2);
}

std::optional<StoredObject> read_loose_object(git_repository* repo, const git_oid& id) {
  const std::filesystem::path file = loose_object_file(repo, id);
  if (file.empty()) return std::nullopt;
  const auto mapped = MappedFile::open(file);
  if (!mapped) return std::nullopt;
  const std::string_view compressed = mapped->bytes();
  const auto header = loose_header(compressed);
  if (!header) return std::nullopt;
  auto whole = std::make_shared<std::string>(header->length + header->size, '\0');
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  if (inflater == nullptr) return std::nullopt;
  std::size_t inflated = 0;
  const libdeflate_result result = libdeflate_zlib_decompress(inflater, compressed.data(), compressed.size(),
                                                              whole->data(), whole->size(), &inflated);
  libdeflate_free_decompressor(inflater);
  if (result != LIBDEFLATE_SUCCESS || inflated != whole->size()) return std::nullopt;
  const std::string_view bytes = std::string_view(*whole).substr(header->length);
  return StoredObject{std::move(whole), bytes, header->type, true};
}

}  // namespace

Result<StoredObject> read_stored_object(git_odb* odb, const git_oid& id) {
  const std::size_t count = git_odb_num_backends(odb);
  for (std::size_t i = 0; i < count; ++i) {
    git_odb_backend* backend = nullptr;
    if (git_odb_get_backend(&backend, odb, i) != 0 || backend == nullptr || backend->read == nullptr) continue;
    void* data = nullptr;
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    const int rc = backend->read(&data, &size, &type, backend, &id);
    if (rc == GIT_ENOTFOUND || rc == GIT_PASSTHROUGH) continue;
    if (rc != 0) return git_failure("read object");
    std::shared_ptr<const void> owner(data, [backend](const void* p) {
      git_odb_backend_data_free(backend, const_cast<void*>(p));
    });
    return StoredObject{std::move(owner), std::string_view(static_cast<const char*>(data), size), type};
  }
  auto object = TRY(git_out("read object", git_odb_read, odb, &id));
  const std::string_view bytes(static_cast<const char*>(git_odb_object_data(object.get())), git_odb_object_size(object.get()));
  const git_object_t type = git_odb_object_type(object.get());
  std::shared_ptr<const void> owner(object.release(), [](const void* p) {
    git_odb_object_free(static_cast<git_odb_object*>(const_cast<void*>(p)));
  });
  return StoredObject{std::move(owner), bytes, type};
}

Result<StoredObject> read_stored_object(git_repository* repo, git_odb* odb, const git_oid& id) {
  if (auto loose = read_loose_object(repo, id)) return std::move(*loose);
  return read_stored_object(odb, id);
}

bool is_loose_object(git_repository* repo, const git_oid& id) {
  const std::filesystem::path file = loose_object_file(repo, id);
  std::error_code ec;
  return !file.empty() && std::filesystem::is_regular_file(file, ec);
}

}  // namespace tarvo::core
