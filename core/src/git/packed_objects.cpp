#include "git/packed_objects.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <list>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/mapped_file.hpp"
#include "base/sha1.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

// Objects above this are left to libgit2: a document is far smaller, and a delta's claimed size
// is never allocated unchecked.
constexpr std::uint64_t kMaxObjectSize = std::uint64_t{256} << 20;
// A chain longer than this is damage (git itself writes at most 50, or 250 with --depth).
constexpr std::size_t kMaxChainDepth = 10000;
// An object asked for above this is not kept as a delta base (see Reader::read).
constexpr std::size_t kKeptObjectBytes = std::size_t{64} << 10;
// Fewer objects than this per thread are not worth a thread of their own.
constexpr std::size_t kObjectsPerThread = 512;

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A file mapped read-only for the reader's lifetime.
using Mapping = MappedFile;

// One pack with its version 2 index, checked against each other when opened.
class Pack {
 public:
  static std::optional<Pack> open(const fs::path& index_file) {
    auto index = Mapping::open(index_file);
    fs::path pack_file = index_file;
    pack_file.replace_extension(".pack");
    auto pack = index ? Mapping::open(pack_file) : std::nullopt;
    if (!index || !pack) return std::nullopt;
    Pack p(std::move(*index), std::move(*pack));
    if (!p.check()) return std::nullopt;
    return p;
  }

  // The offset of `id`'s entry; none when the pack does not hold it.
  std::optional<std::uint64_t> find(const unsigned char* id) const {
    const unsigned char* fanout = index_.data() + 8;
    const std::uint32_t first = id[0] == 0 ? 0 : be32(fanout + 4 * (id[0] - 1));
    const std::uint32_t last = be32(fanout + 4 * id[0]);
    const unsigned char* ids = fanout + 1024;
    std::uint32_t lo = first, hi = last;
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      const int order = std::memcmp(ids + std::size_t{20} * mid, id, 20);
      if (order == 0) return offset_of(mid);
      if (order < 0) lo = mid + 1;
      else hi = mid;
    }
    return std::nullopt;
  }

  const unsigned char* bytes() const { return pack_.data(); }
  // Where entries may lie: after the header, before the trailing checksum.
  std::uint64_t entries_end() const { return pack_.size() - 20; }

 private:
  Pack(Mapping index, Mapping pack) : index_(std::move(index)), pack_(std::move(pack)) {}

  bool check() {
    const unsigned char* idx = index_.data();
    const std::size_t size = index_.size();
    if (size < 8 + 1024 + 40 || std::memcmp(idx, "\377tOc", 4) != 0 || be32(idx + 4) != 2) return false;
    std::uint32_t previous = 0;
    for (int b = 0; b < 256; ++b) {
      const std::uint32_t n = be32(idx + 8 + 4 * b);
      if (n < previous) return false;
      previous = n;
    }
    count_ = previous;
    const std::uint64_t fixed = 8 + 1024 + std::uint64_t{count_} * 28 + 40;
    if (size < fixed || (size - fixed) % 8 != 0) return false;
    large_count_ = (size - fixed) / 8;
    if (pack_.size() < 12 + 20 || std::memcmp(pack_.data(), "PACK", 4) != 0) return false;
    const std::uint32_t version = be32(pack_.data() + 4);
    if ((version != 2 && version != 3) || be32(pack_.data() + 8) != count_) return false;
    // The index names the pack it was made for by the pack's checksum.
    return std::memcmp(pack_.data() + pack_.size() - 20, idx + size - 40, 20) == 0;
  }

  std::optional<std::uint64_t> offset_of(std::uint32_t n) const {
    const unsigned char* offsets = index_.data() + 8 + 1024 + std::size_t{count_} * 24;
    const std::uint32_t small = be32(offsets + 4 * std::size_t{n});
    std::uint64_t offset = small;
    if ((small & 0x80000000u) != 0) {
      const std::uint64_t at = small & 0x7fffffffu;
      if (at >= large_count_) return std::nullopt;
      const unsigned char* large = offsets + 4 * std::size_t{count_} + 8 * at;
      offset = (std::uint64_t{be32(large)} << 32) | be32(large + 4);
    }
    if (offset < 12 || offset >= entries_end()) return std::nullopt;
    return offset;
  }

  Mapping index_;
  Mapping pack_;
  std::uint32_t count_ = 0;
  std::uint64_t large_count_ = 0;
};

