/*
 * Builds an in-memory repository that shares another one's object database and configuration but
 * answers reference queries from a map filled once, up front. negotiation_view collects the
 * references, creates the repository and its reference database, and installs the callbacks
 * through which libgit2 reaches the map. Lookups and iterators read that map in place, so it must
 * not change once the backend is in use; callbacks that would alter a reference or a reflog return
 * an error.
 */
#include "git/negotiation_view.hpp"

#include <git2/sys/refdb_backend.h>
#include <git2/sys/refs.h>
#include <git2/sys/repository.h>

#include <fnmatch.h>

#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "git/git_call.hpp"
#include "git/reference_folder.hpp"

namespace tarvo::core {

// Only this file holds a reference database of its own.
template <>
struct GitFree<git_refdb> {
  void operator()(git_refdb* p) const { git_refdb_free(p); }
};

namespace {

using References = std::map<std::string, git_oid>;
using Entry = References::value_type;

// A reference database of a fixed set of direct references, kept in memory.
struct FixedBackend {
  // Has to stay the first member: libgit2 hands the callbacks a pointer to it, which backend_of
  // casts back to the whole struct. FixedIterator relies on the same layout.
  git_refdb_backend parent;
  References refs;
};

// One walk over the chosen references. The entries point into the backend's map, whose nodes stay
// put, so an iterator must not outlive its backend.
struct FixedIterator {
  git_reference_iterator parent;
  std::vector<const Entry*> entries;
  std::size_t next = 0;
};

FixedBackend* backend_of(git_refdb_backend* backend) { return reinterpret_cast<FixedBackend*>(backend); }
FixedIterator* iterator_of(git_reference_iterator* iterator) { return reinterpret_cast<FixedIterator*>(iterator); }

int not_found(const char* name) {
  git_error_set(GIT_ERROR_REFERENCE, "reference '%s' not found", name);
  return GIT_ENOTFOUND;
}

int read_only() {
  git_error_set_str(GIT_ERROR_REFERENCE, "the references of a negotiation view cannot change");
  return GIT_ERROR;
}

// The reference gets its own copy of name and id, so it may outlive the map; the null argument
// means that no peeled id is known.
int allocated(git_reference** out, const Entry& entry) {
  *out = git_reference__alloc(entry.first.c_str(), &entry.second, nullptr);
  if (*out != nullptr) return 0;
  git_error_set_oom();
  return -1;
}

int exists(int* out, git_refdb_backend* backend, const char* name) {
  *out = backend_of(backend)->refs.contains(name) ? 1 : 0;
  return 0;
}

int lookup(git_reference** out, git_refdb_backend* backend, const char* name) {
  const References& refs = backend_of(backend)->refs;
  const auto found = refs.find(name);
  if (found == refs.end()) return not_found(name);
  return allocated(out, *found);
}

// With two entries, the calls take indexes 0 and 1, and the third finds `next` at 2 and ends the
// walk. iterator_next_name moves the same cursor, so mixing the two skips nothing and repeats
// nothing.
int iterator_next(git_reference** out, git_reference_iterator* iterator) {
  FixedIterator* it = iterator_of(iterator);
  if (it->next >= it->entries.size()) return GIT_ITEROVER;
  return allocated(out, *it->entries[it->next++]);
}

// Lends the map's own string: the caller must not free it, and it lasts as long as the backend.
int iterator_next_name(const char** out, git_reference_iterator* iterator) {
  FixedIterator* it = iterator_of(iterator);
  if (it->next >= it->entries.size()) return GIT_ITEROVER;
  *out = it->entries[it->next++]->first.c_str();
  return 0;
}

void iterator_free(git_reference_iterator* iterator) { delete iterator_of(iterator); }

// Picks the matches at once, in the map's name order, leaving the stepping callbacks only a cursor
// to move.
int iterator(git_reference_iterator** out, git_refdb_backend* backend, const char* glob) {
  auto* it = new (std::nothrow) FixedIterator{};
  if (it == nullptr) {
    git_error_set_oom();
    return -1;
  }
  it->parent.next = iterator_next;
  it->parent.next_name = iterator_next_name;
  it->parent.free = iterator_free;
  // As git matches a reference glob: '*' crosses '/'.
  for (const Entry& entry : backend_of(backend)->refs) {
    if (glob == nullptr || ::fnmatch(glob, entry.first.c_str(), 0) == 0) it->entries.push_back(&entry);
  }
  *out = &it->parent;
  return 0;
}

int write(git_refdb_backend*, const git_reference*, int, const git_signature*, const char*, const git_oid*, const char*) {
  return read_only();
}

int rename(git_reference**, git_refdb_backend*, const char*, const char*, int, const git_signature*, const char*) {
  return read_only();
}

int del(git_refdb_backend*, const char*, const git_oid*, const char*) { return read_only(); }
// No reference has a log here, which agrees with reflog_read answering "not found".
int has_log(git_refdb_backend*, const char*) { return 0; }
int ensure_log(git_refdb_backend*, const char*) { return read_only(); }
void backend_free(git_refdb_backend* backend) { delete backend_of(backend); }
int reflog_read(git_reflog**, git_refdb_backend*, const char* name) { return not_found(name); }
int reflog_write(git_refdb_backend*, git_reflog*) { return read_only(); }
int reflog_rename(git_refdb_backend*, const char*, const char*) { return read_only(); }
int reflog_delete(git_refdb_backend*, const char*) { return read_only(); }

}  // namespace

Result<git_ptr<git_repository>> negotiation_view(git_repository* repo) {
  auto objects = TRY(git_out("object database", git_repository_odb, repo));
  auto config = TRY(git_out("configuration", git_repository_config, repo));
  const std::string folders[] = {"refs/heads/", "refs/remotes/"};
  References refs;
  for (FolderReference& ref : TRY(references_in_folders(repo, folders))) refs.emplace(std::move(ref.name), ref.target);

  auto view = TRY(git_out("negotiation view", git_repository_new));
  // Both setters take a reference count of their own, so the local pointers may let go on return
  // while the view keeps using the objects and configuration.
  if (git_repository_set_odb(view.get(), objects.get()) != 0 || git_repository_set_config(view.get(), config.get()) != 0) {
    return git_failure("negotiation view");
  }
  auto refdb = TRY(git_out("negotiation view references", git_refdb_new, view.get()));
  // Value-initialised, so callbacks not assigned below start out null.
  auto* backend = new (std::nothrow) FixedBackend{};
  if (backend == nullptr || git_refdb_init_backend(&backend->parent, GIT_REFDB_BACKEND_VERSION) != 0) {
    delete backend;
    return git_failure("negotiation view references");
  }
  backend->refs = std::move(refs);
  backend->parent.exists = exists;
  backend->parent.lookup = lookup;
  backend->parent.iterator = iterator;
  backend->parent.write = write;
  backend->parent.rename = rename;
  backend->parent.del = del;
  backend->parent.has_log = has_log;
  backend->parent.ensure_log = ensure_log;
  backend->parent.free = backend_free;
  backend->parent.reflog_read = reflog_read;
  backend->parent.reflog_write = reflog_write;
  backend->parent.reflog_rename = reflog_rename;
  backend->parent.reflog_delete = reflog_delete;
  // From here the reference database owns the backend.
  if (git_refdb_set_backend(refdb.get(), &backend->parent) != 0) {
    delete backend;
    return git_failure("negotiation view references");
  }
  // The view now holds its own count on the reference database, and through it the backend and map
  // live until the view is freed.
  if (git_repository_set_refdb(view.get(), refdb.get()) != 0) return git_failure("negotiation view references");
  return view;
}

}  // namespace tarvo::core
