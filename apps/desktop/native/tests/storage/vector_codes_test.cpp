// database_nearest_vectors: the rows it answers are the vector table's own exact answer (those a search
// can show), through writes, deletes and a table made again; and the arguments it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "storage.hpp"
#include "storage_fixture.hpp"
#include "tests/support/command_harness.hpp"

namespace vondo::storage {
namespace {

constexpr int kDimensions = 384;
// The blend's minimum similarity: rows below it are never shown, so only those above must agree.
constexpr double kMinSimilarity = 0.35;

using Vector = std::vector<float>;

/** Unit vectors around a few topics with a shared offset, the way sentence embeddings lean. */
class Library {
 public:
  explicit Library(unsigned seed) : random_(seed), offset_(kDimensions) {
    std::normal_distribution<float> normal;
    for (float& x : offset_) x = normal(random_) * 0.6f;
    for (int t = 0; t < 40; ++t) {
      Vector centre(kDimensions);
      for (float& x : centre) x = normal(random_);
      topics_.push_back(std::move(centre));
    }
  }
  Vector near(float noise) {
    std::normal_distribution<float> normal;
    const Vector& topic = topics_[random_() % topics_.size()];
    Vector v(kDimensions);
    double norm = 0;
    for (int i = 0; i < kDimensions; ++i) {
      v[i] = topic[i] + offset_[i] + noise * normal(random_);
      norm += double(v[i]) * v[i];
    }
    for (float& x : v) x = float(x / std::sqrt(norm));
    return v;
  }

 private:
  std::mt19937 random_;
  Vector offset_;
  std::vector<Vector> topics_;
};

class NearestVectorsTest : public ::testing::Test {
 protected:
  NearestVectorsTest() {
    register_vector_extension();
    register_commands(harness_.table, harness_.state.database);
    queue_open(harness_.state.database, &harness_.app);
  }

  Json call(const std::string& command, Json args) {
    auto answer = harness_.call(command, std::move(args));
    if (!answer) return "error: unknown command";
    if (answer->is_error()) return "error: " + answer->error();
    return answer->json();
  }
  void run(const std::string& sql, Json params = Json::array()) {
    const Json done = call("database_execute", {{"sql", sql}, {"params", std::move(params)}});
    ASSERT_TRUE(done.is_object()) << sql << ": " << done;
  }
  void make_table() {
    run("CREATE VIRTUAL TABLE clip_search_vectors USING vec0(embedding float[" + std::to_string(kDimensions) +
        "], clip_id TEXT, clip_type TEXT, pinned INTEGER, chunk_size=8)");
  }
  void insert(Library& library, int count, const std::string& prefix) {
    Json statements = Json::array();
    for (int n = 0; n < count; ++n) {
      statements.push_back(
          {{"sql", "INSERT INTO clip_search_vectors (embedding, clip_id, clip_type, pinned) VALUES ($1, $2, $3, $4)"},
           {"params",
            {Json(library.near(1.1f)).dump(), prefix + std::to_string(n), n % 3 ? "text" : "link", n % 5 == 0}}});
    }
    const Json done = call("database_execute_batch", {{"statements", statements}});
    ASSERT_TRUE(done.is_object()) << done;
  }
  /** The rows a search shows from the table's exact answer: those above the minimum similarity. */
  Json shown(const Json& rows) {
    Json kept = Json::array();
    for (const auto& row : rows) {
      const double d = row["distance"].get<double>();
      if (1 - d * d / 2 >= kMinSimilarity) kept.push_back(row);
    }
    return kept;
  }
  Json exact(const Vector& query, int k) {
    return call("database_select", {{"sql",
                                     "SELECT clip_id, clip_type, pinned, distance FROM clip_search_vectors "
                                     "WHERE embedding MATCH $1 AND k = $2 ORDER BY distance"},
                                    {"params", {Json(query).dump(), k}}});
  }
  Json nearest(const Vector& query, int k) { return call("database_nearest_vectors", {{"vector", query}, {"k", k}}); }

  /** Both answers agree row for row on what a search shows: ids, types, pins and distances. */
  void expect_same(const Vector& query, int k) {
    const Json truth = shown(exact(query, k));
    const Json found = nearest(query, k);
    ASSERT_TRUE(found.is_array()) << found;
    ASSERT_GE(found.size(), truth.size());
    for (std::size_t i = 0; i < truth.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(found[i]["clip_id"], truth[i]["clip_id"]);
      EXPECT_EQ(found[i]["clip_type"], truth[i]["clip_type"]);
      EXPECT_EQ(found[i]["pinned"], truth[i]["pinned"]);
      EXPECT_NEAR(found[i]["distance"].get<double>(), truth[i]["distance"].get<double>(), 1e-5);
    }
  }

