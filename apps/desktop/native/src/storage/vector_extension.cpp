// sqlite-vec: the vec0 virtual table and its distance functions on every connection of the process.
//
// The module is loaded with RTLD_LOCAL, so its own global symbols never mix with the process's, and it
// reaches SQLite only through the routine table that SQLite hands every extension's entry point.
#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics.hpp"
#include "storage.hpp"

#ifndef VONDO_VEC0_FALLBACK
#define VONDO_VEC0_FALLBACK ""
#endif

namespace vondo::storage {
namespace {

namespace fs = std::filesystem;

using EntryPoint = int (*)(sqlite3*, char**, const sqlite3_api_routines*);

/** vec0.so beside the executable, then in the package's private library folder, then the copy the build
 * was made from. */
std::vector<fs::path> candidates() {
  std::vector<fs::path> paths;
  std::array<char, 4096> buffer{};
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length > 0) {
    const fs::path folder = fs::path(std::string(buffer.data(), static_cast<std::size_t>(length))).parent_path();
    paths.push_back(folder / "vec0.so");
    paths.push_back(folder.parent_path() / "lib" / "vondo" / "vec0.so");
  }
  if (VONDO_VEC0_FALLBACK[0] != '\0') paths.emplace_back(VONDO_VEC0_FALLBACK);
  return paths;
}

}  // namespace

bool register_vector_extension() {
  static const bool registered = [] {
    std::string failures;
    for (const auto& path : candidates()) {
      std::error_code error;
      if (!fs::is_regular_file(path, error)) continue;
      void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) {
        failures += std::string(" ") + ::dlerror();
        continue;
      }
      auto* entry = reinterpret_cast<EntryPoint>(::dlsym(module, "sqlite3_vec_init"));
      if (!entry) {
        failures += " " + path.string() + ": no sqlite3_vec_init";
        ::dlclose(module);
        continue;
      }
      // The module stays loaded for the life of the process.
      sqlite3_auto_extension(reinterpret_cast<void (*)()>(entry));
      return true;
    }
    diagnostics::debug_line("storage", "vector search unavailable: sqlite-vec not loaded" +
                                           (failures.empty() ? std::string(" (vec0.so not found)") : ":" + failures));
    return false;
  }();
  return registered;
}

}  // namespace vondo::storage
