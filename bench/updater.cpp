// Updater figures against a loopback HTTPS server (test certificate authority, TLS in OpenSSL on both
// sides, real libcurl): `check` of a small manifest (a new TLS connection each time), `download` of a
// signed package (written beside the target, hashed with BLAKE2b-512 while written, synced, then its
// minisign signature verified) and `install` (the rename over the AppImage stand-in). Targets: check
// median <= 50 ms; download and verify >= 100 MB/s; install <= 200 ms. Runs in a temporary directory
// that it removes afterwards.
//
//   vondo_bench_updater [MiB]   (default 100)
#include "shell/updater.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/minisign_signer.hpp"
#include "support/tls_server.hpp"

namespace fs = std::filesystem;
namespace up = vondo::shell::updater;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "vondo_bench_updater: %s\n", message.c_str());
  std::exit(1);
}

// Fractional milliseconds, so a rename that takes well under a millisecond still gives a usable
// figure.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its own copy to sort, so the caller's samples keep their order. The list must not be
// empty. With an odd count the result is a real sample: index 20 of the 41 checks, index 1 of the
// 3 rounds.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
  const std::uint64_t size = mib * 1024 * 1024;
  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/vondo-bench-updater.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) die("no temporary directory");
  const fs::path root = pattern;
  fs::create_directories(root / "apps");

  // The package: pseudo-random bytes, written and signed once (not timed).
  const fs::path source = root / "package.bin";
  std::string package(size, '\0');
  // The fixed seed gives the same package on every run. It must not be zero, because shifts and
  // XORs of zero stay zero.
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  // Fills whole 8-byte words; the size is a multiple of 1 MiB, so no tail is left over.
  for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(&package[i], &x, 8);
  }
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // server reads it.
  std::ofstream(source, std::ios::binary).write(package.data(), static_cast<std::streamsize>(package.size()));
  vondo::testing::MinisignSigner signer;
  const std::string signature = vondo::testing::MinisignSigner::encode(
      signer.sign(package, vondo::testing::MinisignSigner::release_comment("9.0.0")));
  package = {};

  vondo::testing::TestCertificateAuthority authority;
  std::string manifest;
  // The handler holds the manifest by reference because its text needs the server's own URL, which
  // exists only once the server does. It is filled in below, before the first request.
  vondo::testing::LoopbackHttpsServer server(authority, [&](const vondo::testing::HttpRequest& request) {
    vondo::testing::HttpReply reply;
    if (request.target == "/pkg") {
      reply.file = source.string();
      reply.length = size;
    } else {
      reply.body = manifest;
    }
    return reply;
  });
  // The signature goes into the JSON unescaped, so its encoded form must hold no quote, backslash
  // or line break.
  manifest = R"({"version":"9.0.0","platforms":{")" + up::platform_key() + R"(":{"url":")" + server.url("/pkg") +
             R"(","signature":")" + signature + R"("}}})";

  up::Config config;
  config.endpoint = server.url("/latest.json");
  config.public_key = signer.public_key_file_base64();
  config.ca_file = authority.ca_file();
  // Must stay below the manifest's 9.0.0: a check that finds no update ends the run.
  config.current_version = "1.0.0";
  config.target = root / "apps" / "Vondo.AppImage";

  std::vector<double> checks;
  std::optional<up::Release> release;
  for (int i = 0; i < 41; ++i) {
    const auto start = Clock::now();
    auto found = up::check(config);
    checks.push_back(ms_since(start));
    if (!found.ok() || !found->has_value()) die("check failed: " + (found.ok() ? "no update" : found.message()));
    release = **found;
  }
  std::printf("check          median %.1f ms  (min %.1f, max %.1f over %zu; target <= 50 ms)\n", median(checks),
              *std::min_element(checks.begin(), checks.end()), *std::max_element(checks.begin(), checks.end()),
              checks.size());

  std::vector<double> rates;
  std::vector<double> installs;
  for (int round = 0; round < 3; ++round) {
    // Each round puts the old program back, since the previous install replaced it; every install
    // then has an existing file to rename over.
    std::ofstream(config.target, std::ios::binary) << "old program";
    int reports = 0;
    up::DownloadEvents events;
    events.progress = [&](std::uint64_t) { ++reports; };
    const auto start = Clock::now();
    auto staged = up::download(config, *release, events);
    const double elapsed = ms_since(start);
    if (!staged.ok()) die("download failed: " + staged.message());
    // Decimal megabytes, unlike the MiB argument: 100 MiB is 104.86 MB, so 500 ms gives about 210
    // MB/s.
    rates.push_back(static_cast<double>(size) / 1e6 / (elapsed / 1000.0));
    std::printf("download+verify  %llu MiB  %.0f ms  %.0f MB/s  (%d progress events)\n",
                static_cast<unsigned long long>(mib), elapsed, rates.back(), reports);
    // A separate clock, started after the printing, keeps download and output time out of the
    // install figure.
    const auto install_start = Clock::now();
    if (auto done = up::install(**staged, config); !done.ok()) die("install failed: " + done.message());
    installs.push_back(ms_since(install_start));
  }
  std::printf("download+verify  median %.0f MB/s  (target >= 100 MB/s)\n", median(rates));
  std::printf("install        median %.2f ms  (max %.2f; target <= 200 ms)\n", median(installs),
              *std::max_element(installs.begin(), installs.end()));
  fs::remove_all(root);
  return 0;
}