// An entry's header: its type (1 to 4 a whole object, 6 and 7 deltas), its inflated size, and
// where its compressed data (after a delta's base reference) begins.
struct Entry {
  int type = 0;
  std::uint64_t size = 0;
  std::uint64_t data = 0;
  std::uint64_t base = 0;  // a delta's base entry
};

// An object being put together: its type and bytes.
struct Object {
  int type = 0;
  PackedBytes bytes;
};

// The delta bases kept by offset, the least recently used dropped first beyond the bound.
class BaseCache {
 public:
  explicit BaseCache(std::size_t bound) : bound_(bound) {}

  const Object* find(std::size_t pack, std::uint64_t offset) {
    const auto found = entries_.find(key(pack, offset));
    if (found == entries_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second.second);
    return &found->second.first;
  }

  void add(std::size_t pack, std::uint64_t offset, const Object& object) {
    const std::size_t size = object.bytes->size();
    if (size > bound_) return;
    const auto k = key(pack, offset);
    if (entries_.contains(k)) return;
    while (used_ + size > bound_ && !order_.empty()) {
      const auto oldest = entries_.find(order_.back());
      used_ -= oldest->second.first.bytes->size();
      entries_.erase(oldest);
      order_.pop_back();
    }
    order_.push_front(k);
    entries_.emplace(k, std::make_pair(object, order_.begin()));
    used_ += size;
  }

 private:
  using Key = std::pair<std::size_t, std::uint64_t>;
  struct KeyHash {
    std::size_t operator()(const Key& k) const { return std::hash<std::uint64_t>{}(k.second * 31 + k.first); }
  };
  static Key key(std::size_t pack, std::uint64_t offset) { return {pack, offset}; }

  std::size_t bound_;
  std::size_t used_ = 0;
  std::list<Key> order_;
  std::unordered_map<Key, std::pair<Object, std::list<Key>::iterator>, KeyHash> entries_;
};

