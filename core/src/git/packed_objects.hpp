#pragma once
// Many objects read at once straight from the repository's pack files, each delta chain inflated
// once. libgit2 keeps 16 MiB of delta bases per pack and empties all of it when that is full, so
// reading thousands of documents through long chains (a repository after `git gc`) inflates the
// same bases again and again; here the bases of the whole work stay in memory, and the objects are
// read in the order they lie in the packs, where a delta's base comes before it.
//
// Only what checks out is handed back: every object's bytes are hashed and compared with its id.
// An object that is loose, in another object folder, damaged or otherwise not read here is left
// to the caller, which reads it through libgit2 as before.

#include <git2.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tarvo::core {

// The bytes of one object; shared with the reader's cache of delta bases.
using PackedBytes = std::shared_ptr<const std::string>;

// Reads each of `ids` (blobs: any other type is not handed back) in pack order and calls
// `found(i, bytes)` once for each that was read here; the others get no call. With `threads`
// above 1 the packs are read in that many stretches at once, and `found` is called from each
// (never twice for one `i`); an exception it throws ends the reading and comes out here.
// `cache_bytes` bounds the delta bases kept in memory: read in pack order, a chain's bases are
// the objects read just before, so a few megabytes hold them (git reads with 96 MiB, libgit2
// with 16 MiB that it empties whole when full; here the least recently used go first).
void read_packed_blobs(git_repository* repo, std::span<const git_oid> ids,
                       const std::function<void(std::size_t, PackedBytes)>& found,
                       std::size_t cache_bytes = std::size_t{16} << 20, std::size_t threads = 1);

// The same for objects of `type` (trees of drafts, say): any other type is not handed back.
void read_packed_objects(git_repository* repo, std::span<const git_oid> ids, git_object_t type,
                         const std::function<void(std::size_t, PackedBytes)>& found,
                         std::size_t cache_bytes = std::size_t{16} << 20, std::size_t threads = 1);

// Objects read one at a time from the packs in the caller's order, each checked against its id,
// with the delta bases met kept for the reads after (least recently used go first). For a walk
// through thousands of objects whose chains share their bases, where libgit2's cache, shared with
// every other object read and emptied whole when full, keeps losing them. One thread's.
class PackedObjectReader {
 public:
  PackedObjectReader(git_repository* repo, std::size_t cache_bytes);
  PackedObjectReader(const PackedObjectReader&) = delete;
  PackedObjectReader& operator=(const PackedObjectReader&) = delete;
  ~PackedObjectReader();

  // The bytes of `id` when a pack holds it as an object of `type` of at most `limit` bytes and
  // they check out; none otherwise (a loose object, one over the limit, damage), which leaves the
  // object to the caller.
  std::optional<PackedBytes> read(const git_oid& id, git_object_t type, std::size_t limit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarvo::core
