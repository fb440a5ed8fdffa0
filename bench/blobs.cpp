// Blob store throughput: seal-and-store (what `blob_seal` does: blob id, IV, AES-256-GCM, part file and
// rename) and open (what `blob_open` does: read the file, authenticate and decrypt), for 4 KiB, 1 MiB and
// 16 MiB blobs, called in C++ directly. Runs in a temporary HOME that it removes afterwards.
//
// Every stored round writes a new blob file, as captures do. A case stops after its time or after 256 MB,
// and the files are flushed and removed between cases (not timed), so one case's dirty pages do not
// throttle the next one's writes.
//
//   vondo_bench_blobs [seconds-per-case]   (default 1)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "blob_crypto.hpp"

namespace bc = vondo::blob_crypto;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "vondo_bench_blobs: %s\n", message.c_str());
  std::exit(1);
}

constexpr double kMaxBytesPerCase = 256e6;

struct Figure {
  double mb_per_s;
  double ms_per_round;
  int rounds;
};

template <typename Step>
Figure measure(std::size_t size, double seconds, Step step) {
  step(0);  // warm the page cache and the allocator
  int rounds = 0;
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  do {
    step(++rounds);
  } while (Clock::now() < until && static_cast<double>(size) * rounds < kMaxBytesPerCase);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return {static_cast<double>(size) * rounds / elapsed / 1e6, elapsed * 1e3 / rounds, rounds};
}

void print(const std::string& size, const char* operation, const Figure& figure) {
  std::printf("%-8s %-24s %10.1f %10.3f %8d\n", size.c_str(), operation, figure.mb_per_s, figure.ms_per_round,
              figure.rounds);
}

/** Flushes and removes what a case wrote, outside the timed part. */
void clear_blobs(const std::filesystem::path& home) {
  ::sync();
  std::error_code ignored;
  std::filesystem::remove_all(home / ".vondo" / "blobs", ignored);
  ::sync();
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  char pattern[] = "/tmp/vondo-bench-blobs-XXXXXX";
  if (!::mkdtemp(pattern)) die("no temporary directory");
  const std::filesystem::path home(pattern);
  ::setenv("HOME", pattern, 1);

  bc::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);

  std::printf("%-8s %-24s %10s %10s %8s\n", "size", "operation", "MB/s", "ms/round", "rounds");
  for (std::size_t size : {std::size_t{4} << 10, std::size_t{1} << 20, std::size_t{16} << 20}) {
    bc::Bytes plaintext(size);
    for (std::size_t i = 0; i < size; ++i) plaintext[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const std::string label =
        size >= (1u << 20) ? std::to_string(size >> 20) + " MiB" : std::to_string(size >> 10) + " KiB";

    for (bool deterministic : {false, true}) {
      auto store = [&](int round) {
        plaintext[0] = static_cast<std::uint8_t>(round);  // a new blob id each round, as in real use
        bc::Iv iv = deterministic ? bc::deterministic_iv(key, plaintext) : *bc::random_iv();
        auto path = bc::vondo_blob_path(bc::blob_id(plaintext));
        auto sealed = bc::seal(key, iv, plaintext);
        if (!path.ok() || !sealed.ok()) die("seal failed");
        if (!bc::write_blob(*path, *sealed, true).ok()) die("write failed");
      };
      clear_blobs(home);
      print(label, deterministic ? "seal+store, determ. IV" : "seal+store, random IV", measure(size, seconds, store));
    }
    clear_blobs(home);

    plaintext[0] = 0xAB;
    const bc::Iv iv = *bc::random_iv();
    const std::string id = bc::blob_id(plaintext);
    auto path = bc::vondo_blob_path(id);
    if (!path.ok() || !bc::write_blob(*path, *bc::seal(key, iv, plaintext), true).ok()) die("setup failed");
    auto open = [&](int) {
      auto sealed = bc::read_blob(*path);
      if (!sealed.ok() || !sealed->has_value()) die("read failed");
      if (!bc::open(key, iv, **sealed).ok()) die("open failed");
    };
    print(label, "read+open", measure(size, seconds, open));
  }

  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return 0;
}