class Reader {
 public:
  Reader(const std::vector<Pack>& packs, std::size_t cache_bytes) : packs_(packs), cache_(cache_bytes) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    if (stream_ready_) inflateEnd(&stream_);
    if (whole_ != nullptr) libdeflate_free_decompressor(whole_);
  }

  // The object at `offset` of `pack`, every delta of its chain applied; none on any damage.
  std::optional<Object> read(std::size_t pack, std::uint64_t offset) {
    // Down the chain to a whole object or a cached one, then up again applying each delta.
    std::vector<std::pair<std::uint64_t, Entry>> chain;
    Object object;
    for (std::uint64_t at = offset;;) {
      if (const Object* cached = cache_.find(pack, at)) {
        object = *cached;
        break;
      }
      const auto entry = header(pack, at);
      if (!entry || chain.size() == kMaxChainDepth) return std::nullopt;
      chain.emplace_back(at, *entry);
      if (entry->type == OBJ_OFS_DELTA || entry->type == OBJ_REF_DELTA) {
        at = entry->base;
        continue;
      }
      auto bytes = inflate(pack, *entry);
      if (!bytes) return std::nullopt;
      object = {entry->type, std::make_shared<const std::string>(std::move(*bytes))};
      cache_.add(pack, at, object);
      chain.pop_back();
      break;
    }
    // The steps deep in a chain are only ever the base of the next step: they are put together
    // in two buffers used in turn, which keep their memory from object to object. Fresh memory
    // for each step (after `git gc` a root tree of 8,000 documents lies 40 deltas down, 320 KB
    // each) costs more in page faults than the copying. The object's own base is kept, and the
    // object itself when it is small (a document): the next objects in pack order are often
    // deltas of one of them. A large one asked for (a draft's root tree) is the base of none of
    // the others read with it, and keeping each would touch fresh memory again.
    std::string_view base = *object.bytes;
    for (std::size_t step = chain.size(); step > 0; --step) {
      const auto& [at, entry] = chain[step - 1];
      auto delta = inflate(pack, entry);
      if (!delta) return std::nullopt;
      if (step > 2) {
        std::string& out = scratch_[step % 2];
        if (!apply_delta(base, *delta, out)) return std::nullopt;
        base = out;
        continue;
      }
      std::string result;
      if (!apply_delta(base, *delta, result)) return std::nullopt;
      object.bytes = std::make_shared<const std::string>(std::move(result));
      if (step == 2 || object.bytes->size() <= kKeptObjectBytes) cache_.add(pack, at, object);
      base = *object.bytes;
    }
    return object;
  }

  // The size of the object at `offset` without reading its chain: a whole object's from its
  // header, a delta's result size from the delta's own start. None on damage.
  std::optional<std::uint64_t> object_size(std::size_t pack, std::uint64_t offset) {
    if (const Object* cached = cache_.find(pack, offset)) return cached->bytes->size();
    const auto entry = header(pack, offset);
    if (!entry) return std::nullopt;
    if (entry->type != OBJ_OFS_DELTA && entry->type != OBJ_REF_DELTA) return entry->size;
    // The two sizes at the delta's start take at most 20 bytes: only those are inflated.
    const auto head = inflate_head(pack, *entry, 20);
    if (!head) return std::nullopt;
    std::string_view rest = *head;
    if (!delta_size(rest)) return std::nullopt;
    return delta_size(rest);
  }

 private:
  static constexpr int OBJ_OFS_DELTA = 6;
  static constexpr int OBJ_REF_DELTA = 7;

  std::optional<Entry> header(std::size_t pack, std::uint64_t offset) const {
    const Pack& p = packs_[pack];
    const unsigned char* bytes = p.bytes();
    const std::uint64_t end = p.entries_end();
    std::uint64_t at = offset;
    if (at < 12 || at >= end) return std::nullopt;
    unsigned char c = bytes[at++];
    Entry entry;
    entry.type = (c >> 4) & 7;
    entry.size = c & 15;
    for (int shift = 4; (c & 0x80) != 0; shift += 7) {
      if (at >= end || shift > 57) return std::nullopt;
      c = bytes[at++];
      entry.size |= std::uint64_t{c & 0x7fu} << shift;
    }
    if (entry.size > kMaxObjectSize) return std::nullopt;
    if (entry.type == OBJ_OFS_DELTA) {
      if (at >= end) return std::nullopt;
      c = bytes[at++];
      std::uint64_t back = c & 127;
      while ((c & 0x80) != 0) {
        if (at >= end || back > (std::uint64_t{1} << 56)) return std::nullopt;
        c = bytes[at++];
        back = ((back + 1) << 7) | (c & 127);
      }
      if (back == 0 || back > offset - 12) return std::nullopt;
      entry.base = offset - back;
    } else if (entry.type == OBJ_REF_DELTA) {
      if (end - at < 20) return std::nullopt;
      const auto base = p.find(bytes + at);
      if (!base) return std::nullopt;  // a base in another pack: left to libgit2
      entry.base = *base;
      at += 20;
    } else if (entry.type < 1 || entry.type > 4) {
      return std::nullopt;
    }
    entry.data = at;
    return entry;
  }

  // One stream for every entry: setting one up allocates and clears zlib's state and window.
  bool fresh_stream() {
    if (!stream_ready_) {
      if (inflateInit(&stream_) != Z_OK) return false;
      stream_ready_ = true;
      return true;
    }
    return inflateReset(&stream_) == Z_OK;
  }

  // The entry's data inflated whole. The size is known from the entry's header, so the data goes
  // through libdeflate in one call, which inflates it in about half zlib's time (and checks its
  // Adler-32 sum the same). Without a decompressor the object is left to libgit2.
  std::optional<std::string> inflate(std::size_t pack, const Entry& entry) {
    if (whole_ == nullptr) whole_ = libdeflate_alloc_decompressor();
    if (whole_ == nullptr) return std::nullopt;
    const Pack& p = packs_[pack];
    std::string out(entry.size, '\0');
    char spare = 0;
    std::size_t inflated = 0;
    // Data beyond the claimed size does not fit and fails, as does data short of it.
    const libdeflate_result result = libdeflate_zlib_decompress_ex(
        whole_, p.bytes() + entry.data, p.entries_end() - entry.data, entry.size > 0 ? out.data() : &spare, entry.size,
        nullptr, &inflated);
    if (result != LIBDEFLATE_SUCCESS || inflated != entry.size) return std::nullopt;
    return out;
  }

  // The first `n` bytes of the entry's data (fewer when it is shorter); none on damage.
  std::optional<std::string> inflate_head(std::size_t pack, const Entry& entry, std::size_t n) {
    const Pack& p = packs_[pack];
    if (!fresh_stream()) return std::nullopt;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(n, entry.size));
    std::string out(wanted, '\0');
    if (wanted == 0) return out;
    stream_.next_in = const_cast<unsigned char*>(p.bytes() + entry.data);
    stream_.avail_in = static_cast<uInt>(std::min<std::uint64_t>(p.entries_end() - entry.data, UINT32_MAX));
    stream_.next_out = reinterpret_cast<unsigned char*>(out.data());
    stream_.avail_out = static_cast<uInt>(wanted);
    const int status = inflate_all(stream_);
    if ((status != Z_OK && status != Z_STREAM_END) || stream_.total_out != wanted) return std::nullopt;
    return out;
  }

  static int inflate_all(z_stream& stream) {
    int status = Z_OK;
    while (status == Z_OK && stream.avail_out > 0) status = ::inflate(&stream, Z_NO_FLUSH);
    if (status == Z_BUF_ERROR && stream.avail_out == 0) status = Z_OK;
    return status;
  }

  static std::optional<std::uint64_t> delta_size(std::string_view& delta) {
    std::uint64_t size = 0;
    for (int shift = 0;; shift += 7) {
      if (delta.empty() || shift > 57) return std::nullopt;
      const unsigned char c = static_cast<unsigned char>(delta.front());
      delta.remove_prefix(1);
      size |= std::uint64_t{c & 0x7fu} << shift;
      if ((c & 0x80) == 0) return size;
    }
  }

  // Puts `base` with `delta` applied into `out` (its memory kept); false on any damage.
  static bool apply_delta(std::string_view base, std::string_view delta, std::string& out) {
    const auto base_size = delta_size(delta);
    const auto result_size = delta_size(delta);
    if (!base_size || !result_size || *base_size != base.size() || *result_size > kMaxObjectSize) return false;
    out.clear();
    out.reserve(*result_size);
    while (!delta.empty()) {
      const unsigned char op = static_cast<unsigned char>(delta.front());
      delta.remove_prefix(1);
      if ((op & 0x80) != 0) {
        std::uint64_t from = 0, size = 0;
        for (int b = 0; b < 7; ++b) {
          if ((op & (1u << b)) == 0) continue;
          if (delta.empty()) return false;
          const std::uint64_t byte = static_cast<unsigned char>(delta.front());
          delta.remove_prefix(1);
          if (b < 4) from |= byte << (8 * b);
          else size |= byte << (8 * (b - 4));
        }
        if (size == 0) size = 0x10000;
        if (from > base.size() || size > base.size() - from || size > *result_size - out.size()) return false;
        out.append(base.substr(from, size));
      } else if (op != 0) {
        if (op > delta.size() || op > *result_size - out.size()) return false;
        out.append(delta.substr(0, op));
        delta.remove_prefix(op);
      } else {
        return false;  // reserved
      }
    }
    return out.size() == *result_size;
  }

  const std::vector<Pack>& packs_;
  BaseCache cache_;
  std::string scratch_[2];
  z_stream stream_{};
  bool stream_ready_ = false;
  libdeflate_decompressor* whole_ = nullptr;
};

