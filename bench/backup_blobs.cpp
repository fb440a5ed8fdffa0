// Backup picture throughput: appending 1 GiB of stored pictures to an archive (each file re-checked
// for size and SHA-256, the archive flushed to the disk) and restoring them into an empty blob store
// (part file, digest check, flush, rename), through the backup module's own functions. Runs in a
// temporary HOME that it removes afterwards.
//
//   vondo_bench_backup_blobs [MiB]   (default 1024: 128 pictures of 8 MiB)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backup.hpp"
#include "blob_crypto.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "vondo_bench_backup_blobs: %s\n", message.c_str());
  std::exit(1);
}

// The rest of the program relies on this being 8 MiB: main divides its argument by 8 to get the
// picture count, and the printed summary names the size. Change them together.
constexpr std::size_t kPicture = 8u << 20;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1024;
  // Text that is not a number parses as 0 and ends here too. The check also keeps negative values
  // away from the unsigned cast below and makes the count at least 1.
  if (mib < 8) die("give at least 8 MiB");
  char pattern[] = "/tmp/vondo-bench-backup.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) die("no temporary directory");
  const fs::path home = pattern;
  ::setenv("HOME", pattern, 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);

  // Rounds down to whole pictures: an argument of 20 gives 2 pictures, so 16 MiB are measured.
  const std::size_t count = static_cast<std::size_t>(mib) / 8;
  std::vector<vondo::backup::ArchiveBlob> blobs;
  std::vector<std::uint8_t> bytes(kPicture);
  for (std::size_t i = 0; i < count; ++i) {
    // Touching one byte per 4096 is enough to vary the content cheaply. The value wraps at 256, so
    // pictures 0 and 256 have equal bytes, but their ids still differ.
    for (std::size_t j = 0; j < bytes.size(); j += 4096) bytes[j] = static_cast<std::uint8_t>(i + j / 4096);
    // Room for 64 hex digits and the terminator. The id is a zero-padded counter starting at 1,
    // not a digest of the content.
    char id[65];
    std::snprintf(id, sizeof id, "%064zx", i + 1);
    auto path = vondo::blob_crypto::vondo_blob_path(id);
    if (!path.ok() || !vondo::blob_crypto::write_blob(*path, bytes, true).ok()) die("cannot store a picture");
    blobs.push_back({id, kPicture, ""});
  }
  std::vector<std::string> ids;
  for (const auto& blob : blobs) ids.push_back(blob.id);
  auto digests = vondo::backup::blob_digests(ids);
  if (!digests.ok()) die(digests.message());
  // Index i pairs a digest with its picture because ids was filled in the order of blobs.
  for (std::size_t i = 0; i < count; ++i) blobs[i].sha256 = (*digests)[i]->sha256;
  const double total_mb = static_cast<double>(count * kPicture) / 1e6;

  const std::vector<std::uint8_t> prefix(4096, 1);
  auto name = vondo::backup::create_archive(prefix);
  if (!name.ok()) die(name.message());
  ::sync();
  auto start = Clock::now();
  auto size = vondo::backup::append_blobs(*name, blobs);
  const double append_s = seconds_since(start);
  if (!size.ok()) die(size.message());

  std::vector<vondo::backup::LocatedBlob> located;
  // Pictures lie back to back after the prefix, in append order: the first at 4096, the second at
  // 4096 + 8388608 = 8392704.
  std::uint64_t offset = prefix.size();
  for (const auto& blob : blobs) {
    located.push_back({blob.id, offset, blob.size, blob.sha256});
    offset += blob.size;
  }
  for (const auto& blob : blobs) fs::remove(*vondo::blob_crypto::vondo_blob_path(blob.id));
  ::sync();
  start = Clock::now();
  auto restored = vondo::backup::restore_blobs(*name, located);
  const double restore_s = seconds_since(start);
  if (!restored.ok()) die(restored.message());
  // The restore rate is computed from total_mb, so a skipped picture would make it look faster
  // than it was.
  if (restored->written != count) die("not every picture was restored");

  std::printf("backup pictures: %zu x 8 MiB (%.0f MB)\n", count, total_mb);
  std::printf("  append  %7.2f s  %8.1f MB/s  (target >= 100 MB/s)\n", append_s, total_mb / append_s);
  std::printf("  restore %7.2f s  %8.1f MB/s  (target >= 100 MB/s)\n", restore_s, total_mb / restore_s);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