  test::TempHome home_;
  test::FakeSecrets secrets_;
  vondo::testing::CommandHarness harness_;
};

TEST_F(NearestVectorsTest, AnswersWhatTheExactSearchShowsThroughWritesAndANewTable) {
  Library library(7);
  make_table();
  insert(library, 2000, "a");
  // k small beside the library, so the first pass really leaves rows out.
  for (int q = 0; q < 8; ++q) expect_same(library.near(0.9f), 10);
  expect_same(library.near(0.9f), 150);

  // Rows written after the codes were made are found; deleted ones are never answered.
  const Vector query = library.near(0.9f);
  run("INSERT INTO clip_search_vectors (embedding, clip_id, clip_type, pinned) VALUES ($1, 'newest', 'text', 1)",
      {Json(query).dump()});
  EXPECT_EQ(nearest(query, 1)[0]["clip_id"], "newest");
  run("DELETE FROM clip_search_vectors WHERE clip_id = 'newest' OR clip_id LIKE 'a1%'");
  const Json after = nearest(query, 400);
  for (const auto& row : after) {
    const std::string id = row["clip_id"];
    EXPECT_TRUE(id != "newest" && !id.starts_with("a1")) << id;
  }
  expect_same(query, 10);

  // Made again after a model change: the same row ids now hold other vectors.
  run("DROP TABLE clip_search_vectors");
  make_table();
  Library other(99);
  // Ids as the library makes them: longer than a metadata slot, so they are read from the text table.
  insert(other, 600, "0190f0c2-7d1e-7000-8000-");
  for (int q = 0; q < 4; ++q) expect_same(other.near(0.9f), 10);
}

TEST_F(NearestVectorsTest, SmallAndEmptyTablesAnswerExactly) {
  make_table();
  Library library(3);
  EXPECT_EQ(nearest(library.near(0.9f), 5), Json::array());
  insert(library, 30, "s");
  // Fewer rows than candidates: every row is scored, so even the far ones agree.
  const Vector query = library.near(0.9f);
  const Json truth = exact(query, 30);
  const Json found = nearest(query, 30);
  ASSERT_EQ(found.size(), 30u);
  for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(found[i]["clip_id"], truth[i]["clip_id"]) << i;
}

TEST_F(NearestVectorsTest, RefusesWhatItCannotAnswer) {
  const std::string prefix = "error: invalid args `";
  struct Case {
    Json args;
    std::string error;
  };
  const Vector three{1, 0, 0};
  for (const auto& c : std::vector<Case>{
           {{{"vector", three}},
            prefix + "k` for command `database_nearest_vectors`: command "
                     "database_nearest_vectors missing required key k"},
           {{{"vector", three}, {"k", 0}}, prefix + "k` for command `database_nearest_vectors`: expected 1 to 4096"},
           {{{"vector", Json::array()}, {"k", 3}},
            prefix + "vector` for command `database_nearest_vectors`: expected 1 to 2048 numbers"},
           {{{"vector", {1, "2", 3}}, {"k", 3}},
            prefix + "vector` for command `database_nearest_vectors`: expected finite numbers"},
           // Before any vector was stored there is no table to search.
           {{{"vector", three}, {"k", 3}}, "error: no such table: clip_search_vectors"},
       }) {
    EXPECT_EQ(call("database_nearest_vectors", c.args), c.error) << c.args;
  }
  make_table();
  insert(*std::make_unique<Library>(1), 3, "d");
  EXPECT_EQ(nearest(three, 3), "error: the query vector has 3 numbers, the stored embeddings have 384");
  // A table made before small chunks: reading a candidate back would walk a 1.5 MiB blob, so the caller
  // is told to use the table's own scan.
  run("DROP TABLE clip_search_vectors");
  run("CREATE VIRTUAL TABLE clip_search_vectors USING vec0(embedding float[3], clip_id TEXT)");
  run("INSERT INTO clip_search_vectors (embedding, clip_id) VALUES ('[1, 0, 0]', 'x')");
  EXPECT_EQ(nearest(three, 3), "error: the vector table keeps large chunks");
}

}  // namespace
}  // namespace vondo::storage
