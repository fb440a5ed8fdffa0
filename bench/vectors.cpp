// Nearest-neighbour figures over `clip_search_vectors`, through the database worker as the windows reach it:
//   - the exact query the storage layer sent before (`embedding MATCH ? AND k = ?`: one scan of every
//     embedding through SQLCipher), which gives the truth for recall;
//   - database_nearest_vectors (storage/vector_codes.hpp): a first pass over 1-bit codes the read-only
//     thread keeps in memory, then the exact distances of the candidates, read back by row id;
//   - what its first search costs (every code read), how much the process's memory grew with it (the
//     codes, and the read connection's page cache of up to 64 MiB that reading every chunk fills), and a
//     search just after new rows were written (the codes catch up by row id).
// Recall counts the exact top k that a search can show: those above the blend's minimum similarity.
//
// The library is written once through the batch path with the storage layer's statements and cached
// under <build>/bench-cache/vectors-<count>-chunk8 (its key beside it), so later runs only query. The
// vectors are unit vectors around a few thousand topics with a shared offset, the way sentence
// embeddings lean.
//   vondo_bench_vectors [vectors=100000] [queries=60] [k=150] [exact queries=min(queries, 20)]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench_home.hpp"
#include "storage.hpp"
#include "storage/secret_store.hpp"

namespace {

using namespace vondo;
using bench::die;
using storage::Json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kDimensions = 384;
constexpr std::size_t kTopics = 3000;
constexpr std::size_t kPerBatch = 1000;
// The blend's minimum similarity (packages/core/src/search/blend.ts): results below it are never shown.
constexpr double kMinSimilarity = 0.35;

// The storage layer's statements (packages/core/src/storage/sql-vector-index.ts).
constexpr const char* kCreate =
    "CREATE VIRTUAL TABLE IF NOT EXISTS clip_search_vectors USING vec0(embedding float[384], clip_id TEXT, "
    "clip_type TEXT, pinned INTEGER, chunk_size=8)";
constexpr const char* kInsert =
    "INSERT INTO clip_search_vectors (embedding, clip_id, clip_type, pinned) VALUES ($1, $2, $3, $4)";
constexpr const char* kExact =
    "SELECT clip_id, clip_type, pinned, distance FROM clip_search_vectors WHERE embedding MATCH $1 AND k = $2 "
    "ORDER BY distance";

using Vector = std::vector<float>;

Vector unit(Vector v) {
  double norm = 0;
  for (float x : v) norm += double(x) * x;
  norm = std::sqrt(norm);
  for (float& x : v) x = float(x / norm);
  return v;
}

struct Topics {
  std::vector<Vector> centres;
  Vector offset;
  explicit Topics(std::mt19937_64& random) : offset(kDimensions) {
    std::normal_distribution<float> normal;
    for (float& x : offset) x = normal(random) * 0.6f;
    for (std::size_t t = 0; t < kTopics; ++t) {
      Vector c(kDimensions);
      for (float& x : c) x = normal(random);
      centres.push_back(std::move(c));
    }
  }
  /** A unit vector near topic `t`: the topic, the shared offset and noise of about the topic's size. */
  Vector near(std::mt19937_64& random, std::size_t t, float noise) const {
    std::normal_distribution<float> normal;
    Vector v(kDimensions);
    for (std::size_t i = 0; i < kDimensions; ++i) v[i] = centres[t][i] + offset[i] + noise * normal(random);
    return unit(std::move(v));
  }
};

std::string json_of(const Vector& v) {
  std::string text = "[";
  char number[32];
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::snprintf(number, sizeof number, i ? ",%.7g" : "%.7g", double(v[i]));
    text += number;
  }
  return text + "]";
}

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const std::size_t index = std::min(samples.size() - 1, static_cast<std::size_t>(p * (samples.size() - 1) + 0.5));
  return samples[index];
}

/** An id as long as the library's own (36 characters), so that it is read the way theirs are. */
std::string clip_id(std::size_t n) {
  char id[40];
  std::snprintf(id, sizeof id, "0190f0c2-7d1e-7000-8000-%012zu", n);
  return id;
}

/** The process's resident memory in MiB. */
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/** Keeps the database key of a cached library beside it, since the secret store here is in memory. */
class CachedSecrets {
 public:
  explicit CachedSecrets(fs::path file) : file_(std::move(file)), secrets_(std::make_shared<storage::MemorySecrets>()) {
    std::ifstream in(file_);
    if (in) {
      Json items = Json::parse(in);
      for (auto& [name, value] : items.items()) secrets_->items[name] = value.get<std::string>();
    }
    storage::use_secret_backend(secrets_);
  }
  void save() const {
    std::ofstream out(file_);
    out << Json(secrets_->items).dump();
  }

 private:
  fs::path file_;
  std::shared_ptr<storage::MemorySecrets> secrets_;
};

