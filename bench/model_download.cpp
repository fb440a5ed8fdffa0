// Model download figures: `fetch_to_file` of a 512 MiB file from a loopback HTTP server (real libcurl,
// the server sends the file with sendfile; the download hashes while it writes and renames at the end),
// `feed_hash` of that file from the page cache, and `dir_size` of a tree of 10,000 files. Targets:
// download >= 300 MB/s, hashing >= 400 MB/s, dir_size <= 100 ms. Runs in a temporary directory that it
// removes afterwards.
//
//   vondo_bench_model_download [MiB]   (default 512)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "download.hpp"
#include "support/http_server.hpp"

namespace fs = std::filesystem;
namespace dl = vondo::download;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "vondo_bench_model_download: %s\n", message.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  const std::uint64_t size = mib * 1024 * 1024;
  char pattern[] = "/tmp/vondo-bench-download.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) die("no temporary directory");
  const fs::path root = pattern;

  // The served file: pseudo-random bytes, written once (not timed).
  const fs::path source = root / "source.bin";
  dl::Sha256 expected_state;
  {
    std::ofstream out(source, std::ios::binary);
    std::string block(1 << 20, '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    for (std::uint64_t done = 0; done < size; done += block.size()) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&block[i], &x, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      expected_state.update(block.data(), block.size());
    }
    if (!out) die("cannot write the source file");
  }
  const std::string digest = expected_state.finish_hex();

  vondo::testing::LoopbackHttpServer server([&](const vondo::testing::HttpRequest&) {
    vondo::testing::HttpReply reply;
    reply.file = source.string();
    reply.length = size;
    return reply;
  });
  const fs::path target = root / "models" / "llm" / "model.gguf";
  int reports = 0;
  auto start = Clock::now();
  auto outcome =
      dl::fetch_to_file(server.url("/model.gguf"), target, digest, 0, [&](const dl::Progress&) { ++reports; });
  const double fetch_s = seconds_since(start);
  if (!outcome.ok()) die(outcome.message());
  std::printf("fetch_to_file  %llu MiB  %.2f s  %.0f MB/s  (%d progress reports; target >= 300 MB/s)\n",
              static_cast<unsigned long long>(mib), fetch_s, size / fetch_s / 1e6, reports);

  dl::Sha256 state;
  start = Clock::now();
  if (auto fed = dl::feed_hash(target, state); !fed.ok()) die(fed.message());
  const double hash_s = seconds_since(start);
  if (state.finish_hex() != digest) die("feed_hash gave another digest");
  std::printf("feed_hash      %llu MiB  %.2f s  %.0f MB/s  (target >= 400 MB/s)\n",
              static_cast<unsigned long long>(mib), hash_s, size / hash_s / 1e6);

  const fs::path tree = root / "tree";
  for (int d = 0; d < 100; ++d) {
    const fs::path dir = tree / ("d" + std::to_string(d / 10)) / ("e" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < 100; ++f) std::ofstream(dir / ("f" + std::to_string(f))) << "0123456789";
  }
  start = Clock::now();
  const std::uint64_t total = dl::dir_size(tree);
  const double tree_ms = seconds_since(start) * 1000;
  std::printf("dir_size       10000 files  %.1f ms  (%llu bytes; target <= 100 ms)\n", tree_ms,
              static_cast<unsigned long long>(total));

  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
