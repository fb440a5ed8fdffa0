// Tray recent-clips figures: the nine-clip query on the read-only connection (median and p99), and the
// rate of small write batches with and without the tray's reload hook on the writer.
//
// Runs in a throw-away HOME with an in-memory secret store, so it touches neither ~/.vondo nor the keyring.
//   vondo_bench_tray_recents [clips=100000]   (cmake --build <build> --target vondo_bench_tray_recents)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_home.hpp"
#include "storage.hpp"
#include "tray.hpp"

namespace {

using namespace vondo;
using bench::die;
using Clock = std::chrono::steady_clock;

template <typename T>
T must(Result<T> result, const char* what) {
  if (!result.ok()) die(std::string(what) + ": " + result.message());
  return std::move(result).value();
}

// Clips 0 .. count-1 one second apart; every 7th sensitive, every 11th an image, every 13th deleted.
std::string fill_sql(std::size_t first, std::size_t count) {
  const std::string at = "strftime('%Y-%m-%dT%H:%M:%S.000Z', '2024-01-01', '+' || i || ' seconds')";
  return "WITH RECURSIVE k(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM k WHERE i < " +
         std::to_string(first + count - 1) +
         ") INSERT INTO clips (id, type, content, preview, title, meta, sensitive, created_at, updated_at, "
         "deleted_at, hash, fields_clock) SELECT printf('0190f000-0000-7000-8000-%012x', i), "
         "CASE WHEN i % 11 = 0 THEN 'image' ELSE 'text' END, 'clip number ' || i, 'clip number ' || i, '', '{}', "
         "i % 7 = 0, " +
         at + ", " + at + ", CASE WHEN i % 13 = 0 THEN " + at + " END, 'sha256:' || i, '{}' FROM k";
}

double writes_per_second(const storage::RequestSender& writer, int batches, std::size_t offset) {
  const auto start = Clock::now();
  for (int i = 0; i < batches; ++i) {
    const std::string id = "batch-" + std::to_string(offset + static_cast<std::size_t>(i));
    must(storage::execute_batch(
             writer, nullptr,
             {{"INSERT INTO clips (id, type, content, preview, title, meta, created_at, updated_at, "
               "hash, fields_clock) VALUES ($1, 'text', $1, $1, '', '{}', '2030-01-01T00:00:00.000Z', "
               "'2030-01-01T00:00:00.000Z', $1, '{}')",
               {id}}}),
         "batch");
  }
  return batches / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t clips = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const bench::BenchHome home;
  tray::TrayState tray;
  bool hook = false;
  {
    storage::DatabaseWorker worker([&](storage::AppHandle) {
      if (hook) tray::refresh_native_tray_recents(tray);
    });
    tray.recents_query = tray::library_recents_query(worker.reader());
    must(storage::open(worker.sender(), nullptr), "open");
    constexpr std::size_t kChunk = 50000;
    for (std::size_t first = 0; first < clips; first += kChunk) {
      must(storage::execute(worker.sender(), nullptr, fill_sql(first, std::min(kChunk, clips - first)), {}), "fill");
    }

    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
      const auto start = Clock::now();
      auto rows = must(storage::select(worker.reader(), nullptr, tray::kRecentClipsQuery,
                                       {tray::iso_utc(std::chrono::system_clock::now())}),
                       "query");
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (rows.size() != 9) die("expected nine rows");
    }
    std::sort(times.begin(), times.end());
    std::printf("tray recents at %zu clips\n", clips);
    std::printf("  nine-clip query:             median %8.0f us, p99 %8.0f us (target median <= %s)\n",
                times[times.size() / 2], times[times.size() * 99 / 100], clips >= 1000000 ? "5 ms" : "2 ms");

    // Alternate rounds so drift on a shared machine hits both sides alike.
    constexpr int kBatches = 400;
    double without = 0, with = 0;
    for (int round = 0; round < 3; ++round) {
      hook = false;
      without += writes_per_second(worker.sender(), kBatches, static_cast<std::size_t>(round) * 2 * kBatches);
      hook = true;
      with += writes_per_second(worker.sender(), kBatches, static_cast<std::size_t>(round * 2 + 1) * kBatches);
    }
    hook = false;
    std::printf("  batch writes/s without hook: %8.0f\n", without / 3);
    std::printf("  batch writes/s with hook:    %8.0f (%.1f %% of without, target >= 95 %%)\n", with / 3,
                100.0 * with / without);
    worker.stop();
  }
  // A reload started by the last writes may still be waiting out its delay.
  std::this_thread::sleep_for(tray::kRecentsDelay * 2);
  return 0;
}
