#pragma once
// A system library opened by its soname when a command first needs it. What only some commands
// use (the Secret Service, HTTPS, DNS, Unicode tables) is not linked into the program: a process
// that never needs it does not pay for loading it and the dozens of libraries below it.

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace tarvo::core {

class SharedLibrary {
 public:
  // Opens the library now; it stays loaded for the rest of the process (a library's handlers
  // and threads may outlive the call that needed it). On failure, error() says why.
  explicit SharedLibrary(const char* soname);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Sets `slot` to the function `name` of the library; false (and error() says which) when the
  // library did not open or has no such function. After a failure later binds fail too.
  template <typename Function>
  bool bind(Function*& slot, const char* name) {
    void* address = find(name);
    static_assert(sizeof slot == sizeof address);
    std::memcpy(&slot, &address, sizeof address);
    return address != nullptr;
  }

  bool ok() const { return error_.empty(); }
  // Empty while every step so far succeeded; else one text naming the library and the reason.
  const std::string& error() const { return error_; }

 private:
  void* find(const char* name);

  std::string soname_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace tarvo::core
