/*
 * Unpacks a gzip-compressed tar stream into an existing folder, reading it once from front to end.
 * Each header block is checked and combined with the long-name or pax records before it; its name
 * is then split into components and its parent folder opened step by step from the destination's
 * descriptor. Folders, symbolic links and regular files are made, other kinds end the unpacking. A
 * failure leaves what was already written in place, so the destination should be a folder the
 * caller can throw away.
 */
#include "update/package_tar.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "update/update_failure.hpp"

namespace tarvo::app::update {
namespace {

namespace fs = std::filesystem;
// Tar headers fill one block, and the data behind them is padded to whole blocks.
constexpr std::size_t kBlock = 512;
// Long names and pax records of a program tree are short; a larger header is no package of ours.
constexpr std::uint64_t kMetaLimit = 64u << 10;

// Owns one file descriptor and closes it at the end of its life; -1 stands for none.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  // The swap hands the old descriptor to the object moved from. In parent_of that is a temporary,
  // so the folder above is closed as soon as the next one is taken.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

class GzReader {
 public:
  explicit GzReader(const fs::path& path) : file_(gzopen(path.c_str(), "rb")) {}
  ~GzReader() {
    if (file_) gzclose(file_);
  }
  bool is_open() const { return file_ != nullptr; }
  // Exactly `size` bytes, or false at a premature end or a damaged stream.
  bool read(char* out, std::size_t size) {
    while (size > 0) {
      // gzread takes an unsigned int count and may return fewer bytes than asked, hence the cap of
      // 1 MiB a call and the loop. Zero means the end of the stream and a negative value an error.
      const int n = gzread(file_, out, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 20)));
      if (n <= 0) return false;
      out += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  gzFile file_;
};

// Reads a number field: leading spaces, octal digits, then only spaces or NULs. "0000644" followed
// by a NUL gives 420, which is 0644. A field without digits gives none, as does the binary form
// some tools use for huge sizes.
std::optional<std::uint64_t> octal(const char* field, std::size_t size) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  bool any = false;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Above this bound the multiplication by 8 would lose the top bits.
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < size; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  if (!any) return std::nullopt;
  return value;
}

// A name that fills its whole field has no NUL after it, so the length is bounded by the field.
std::string field_text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// The sum runs over the unsigned bytes of the block, with the eight bytes of the checksum field
// itself counted as spaces.
bool checksum_ok(const std::array<char, kBlock>& h) {
  const auto stated = octal(h.data() + 148, 8);
  if (!stated) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    sum += (i >= 148 && i < 156) ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(h[i]);
  }
  return sum == *stated;
}