// Whether `bytes` are the object `id` of `type`.
bool is_object(const git_oid& id, git_object_t type, std::string_view bytes) {
  Sha1 hash;
  hash.update(fmt::format("{} {}", git_object_type2string(type), bytes.size()));
  hash.update(std::string_view("\0", 1));
  hash.update(bytes);
  const auto digest = std::move(hash).finish();
  return std::memcmp(digest.data(), id.id, 20) == 0;
}

// Every pack of the repository's own object folder with an index that checks out.
std::vector<Pack> open_packs(git_repository* repo) {
  std::vector<Pack> packs;
  const char* common = git_repository_commondir(repo);
  if (common == nullptr || *common == '\0') return packs;
  std::error_code ec;
  std::vector<fs::path> indexes;
  for (fs::directory_iterator it(fs::path(common) / "objects" / "pack", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".idx") indexes.push_back(it->path());
  std::sort(indexes.begin(), indexes.end());
  for (const fs::path& index : indexes)
    if (auto pack = Pack::open(index)) packs.push_back(std::move(*pack));
  return packs;
}

}  // namespace

struct PackedObjectReader::State {
  State(std::vector<Pack> opened, std::size_t cache_bytes) : packs(std::move(opened)), reader(packs, cache_bytes) {}
  std::vector<Pack> packs;
  Reader reader;
};

