// What the library benches share: a throw-away HOME with an in-memory secret store and the vector
// extension registered, so a bench touches neither ~/.vondo nor the keyring; and the way a bench gives up.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "storage.hpp"
#include "storage/secret_store.hpp"

namespace vondo::bench {

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

/** Points HOME at a new temporary directory for the bench's life, and removes it afterwards. */
class BenchHome {
 public:
  BenchHome() {
    char pattern[] = "/tmp/vondo-bench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) die("no temporary directory");
    path_ = pattern;
    ::setenv("HOME", pattern, 1);
    ::setenv("XDG_CONFIG_HOME", (path_ / ".config").c_str(), 1);
    storage::use_secret_backend(std::make_shared<storage::MemorySecrets>());
    storage::register_vector_extension();
  }
  ~BenchHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vondo::bench