// The entry's name split into components, with "." and empty components dropped; none for a
// name that is absolute or has a ".." component.
std::optional<std::vector<std::string>> safe_components(std::string_view name) {
  // A NUL inside the name is refused because the system calls would take the component only up to
  // it.
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // "./share//a/" gives "share" and "a", and "./" gives an empty list, which unpack_package takes
  // for the tree's own folder.
  while (start <= name.size()) {
    const auto slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// A link target stays at or below the link's own folder: relative, no "..".
bool safe_link_target(std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // Stricter than the folder boundary needs: "lib/../x" is refused although it would stay inside.
  auto parts = safe_components(target);
  return parts.has_value();
}

// pax records: "<length> <key>=<value>\n".
void read_pax(std::string_view data, std::optional<std::string>& path, std::optional<std::string>& link,
              std::optional<std::uint64_t>& size) {
  // The length counts its own digits, the space and the newline. In "20 path=bin/program" plus
  // newline the space is at 2, so the record is the 16 characters from position 3. A malformed
  // record ends the reading and keeps the values found before it.
  while (!data.empty()) {
    const auto space = data.find(' ');
    if (space == std::string_view::npos) return;
    std::uint64_t length = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return;
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The first test keeps the subtraction below from wrapping around, the second keeps the record
    // inside the data.
    if (length <= space + 1 || length > data.size()) return;
    const std::string_view record = data.substr(space + 1, length - space - 2);  // without "\n"
    const auto eq = record.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
      if (key == "path") path = std::string(value);
      if (key == "linkpath") link = std::string(value);
      if (key == "size") {
        std::uint64_t v = 0;
        bool ok = !value.empty();
        for (char c : value) {
          if (c < '0' || c > '9') ok = false;
          else v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (ok) size = v;
      }
    }
    data.remove_prefix(length);
  }
}

// Holds the destination folder open, so that entries are made relative to its descriptor and not
// by a path looked up anew each time.
class Extractor {
 public:
  Extractor(const fs::path& destination, const UnpackLimits& limits) : limits_(limits) {
    root_ = Fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  bool ready() const { return static_cast<bool>(root_); }

  // The folder that holds the last component, made where missing, never through a link.
  AppResult<Fd> parent_of(const std::vector<std::string>& parts) {
    // A duplicate, so that closing it leaves root_ open for the next entry. A name of one
    // component gets this folder itself.
    Fd dir(::dup(root_.get()));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      // O_NOFOLLOW covers only the last component of a path, so the folders are opened one at a
      // time. A symbolic link made by an earlier entry therefore cannot lead a later one
      // elsewhere.
      int next = ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT) {
        if (::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
          return file_failure(fmt::format("cannot make a folder: {}", std::strerror(errno)));
        }
        next = ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) return malformed("an entry lies under a link or a file");
      dir = Fd(next);
    }
    return dir;
  }

  // The sum of the stated sizes of the regular files so far, compared with the limit on total
  // bytes.
  std::uint64_t written = 0;
  UnpackLimits limits_;

 private:
  Fd root_;
};

}  // namespace

