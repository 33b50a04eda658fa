#pragma once
// A file mapped read-only: its bytes without copying them out of the page cache.
//
// Reading a file of hundreds of kilobytes into a buffer of its own copies every byte and touches
// fresh memory page by page; a mapping takes the cached pages as they are, many at a time. Only
// for files that are replaced by a rename and never written in place (git's objects and packs,
// derived data): a file cut short under the mapping would fault on reading.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarvo::core {

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile();

  // The regular file `file` mapped; none when it cannot be opened, is no regular file, is empty
  // or cannot be mapped.
  static std::optional<MappedFile> open(const std::filesystem::path& file);

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view bytes() const { return {reinterpret_cast<const char*>(data_), size_}; }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tarvo::core