PackedObjectReader::PackedObjectReader(git_repository* repo, std::size_t cache_bytes)
    : state_(std::make_unique<State>(open_packs(repo), cache_bytes)) {}

PackedObjectReader::~PackedObjectReader() = default;

std::optional<PackedBytes> PackedObjectReader::read(const git_oid& id, git_object_t type, std::size_t limit) {
  for (std::size_t p = 0; p < state_->packs.size(); ++p) {
    const auto offset = state_->packs[p].find(id.id);
    if (!offset) continue;
    const auto size = state_->reader.object_size(p, *offset);
    if (!size || *size > limit) return std::nullopt;
    auto object = state_->reader.read(p, *offset);
    if (!object || object->type != type || !is_object(id, type, *object->bytes)) return std::nullopt;
    return std::move(object->bytes);
  }
  return std::nullopt;
}

void read_packed_blobs(git_repository* repo, std::span<const git_oid> ids,
                       const std::function<void(std::size_t, PackedBytes)>& found, std::size_t cache_bytes,
                       std::size_t threads) {
  read_packed_objects(repo, ids, GIT_OBJECT_BLOB, found, cache_bytes, threads);
}

void read_packed_objects(git_repository* repo, std::span<const git_oid> ids, git_object_t type,
                         const std::function<void(std::size_t, PackedBytes)>& found, std::size_t cache_bytes,
                         std::size_t threads) {
  if (ids.empty()) return;
  const std::vector<Pack> packs = open_packs(repo);
  if (packs.empty()) return;
  struct Place {
    std::size_t pack;
    std::uint64_t offset;
    std::size_t index;
  };
  std::vector<Place> places;
  places.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    for (std::size_t p = 0; p < packs.size(); ++p) {
      if (const auto offset = packs[p].find(ids[i].id)) {
        places.push_back({p, *offset, i});
        break;
      }
    }
  }
  // In pack order a delta's base (at a smaller offset) is read before it, and stays cached.
  std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
    return a.pack != b.pack ? a.pack < b.pack : a.offset < b.offset;
  });
  // Each thread reads one stretch of the packs with a reader of its own; only the first chain of
  // a stretch may reach back into the one before.
  const std::size_t stretches = std::clamp<std::size_t>(
      std::min(threads, places.size() / kObjectsPerThread), 1, std::max<std::size_t>(threads, 1));
  std::mutex failure_mutex;
  std::exception_ptr failure;
  std::atomic<bool> stop{false};
  const auto read_stretch = [&](std::size_t from, std::size_t to) {
    try {
      Reader reader(packs, cache_bytes / stretches);
      for (std::size_t k = from; k < to && !stop.load(std::memory_order_relaxed); ++k) {
        const Place& place = places[k];
        auto object = reader.read(place.pack, place.offset);
        if (!object || object->type != type || !is_object(ids[place.index], type, *object->bytes)) continue;
        found(place.index, std::move(object->bytes));
      }
    } catch (...) {
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      stop.store(true, std::memory_order_relaxed);
    }
  };
  const auto bound = [&](std::size_t s) { return places.size() * s / stretches; };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t s = 1; s < stretches; ++s) {
      try {
        helpers.emplace_back(read_stretch, bound(s), bound(s + 1));
      } catch (const std::system_error&) {
        read_stretch(bound(s), bound(s + 1));  // no thread: read here
      }
    }
    read_stretch(0, bound(1));
  }  // joins the helpers
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tarvo::core