AppResult<void> unpack_package(const fs::path& package, const fs::path& destination, const UnpackLimits& limits,
                               const std::function<void(std::size_t)>& on_entry) {
  GzReader in(package);
  if (!in.is_open()) return file_failure("the package cannot be opened");
  Extractor out(destination, limits);
  if (!out.ready()) return file_failure("the destination folder cannot be opened");

  // Values from records that describe the next real entry. They are kept across loop rounds until
  // that entry uses them.
  std::optional<std::string> long_name, long_link, pax_path, pax_link;
  std::optional<std::uint64_t> pax_size;
  std::size_t entries = 0;
  std::array<char, kBlock> header{};
  std::vector<char> buffer(1u << 16);

  while (true) {
    if (!in.read(header.data(), kBlock)) return malformed("the package ends before its end marker");
    // This test comes before the checksum, since a block of zeros has no digits in its checksum
    // field and would count as damaged. One such block is enough to end the package.
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == 0; })) return {};  // end marker
    if (!checksum_ok(header)) return malformed("a tar header is damaged");
    const char type = header[156];
    const auto stated_size = octal(header.data() + 124, 12);
    // Folders and symbolic links carry no data, so a missing size is accepted for them and read as
    // 0.
    if (!stated_size && type != '5' && type != '2') return malformed("a tar header has no size");
    std::uint64_t size = stated_size.value_or(0);
    if (pax_size && (type == '0' || type == '\0' || type == '7')) size = *pax_size;
    // Rounds up to whole blocks: 513 becomes 1024, 512 stays 512 and 0 stays 0.
    const std::uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;

    auto read_meta = [&](std::string& into) -> bool {
      if (size > kMetaLimit) return false;
      // The padding has to be read as well, or the next header would be looked for at the wrong
      // place; the text is cut to its real size afterwards.
      into.resize(padded);
      if (!in.read(into.data(), padded)) return false;
      into.resize(size);
      return true;
    };
    // A global pax record, type "g", is read past and its values are not used.
    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      std::string meta;
      if (!read_meta(meta)) return malformed("a tar header record is damaged or too long");
      if (type == 'L') long_name = std::string(meta.c_str());
      if (type == 'K') long_link = std::string(meta.c_str());
      if (type == 'x') read_pax(meta, pax_path, pax_link, pax_size);
      continue;
    }

    // A pax path wins over a long name, and both win over the header's own fields, which hold at
    // most 100 bytes of name and 155 of prefix.
    std::string name = pax_path ? *pax_path : long_name ? *long_name : "";
    if (name.empty()) {
      name = field_text(header.data(), 100);
      const std::string prefix = field_text(header.data() + 345, 155);
      if (std::memcmp(header.data() + 257, "ustar", 5) == 0 && !prefix.empty()) name = prefix + "/" + name;
    }
    const std::string link = pax_link ? *pax_link : long_link ? *long_link : field_text(header.data() + 157, 100);
    // Without these resets the next entry would take over this one's name, link or size.
    long_name.reset();
    long_link.reset();
    pax_path.reset();
    pax_link.reset();
    pax_size.reset();

    const auto parts = safe_components(name);
    if (!parts) return malformed(fmt::format("the entry \"{}\" would leave the version folder", name));
    if (++entries > limits.entries) return malformed("the package has too many entries");
    // The mask drops the set-user-ID, set-group-ID and sticky bits and write access for group and
    // others: 0777 becomes 0755 and 0666 becomes 0644.
    const auto mode = static_cast<mode_t>(octal(header.data() + 100, 8).value_or(0644) & 0755);

    if (parts->empty()) {  // the tree's own folder
      if (type != '5') return malformed("an entry has no name");
      continue;
    }
    auto parent = out.parent_of(*parts);
    if (!parent) return app_fail(std::move(parent).error());
    const char* leaf = parts->back().c_str();

    if (type == '5') {
      if (::mkdirat(parent->get(), leaf, 0755) != 0) {
        struct stat st{};
        // A folder that exists already is fine, as parent_of may have made it for an earlier
        // entry; a link or file of that name is not.
        if (errno != EEXIST || ::fstatat(parent->get(), leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
          return file_failure(fmt::format("the folder \"{}\" cannot be made", name));
        }
      }
    } else if (type == '2') {
      if (!safe_link_target(link)) return malformed(fmt::format("the link \"{}\" points outside its folder", name));
      if (::symlinkat(link.c_str(), parent->get(), leaf) != 0) {
        return file_failure(fmt::format("the link \"{}\" cannot be made", name));
      }
    } else if (type == '0' || type == '\0' || type == '7') {
      // Counted from the stated size before the file is created, so a package over the limit is
      // refused before that file's data is written.
      out.written += size;
      if (out.written > limits.total_bytes) return malformed("the package unpacks to more than the limit");
      // O_EXCL makes a second entry of the same name fail instead of overwriting the first. The
      // added 0600 keeps the file readable and writable for its owner: 0444 becomes 0644.
      Fd file(::openat(parent->get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode | 0600));
      if (!file) return file_failure(fmt::format("the file \"{}\" cannot be written", name));
      // All padded bytes are read but only the real ones written. A file of 70000 bytes is padded
      // to 70144: the first round reads and writes 65536, the second reads 4608 and writes 4464.
      std::uint64_t left = padded;
      std::uint64_t data_left = size;
      while (left > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (!in.read(buffer.data(), chunk)) return malformed("the package ends inside a file");
        const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, data_left));
        // A write may take fewer bytes than given, so the rest is offered again.
        for (std::size_t done = 0; done < keep;) {
          const ssize_t n = ::write(file.get(), buffer.data() + done, keep - done);
          if (n <= 0) return file_failure(fmt::format("writing \"{}\" failed: {}", name, std::strerror(errno)));
          done += static_cast<std::size_t>(n);
        }
        data_left -= keep;
        left -= chunk;
      }
      if (::fsync(file.get()) != 0) return file_failure(fmt::format("writing \"{}\" failed", name));
    } else {
      // Hard links, devices and pipes end up here.
      return malformed(fmt::format("the entry \"{}\" is of a kind a program tree does not hold", name));
    }
    // Told after the entry is complete. The count includes the tree's own folder, which is not
    // reported itself, so the first number told may be 2.
    if (on_entry) on_entry(entries);
  }
}

}  // namespace tarvo::app::update
