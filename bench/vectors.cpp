// Nearest-neighbour figures over `clip_search_vectors`, through the database worker as database_select
// runs them, to choose how the search answers within budget at scale:
//   - the exact query the storage layer sends today (one scan of every embedding through SQLCipher);
//   - a two-pass query inside SQLite: Hamming distance over one-bit codes kept in a second vec0 column,
//     then the exact distance of the candidates, read back by row id;
//   - first passes in memory over compact codes (48 bytes a vector: the sign of each number after the
//     library's mean is taken away; or one byte a number), each rescored exactly, with their recall;
//   - what reading one embedding back by row id costs (vec0 keeps 1,024 embeddings in one blob, so a
//     read walks its overflow pages).
// Recall counts the exact top k that a search can show: those above the blend's minimum similarity.
//
// The library is written once through the batch path with the storage layer's insert and cached under
// <build>/bench-cache/vectors-<count> (its key beside it), so later runs only query. The vectors are
// unit vectors around a few thousand topics with a shared offset, the way sentence embeddings lean.
//   vondo_bench_vectors [vectors=100000] [queries=60] [k=150] [candidates=8k] [chunk_size]
#include <unistd.h>

#include <algorithm>
#include <array>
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

// The storage layer's statements (packages/core/src/storage/sql-vector-index.ts), with the code column added.
constexpr const char* kCreate =
    "CREATE VIRTUAL TABLE IF NOT EXISTS clip_search_vectors USING vec0(embedding float[384], bits bit[384], "
    "clip_id TEXT, clip_type TEXT, pinned INTEGER";
constexpr const char* kInsert =
    "INSERT INTO clip_search_vectors (embedding, bits, clip_id, clip_type, pinned) "
    "VALUES ($1, vec_quantize_binary($1), $2, $3, $4)";
constexpr const char* kExact =
    "SELECT clip_id, clip_type, pinned, distance FROM clip_search_vectors WHERE embedding MATCH $1 AND k = $2 "
    "ORDER BY distance";
