// The model runtimes' shared libraries, opened the first time a model runs instead of linked into the
// program: linked, each one and the libraries it brings cost every start their symbol lookups, also
// for someone who never runs a model. Opened with local symbols and kept open for the life of the
// process; a library that is missing or lacks an entry point is an error that names it.
#pragma once

#include <dlfcn.h>

#include <string>

#include "shell/result.hpp"

namespace vondo::ai {

class RuntimeLibrary {
 public:
  /** Opens `soname` (searched as the dynamic linker searches), or the file a path names; `what` names it in
   *  errors. */
  static Result<RuntimeLibrary> open(const char* soname, const std::string& what) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* cause = ::dlerror();
      return fail(what + " is not available: " + (cause != nullptr ? cause : std::string(soname)));
    }
    return RuntimeLibrary(handle, what);
  }

  /** Looks up the entry point `name` into `into`. */
  template <typename T>
  Status resolve(const char* name, T& into) const {
    into = reinterpret_cast<T>(::dlsym(handle_, name));
    if (into == nullptr) return fail(what_ + " lacks the entry point " + name + ".");
    return ok_status();
  }

 private:
  RuntimeLibrary(void* handle, std::string what) : handle_(handle), what_(std::move(what)) {}

  void* handle_;
  std::string what_;
};

}  // namespace vondo::ai