fs::path cache_root() {
  std::vector<char> buffer(4096);
  const auto length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) die("no executable path");
  // <build>/bench/vondo_bench_vectors
  return fs::path(std::string(buffer.data(), static_cast<std::size_t>(length))).parent_path().parent_path() /
         "bench-cache";
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const int queries = argc > 2 ? std::atoi(argv[2]) : 60;
  const int k = argc > 3 ? std::atoi(argv[3]) : 150;
  // The exact scan takes seconds at a million vectors: recall is measured over fewer queries there.
  const int exact_queries = argc > 4 ? std::atoi(argv[4]) : std::min(queries, 20);

  const fs::path home = cache_root() / ("vectors-" + std::to_string(count) + "-chunk8");
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  CachedSecrets secrets(home / "secrets.json");
  storage::register_vector_extension();
  const fs::path done_marker = home / "complete";

  std::mt19937_64 random(20260101);
  const Topics topics(random);
  storage::DatabaseWorker worker;
  const auto writer = worker.sender();
  const auto reader = worker.reader();
  if (auto opened = storage::open(writer, nullptr); !opened.ok()) die(opened.message());
  secrets.save();

  auto write = [&](std::size_t first, std::size_t end) {
    std::vector<storage::DatabaseStatement> batch;
    for (std::size_t n = first; n < end; ++n) {
      const Vector v = topics.near(random, random() % kTopics, 1.1f);
      batch.push_back({kInsert, {json_of(v), clip_id(n), n % 7 ? "text" : "link", n % 50 ? 0 : 1}});
    }
    if (auto written = storage::execute_batch(writer, nullptr, std::move(batch)); !written.ok()) die(written.message());
  };
  if (!fs::exists(done_marker)) {
    const auto start = Clock::now();
    if (auto made = storage::execute(writer, nullptr, "DROP TABLE IF EXISTS clip_search_vectors", {}); !made.ok()) {
      die(made.message());
    }
    if (auto made = storage::execute(writer, nullptr, kCreate, {}); !made.ok()) die(made.message());
    for (std::size_t first = 0; first < count; first += kPerBatch) write(first, std::min(count, first + kPerBatch));
    std::ofstream(done_marker) << "ok\n";
    std::printf("built %zu vectors in %.1f s\n", count, millis_since(start) / 1000);
  }

  auto nearest = [&](const Vector& query) {
    auto rows = storage::nearest_vectors(reader, nullptr, query, k);
    if (!rows.ok()) die("nearest: " + rows.message());
    return std::move(*rows);
  };
  std::mt19937_64 asking(77);
  const double before_mib = resident_mib();
  auto t = Clock::now();
  nearest(topics.near(asking, asking() % kTopics, 1.3f));
  const double first_ms = millis_since(t);
  const double grown_mib = resident_mib() - before_mib;

  std::vector<double> exact_ms, nearest_ms, recall;
  for (int q = 0; q < queries; ++q) {
    const Vector query = topics.near(asking, asking() % kTopics, 1.3f);
    t = Clock::now();
    const auto found = nearest(query);
    nearest_ms.push_back(millis_since(t));
    if (q >= exact_queries) continue;
    t = Clock::now();
    auto exact = storage::select(reader, nullptr, kExact, {json_of(query), k});
    exact_ms.push_back(millis_since(t));
    if (!exact.ok()) die("exact: " + exact.message());
    std::set<std::string> truth;
    for (const auto& row : *exact) {
      const double distance = row["distance"].get<double>();
      if (1 - distance * distance / 2 >= kMinSimilarity) truth.insert(row["clip_id"].get<std::string>());
    }
    std::size_t hit = 0;
    for (const auto& row : found) hit += truth.count(row["clip_id"].get<std::string>());
    recall.push_back(truth.empty() ? 1.0 : double(hit) / double(truth.size()));
  }

  // A search right after a capture's vector was written: the codes take the new row first.
  std::vector<double> after_write_ms;
  for (int w = 0; w < 5; ++w) {
    write(count + std::size_t(w), count + std::size_t(w) + 1);
    t = Clock::now();
    nearest(topics.near(asking, asking() % kTopics, 1.3f));
    after_write_ms.push_back(millis_since(t));
  }
  // Those rows go again, so that the cached library keeps its size.
  Json written = Json::array();
  for (std::size_t w = 0; w < 5; ++w) written.push_back(clip_id(count + w));
  if (auto removed = storage::execute(
          writer, nullptr, "DELETE FROM clip_search_vectors WHERE clip_id IN (SELECT value FROM json_each($1))",
          {written.dump()});
      !removed.ok()) {
    die(removed.message());
  }

  double mean_recall = 0;
  for (double r : recall) mean_recall += r / double(recall.size());
  std::printf("nearest neighbours, %zu vectors of %zu numbers, k = %d, %d queries (%d exact)\n", count, kDimensions, k,
              queries, exact_queries);
  std::printf("  exact scan (the table's MATCH):  median %7.1f ms, p99 %7.1f ms\n", percentile(exact_ms, 0.5),
              percentile(exact_ms, 0.99));
  std::printf("  database_nearest_vectors:        median %7.1f ms, p99 %7.1f ms\n", percentile(nearest_ms, 0.5),
              percentile(nearest_ms, 0.99));
  std::printf("  recall at k (shown rows):        mean %.4f, lowest %.4f\n", mean_recall,
              recall.empty() ? 0.0 : *std::min_element(recall.begin(), recall.end()));
  std::printf("  first search (reads every code): %7.0f ms, resident memory +%.1f MiB (codes and read cache)\n",
              first_ms, grown_mib);
  std::printf("  search just after a write:       median %7.1f ms\n", percentile(after_write_ms, 0.5));
  return 0;
}