constexpr const char* kTwoPass =
    "SELECT v.clip_id, v.clip_type, v.pinned, vec_distance_l2(v.embedding, q.vector) AS distance "
    "FROM (SELECT vec_f32($1) AS vector) AS q, "
    "(SELECT rowid AS id FROM clip_search_vectors WHERE bits MATCH vec_quantize_binary(vec_f32($1)) AND k = $3) AS c "
    "JOIN clip_search_vectors AS v ON v.rowid = c.id ORDER BY distance LIMIT $2";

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
  std::sort(samples.begin(), samples.end());
  const std::size_t index = std::min(samples.size() - 1, static_cast<std::size_t>(p * (samples.size() - 1) + 0.5));
  return samples[index];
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
  const int candidates = argc > 4 ? std::atoi(argv[4]) : 8 * k;

  // vec0 keeps `chunk_size` embeddings in one blob (1,024 unless given): smaller chunks make a read by row
  // id cheaper and a scan dearer.
  const int chunk = argc > 5 ? std::atoi(argv[5]) : 0;
  const fs::path home =
      cache_root() / ("vectors-" + std::to_string(count) + (chunk ? "-chunk" + std::to_string(chunk) : ""));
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

  if (!fs::exists(done_marker)) {
    const auto start = Clock::now();
    if (auto made = storage::execute(writer, nullptr, "DROP TABLE IF EXISTS clip_search_vectors", {}); !made.ok()) {
      die(made.message());
    }
    const std::string create = std::string(kCreate) + (chunk ? ", chunk_size=" + std::to_string(chunk) : "") + ")";
    if (auto made = storage::execute(writer, nullptr, create, {}); !made.ok()) die(made.message());
    for (std::size_t first = 0; first < count; first += kPerBatch) {
      std::vector<storage::DatabaseStatement> batch;
      for (std::size_t n = first; n < std::min(count, first + kPerBatch); ++n) {
        const Vector v = topics.near(random, random() % kTopics, 1.1f);
        batch.push_back({kInsert, {json_of(v), "clip-" + std::to_string(n), n % 7 ? "text" : "link", n % 50 ? 0 : 1}});
      }
      if (auto written = storage::execute_batch(writer, nullptr, std::move(batch)); !written.ok()) {
        die(written.message());
      }
    }
    std::ofstream(done_marker) << "ok\n";
    std::printf("built %zu vectors in %.1f s\n", count, millis_since(start) / 1000);
  }

  std::vector<double> exact_ms, two_pass_ms, recall;
  for (int q = 0; q < queries; ++q) {
    const std::string vector = json_of(topics.near(random, random() % kTopics, 1.3f));
    auto t = Clock::now();
    auto exact = storage::select(reader, nullptr, kExact, {vector, k});
    exact_ms.push_back(millis_since(t));
    t = Clock::now();
    auto approximate = storage::select(reader, nullptr, kTwoPass, {vector, k, candidates});
    two_pass_ms.push_back(millis_since(t));
    if (!exact.ok()) die("exact: " + exact.message());
    if (!approximate.ok()) die("two-pass: " + approximate.message());
    std::set<std::string> truth;
    for (const auto& row : *exact) {
      const double distance = row["distance"].get<double>();
      if (1 - distance * distance / 2 >= kMinSimilarity) truth.insert(row["clip_id"].get<std::string>());
    }
    std::size_t found = 0;
    for (const auto& row : *approximate) found += truth.count(row["clip_id"].get<std::string>());
    recall.push_back(truth.empty() ? 1.0 : double(found) / double(truth.size()));
  }
  // In memory: every embedding read once, then first passes over compact codes (the sign of each number
  // after the mean is taken away, 48 bytes; or one byte per number), each rescored exactly.
  std::vector<Vector> all;
  std::vector<std::string> ids;
  std::vector<std::int64_t> rowids;
  {
    const auto t = Clock::now();
    auto rows = storage::select(reader, nullptr,
                                "SELECT rowid AS r, clip_id, vec_to_json(embedding) AS v FROM clip_search_vectors", {});
    if (!rows.ok()) die(rows.message());
    for (const auto& row : *rows) {
      ids.push_back(row["clip_id"].get<std::string>());
      rowids.push_back(row["r"].get<std::int64_t>());
      all.push_back(Json::parse(row["v"].get<std::string>()).get<Vector>());
    }
    std::printf("read every embedding in %.0f ms\n", millis_since(t));
  }
  const std::size_t n = all.size();
  Vector mean(kDimensions, 0.0f);
  for (const auto& v : all)
    for (std::size_t i = 0; i < kDimensions; ++i) mean[i] += v[i] / float(n);
  constexpr std::size_t kWords = kDimensions / 64;
  auto code_of = [&](const Vector& v) {
    std::array<std::uint64_t, kWords> code{};
    for (std::size_t i = 0; i < kDimensions; ++i)
      if (v[i] > mean[i]) code[i / 64] |= std::uint64_t(1) << (i % 64);
    return code;
  };
  std::vector<std::array<std::uint64_t, kWords>> codes(n);
  for (std::size_t r = 0; r < n; ++r) codes[r] = code_of(all[r]);
  std::vector<std::int8_t> bytes(n * kDimensions);
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t i = 0; i < kDimensions; ++i)
      bytes[r * kDimensions + i] = std::int8_t(std::lround(std::clamp(all[r][i] * 127.0f / 0.35f, -127.0f, 127.0f)));
  auto l2 = [](const Vector& a, const Vector& b) {
    float sum = 0;
    for (std::size_t i = 0; i < kDimensions; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum;
  };
  auto top = [](std::vector<std::pair<float, std::uint32_t>> scored, std::size_t keep) {
    keep = std::min(keep, scored.size());
    std::partial_sort(scored.begin(), scored.begin() + long(keep), scored.end());
    scored.resize(keep);
    return scored;
  };
  for (int factor : {2, 4, 8, 16, 32}) {
    std::vector<double> bit_ms, byte_ms, bit_recall, byte_recall, shown;
    std::mt19937_64 again(77);
    for (int q = 0; q < std::min(queries, 20); ++q) {
      const Vector query = topics.near(again, again() % kTopics, 1.3f);
      std::vector<std::pair<float, std::uint32_t>> exact(n);
      for (std::size_t r = 0; r < n; ++r) exact[r] = {l2(query, all[r]), std::uint32_t(r)};
      exact = top(std::move(exact), std::size_t(k));
      // Only the neighbours a search can show count: those above the minimum similarity.
      std::set<std::uint32_t> truth;
      for (auto& e : exact)
        if (1 - e.first / 2 >= kMinSimilarity) truth.insert(e.second);
      shown.push_back(double(truth.size()));
      auto rescored_recall = [&](const std::vector<std::pair<float, std::uint32_t>>& candidates) {
        std::vector<std::pair<float, std::uint32_t>> again_scored;
        for (auto& c : candidates) again_scored.push_back({l2(query, all[c.second]), c.second});
        again_scored = top(std::move(again_scored), std::size_t(k));
        std::size_t found = 0;
        for (auto& e : again_scored) found += truth.count(e.second);
        return truth.empty() ? 1.0 : double(found) / double(truth.size());
      };
      auto t = Clock::now();
      const auto qcode = code_of(query);
      std::vector<std::pair<float, std::uint32_t>> scored(n);
      for (std::size_t r = 0; r < n; ++r) {
        int d = 0;
        for (std::size_t w = 0; w < kWords; ++w) d += __builtin_popcountll(codes[r][w] ^ qcode[w]);
        scored[r] = {float(d), std::uint32_t(r)};
      }
      scored = top(std::move(scored), std::size_t(k * factor));
      bit_ms.push_back(millis_since(t));
      scored.resize(n);
      bit_recall.push_back(rescored_recall(scored));
      t = Clock::now();
      std::array<std::int8_t, kDimensions> qbytes;
      for (std::size_t i = 0; i < kDimensions; ++i)
        qbytes[i] = std::int8_t(std::lround(std::clamp(query[i] * 127.0f / 0.35f, -127.0f, 127.0f)));
      for (std::size_t r = 0; r < n; ++r) {
        const std::int8_t* row = &bytes[r * kDimensions];
        std::int32_t dot = 0;
        for (std::size_t i = 0; i < kDimensions; ++i) dot += std::int32_t(row[i]) * qbytes[i];
        scored[r] = {-float(dot), std::uint32_t(r)};
      }
      scored = top(std::move(scored), std::size_t(k * factor));
      byte_ms.push_back(millis_since(t));
      byte_recall.push_back(rescored_recall(scored));
    }
    auto mean_of = [](const std::vector<double>& v) {
      double sum = 0;
      for (double x : v) sum += x;
      return sum / double(v.size());
    };
    std::printf(
        "  in memory, %2d x k candidates (%.0f shown): bits %6.1f ms recall %.4f (lowest %.4f) | bytes %6.1f ms "
        "recall %.4f (lowest %.4f)\n",
        factor, mean_of(shown), percentile(bit_ms, 0.5), mean_of(bit_recall),
        *std::min_element(bit_recall.begin(), bit_recall.end()), percentile(byte_ms, 0.5), mean_of(byte_recall),
        *std::min_element(byte_recall.begin(), byte_recall.end()));
  }
  // What one exact embedding costs to read back by row id.
  {
    std::vector<double> point_ms;
    for (int i = 0; i < 50; ++i) {
      const auto t = Clock::now();
      auto row =
          storage::select(reader, nullptr, "SELECT length(embedding) AS l FROM clip_search_vectors WHERE rowid = $1",
                          {std::int64_t(1 + random() % n)});
      point_ms.push_back(millis_since(t));
      if (!row.ok()) die(row.message());
    }
    std::printf("  one embedding by row id: median %.2f ms, p99 %.2f ms\n", percentile(point_ms, 0.5),
                percentile(point_ms, 0.99));
  }

  // The whole of a design over those parts: the 48-byte codes in memory, then the exact distances of
  // the candidates computed by SQLite over the embeddings it reads back by row id.
  for (int factor : {2, 8}) {
    std::vector<double> total_ms;
    std::mt19937_64 again(78);
    for (int q = 0; q < std::min(queries, 20); ++q) {
      const Vector query = topics.near(again, again() % kTopics, 1.3f);
      const auto t = Clock::now();
      const auto qcode = code_of(query);
      std::vector<std::pair<int, std::uint32_t>> scored(n);
      for (std::size_t r = 0; r < n; ++r) {
        int d = 0;
        for (std::size_t w = 0; w < kWords; ++w) d += __builtin_popcountll(codes[r][w] ^ qcode[w]);
        scored[r] = {d, std::uint32_t(r)};
      }
      const std::size_t keep = std::min(n, std::size_t(k * factor));
      std::partial_sort(scored.begin(), scored.begin() + long(keep), scored.end());
      Json candidates = Json::array();
      for (std::size_t c = 0; c < keep; ++c) candidates.push_back(rowids[scored[c].second]);
      auto rows =
          storage::select(reader, nullptr,
                          "SELECT clip_id, clip_type, pinned, vec_distance_l2(embedding, vec_f32($1)) AS distance "
                          "FROM clip_search_vectors WHERE rowid IN (SELECT value FROM json_each($2)) "
                          "ORDER BY distance LIMIT $3",
                          {json_of(query), candidates.dump(), k});
      total_ms.push_back(millis_since(t));
      if (!rows.ok()) die(rows.message());
    }
    std::printf("  codes in memory, then SQLite rescores %2d x k by row id: median %.1f ms, p99 %.1f ms\n", factor,
                percentile(total_ms, 0.5), percentile(total_ms, 0.99));
  }

  double mean_recall = 0;
  for (double r : recall) mean_recall += r / double(recall.size());

  std::printf("nearest neighbours, %zu vectors of %zu numbers, k = %d, %d candidates, %d queries\n", count, kDimensions,
              k, candidates, queries);
  std::printf("  exact scan:           median %7.1f ms, p99 %7.1f ms\n", percentile(exact_ms, 0.5),
              percentile(exact_ms, 0.99));
  std::printf("  bits, then rescoring: median %7.1f ms, p99 %7.1f ms\n", percentile(two_pass_ms, 0.5),
              percentile(two_pass_ms, 0.99));
  std::printf("  recall at k:          mean %.4f, lowest %.4f\n", mean_recall,
              *std::min_element(recall.begin(), recall.end()));
  return 0;
}
