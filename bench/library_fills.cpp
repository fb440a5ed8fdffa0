// The first open of a library written by an earlier build, and what the windows and capture see while
// its kept rows are filled in the background: the open itself, how long the fills run, how long a small
// write (the size of a capture) and `app_bootstrap("main")` wait meanwhile and afterwards, and the
// start-up counter check with the read thread's answers during it.
//
//   vondo_bench_library_fills LIBRARY   LIBRARY: a kept bench/scale library (its home/ and library.json)
//
// The library is copied into a throw-away HOME first; its database key comes from library.json.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "bench_home.hpp"
#include "native_library.hpp"

using namespace vondo;
using Clock = std::chrono::steady_clock;

namespace {

// The check's recount of the list counters (native_library/queries.cpp).
constexpr const char* kRecount =
    "SELECT (SELECT json_array(coalesce(sum(deleted_at IS NULL), 0), coalesce(sum(pinned = 1 AND deleted_at IS NULL), "
    "0), coalesce(sum(sensitive = 1 AND deleted_at IS NULL), 0), coalesce(sum(deleted_at IS NOT NULL), 0)) FROM "
    "clips) AS clips, (SELECT json_group_object(collection_id, n) FROM (SELECT collection_id, count(*) AS n FROM ("
    "SELECT DISTINCT c.id, m.value AS collection_id FROM clips c, json_each(CASE WHEN json_valid(c.collection_ids) "
    "THEN c.collection_ids ELSE '[]' END) m WHERE c.deleted_at IS NULL AND m.type = 'text') GROUP BY collection_id)) "
    "AS collections";

double ms_since(Clock::time_point began) {
  return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

void summary(const char* figure, std::vector<double> samples) {
  if (samples.empty()) {
    std::printf("%-58s no samples\n", figure);
    return;
  }
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  std::printf("%-58s p50 %8.1f  p99 %8.1f  max %8.1f ms  (n=%zu)\n", figure, at(0.5), at(0.99), samples.back(),
              samples.size());
}

/** Whether fills are due: batches of kept rows, or (`builds`) index builds. */
bool fills_due(const storage::DatabaseWorker& worker, bool builds = false) {
  auto rows = storage::select(
      worker.reader(), nullptr,
      builds ? "SELECT 1 FROM library_fills LIMIT 1" : "SELECT 1 FROM library_fills WHERE name NOT LIKE 'idx%' LIMIT 1",
      {});
  if (!rows.ok()) bench::die(rows.message());
  return !rows->empty();
}

/** One small write and its undoing, as a capture of a short text costs. */
double timed_write(const storage::DatabaseWorker& worker, int i) {
  const auto began = Clock::now();
  const std::string id = "bench-fill-" + std::to_string(i);
  auto done = storage::execute_batch(
      worker.sender(), nullptr,
      {{"INSERT INTO clips (id, type, content, preview, title, meta, created_at, updated_at, hash, fields_clock) "
        "VALUES ($1, 'text', 'a short text', 'a short text', 'a short text', '{}', 't', 't', $1, '{}')",
        {id}},
       {"DELETE FROM clips WHERE id = $1", {id}}});
  if (!done.ok()) bench::die(done.message());
  return ms_since(began);
}

double timed_bootstrap(const native_library::Database& db) {
  const auto began = Clock::now();
  auto boot = native_library::app_bootstrap(db, "main");
  if (!boot.ok()) bench::die(boot.message());
  return ms_since(began);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) bench::die("usage: vondo_bench_library_fills LIBRARY");
  const std::filesystem::path library = argv[1];
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bench::BenchHome home;
  std::ifstream kept(library / "library.json");
  const auto secrets = storage::Json::parse(kept)["secrets"];
  auto memory = std::make_shared<storage::MemorySecrets>();
  for (const char* name : {"vondo.databaseKey", "vondo.databaseKey.initialized"}) {
    memory->items[name] = secrets.at(name).get<std::string>();
  }
  storage::use_secret_backend(memory);
  std::filesystem::create_directories(home.path() / ".vondo");
  for (const char* file : {"clips.db", "clips.db-wal"}) {
    if (!std::filesystem::exists(library / "home/.vondo" / file)) continue;
    const std::string copy = "cp --reflink=auto '" + (library / "home/.vondo" / file).string() + "' '" +
                             (home.path() / ".vondo" / file).string() + "'";
    if (std::system(copy.c_str()) != 0) bench::die("could not copy the library");
  }
  std::printf("library %s, load %s", library.c_str(),
              [] {
                std::ifstream in("/proc/loadavg");
                std::string line;
                std::getline(in, line);
                return line.substr(0, 15) + "\n";
              }()
                  .c_str());

  {
    storage::DatabaseWorker worker;
    const native_library::Database db{worker.reader(), worker.sender(), nullptr};
    auto began = Clock::now();
    if (auto opened = storage::open(worker.sender(), nullptr); !opened.ok()) bench::die(opened.message());
    std::printf("%-58s %8.1f ms\n", "first open (schema)", ms_since(began));
    const bool filling = fills_due(worker);
    std::vector<double> writes, boots;
    int i = 0;
    auto last_boot = Clock::now();
    while (fills_due(worker)) {
      writes.push_back(timed_write(worker, i++));
      if (boots.empty() || ms_since(last_boot) > 5000) {
        last_boot = Clock::now();
        boots.push_back(timed_bootstrap(db));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (filling) std::printf("%-58s %8.1f s\n", "background fills of kept rows, open to done", ms_since(began) / 1000);
    // The index builds wait for a quiet writer: no request to it now (app_bootstrap asks it the revision).
    if (fills_due(worker, true)) {
      while (fills_due(worker, true)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      std::printf("%-58s %8.1f s\n", "index builds, open to done", ms_since(began) / 1000);
    }
    summary("small write while filling", writes);
    summary("app_bootstrap(main) while filling (every 5 s)", boots);
    writes.clear();
    boots.clear();
    for (int n = 0; n < 30; ++n) {
      writes.push_back(timed_write(worker, i++));
      boots.push_back(timed_bootstrap(db));
    }
    summary("small write, filled", writes);
    summary("app_bootstrap(main), filled", boots);

    // The start-up counter check, and the read thread's answers while it runs.
    boots.clear();
    began = Clock::now();
    auto check = std::async(std::launch::async, [&] { return native_library::repair_counts(db, worker); });
    while (check.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      boots.push_back(timed_bootstrap(db));
    auto repaired = check.get();
    if (!repaired.ok()) bench::die(repaired.message());
    std::printf("%-58s %8.1f ms (repaired: %s)\n", "counter check, own connection", ms_since(began),
                *repaired ? "yes" : "no");
    summary("app_bootstrap(main) during the counter check", boots);
    // As the check ran before: its recount queued on the read thread, ahead of the windows' reads.
    boots.clear();
    began = Clock::now();
    auto on_reader =
        std::async(std::launch::async, [&] { return storage::select(worker.reader(), nullptr, kRecount, {}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    while (on_reader.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      boots.push_back(timed_bootstrap(db));
    }
    if (auto rows = on_reader.get(); !rows.ok()) bench::die(rows.message());
    std::printf("%-58s %8.1f ms\n", "the same recount on the read thread", ms_since(began));
    summary("app_bootstrap(main) behind it", boots);
    worker.stop();
  }
  storage::DatabaseWorker again;
  const auto began = Clock::now();
  if (auto opened = storage::open(again.sender(), nullptr); !opened.ok()) bench::die(opened.message());
  std::printf("%-58s %8.1f ms\n", "second open (up to date)", ms_since(began));
  return 0;
}
