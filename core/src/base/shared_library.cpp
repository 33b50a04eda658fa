/*
 * Opens a library in the constructor and looks up its functions by name; the first failure is kept
 * in error_, which also makes every later lookup fail.
 */
#include "base/shared_library.hpp"

namespace tarvo::core {

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
  // RTLD_NOW resolves undefined functions here, so a missing one fails the load, not a later call.
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    error_ = "the library " + soname_ + " could not be loaded: " + (why ? why : "unknown reason");
  }
}

void* SharedLibrary::find(const char* name) {
  if (!ok()) return nullptr;
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) error_ = "the library " + soname_ + " has no function " + name;
  return address;
}

}  // namespace tarvo::core
