#include "git/stored_object.hpp"

#include <git2/sys/odb_backend.h>

#include "git/git_call.hpp"
#include "git/git_ptr.hpp"

namespace tarvo::core {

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

}  // namespace tarvo::core
