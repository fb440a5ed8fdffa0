// The sentence embedder on ONNX Runtime with the fixture models of testdata/embedder, and the pooling
// and normalisation of a model's output.
#include "ai/embedder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "../support/temp_home.hpp"

namespace vondo::ai {
namespace {

namespace fs = std::filesystem;
using Vector = std::vector<float>;

const fs::path kFixtures = fs::path(VONDO_TESTDATA_DIR) / "embedder";

/** A model directory holding one fixture model and one tokenizer definition. */
fs::path model_dir(const fs::path& root, const std::string& model, const std::string& tokenizer = "tokenizer.json") {
  const fs::path dir = root / (model + "-" + tokenizer);
  fs::create_directories(dir);
  fs::copy_file(kFixtures / model / "model_quantized.onnx", dir / "model_quantized.onnx",
                fs::copy_options::overwrite_existing);
  fs::copy_file(kFixtures / tokenizer, dir / "tokenizer.json", fs::copy_options::overwrite_existing);
  return dir;
}

class EmbedderTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path root = home.path();

  Vector embed(const fs::path& dir, std::string_view text) {
    auto embedder = MiniLmEmbedder::load(dir);
    EXPECT_TRUE(embedder.ok()) << embedder.message();
    auto vector = (*embedder)->embed(text);
    EXPECT_TRUE(vector.ok()) << vector.message();
    return vector.ok() ? *vector : Vector{};
  }
};

float length(const Vector& v) {
  float sum = 0;
  for (float x : v) sum += x * x;
  return std::sqrt(sum);
}

void expect_near(const Vector& a, const Vector& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-6) << "element " << i;
}

bool differs(const Vector& a, const Vector& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (std::abs(a[i] - b[i]) > 1e-4) return true;
  }
  return a.size() != b.size();
}

TEST_F(EmbedderTest, GivesAUnitVectorThatPaddingDoesNotMove) {
  const Vector plain = embed(model_dir(root, "typed"), "hello world");
  ASSERT_EQ(plain.size(), 8u);
  EXPECT_NEAR(length(plain), 1.0F, 1e-6);
  // The padded definition adds twelve [PAD] positions whose rows are not zero; the mask keeps them out.
  expect_near(embed(model_dir(root, "typed", "tokenizer-padded.json"), "hello world"), plain);
  // The text matters, and the empty text is its special tokens alone.
  EXPECT_TRUE(differs(embed(model_dir(root, "typed"), "alpha beta"), plain));
  EXPECT_NEAR(length(embed(model_dir(root, "typed"), "")), 1.0F, 1e-6);
}

TEST_F(EmbedderTest, APooledOutputWinsOverTheTokenVectors) {
  const fs::path pooled = model_dir(root, "pooled");
  const fs::path untyped = model_dir(root, "untyped");
  // The pooled fixture answers the first token's row, the same for every text, normalised.
  const Vector first = embed(pooled, "alpha beta");
  EXPECT_NEAR(length(first), 1.0F, 1e-6);
  expect_near(embed(pooled, "gamma delta"), first);
  EXPECT_TRUE(differs(embed(untyped, "alpha beta"), first));
}

TEST_F(EmbedderTest, GivesTypeIdsOnlyToAModelThatDeclaresThem) {
  auto untyped = MiniLmEmbedder::load(model_dir(root, "untyped"));
  ASSERT_TRUE(untyped.ok());
  EXPECT_EQ((*untyped)->input_names(), (std::vector<std::string>{"input_ids", "attention_mask"}));
  // The runtime refuses an input the model does not declare, so this run proves only two were sent.
  EXPECT_TRUE((*untyped)->embed("hello world").ok());
  // The typed fixture adds a type row to every token: without it the vector would equal the untyped one.
  EXPECT_TRUE(
      differs(embed(model_dir(root, "typed"), "hello world"), embed(model_dir(root, "untyped"), "hello world")));
}

TEST_F(EmbedderTest, KeepsTheFirst512Ids) {
  const fs::path dir = model_dir(root, "untyped");
  std::string common;
  for (int i = 0; i < 510; ++i) common += i % 2 ? "alpha " : "beta ";
  // [CLS] and 510 words are 511 ids: the 512th is the next word, and nothing after it counts.
  std::string words_after;
  for (int i = 0; i < 50; ++i) words_after += "delta ";
  expect_near(embed(dir, common + "gamma " + words_after), embed(dir, common + "gamma car car car"));
  EXPECT_TRUE(differs(embed(dir, common + "gamma delta"), embed(dir, common + "delta gamma")));
}

TEST_F(EmbedderTest, NamesTheDirectoryWhenAFileIsMissingAndLoadsOnceInstalled) {
  const fs::path dir = root / "models" / "embeddings";
  fs::create_directories(dir);
  EmbedderSlot slot({"poisoned", "not initialized"});
  const std::string missing = "Embedding model assets are missing from " + dir.string() + ".";
  EXPECT_EQ(embed_text(slot, dir, "hello").message(), missing);
  fs::copy_file(kFixtures / "tokenizer.json", dir / "tokenizer.json");
  EXPECT_EQ(embed_text(slot, dir, "hello").message(), missing);
  fs::copy_file(kFixtures / "typed" / "model_quantized.onnx", dir / "model_quantized.onnx");
  auto vector = embed_text(slot, dir, "hello");
  ASSERT_TRUE(vector.ok()) << vector.message();
  EXPECT_TRUE(slot.loaded());
}

TEST_F(EmbedderTest, ReportsBrokenFilesWithTheirCause) {
  const fs::path dir = model_dir(root, "typed");
  { std::ofstream(dir / "tokenizer.json") << "{ not json"; }
  EXPECT_EQ(MiniLmEmbedder::load(dir).message().rfind("Unable to load embedding tokenizer: ", 0), 0u);
  fs::copy_file(kFixtures / "tokenizer.json", dir / "tokenizer.json", fs::copy_options::overwrite_existing);
  { std::ofstream(dir / "model_quantized.onnx") << "not a model"; }
  EXPECT_EQ(MiniLmEmbedder::load(dir).message().rfind("Unable to load ONNX embedding model: ", 0), 0u);

  // A definition without special tokens gives the empty text no token at all.
  const fs::path bare = root / "bare";
  fs::create_directories(bare);
  fs::copy_file(kFixtures / "typed" / "model_quantized.onnx", bare / "model_quantized.onnx");
  std::ofstream(bare / "tokenizer.json")
      << R"({"model": {"type": "WordPiece", "unk_token": "[UNK]", "vocab": {"[UNK]": 1, "hello": 5}}})";
  auto embedder = MiniLmEmbedder::load(bare);
  ASSERT_TRUE(embedder.ok()) << embedder.message();
  EXPECT_EQ((*embedder)->embed("").message(), "Cannot embed empty token sequence.");
  EXPECT_TRUE((*embedder)->embed("hello").ok());
}

TEST(EmbeddingOutputTest, PoolsAndRefusesByShape) {
  using Shape = std::vector<std::int64_t>;
  using Mask = std::vector<std::int64_t>;
  const Vector rows = {1, 2, 3, 4, 100, 100};  // three tokens of two values
  struct Case {
    const char* what;
    Shape shape;
    Vector values;
    Mask mask;
    Vector expected;  // empty: `error` is expected
    std::string error;
  };
  const Case cases[] = {
      {"mean of the unmasked rows", {1, 3, 2}, rows, {1, 1, 0}, {2, 3}, ""},
      {"positions beyond the mask are skipped", {1, 3, 2}, rows, {1}, {1, 2}, ""},
      {"a pooled [1, H] vector", {1, 2}, {5, 6, 7}, {}, {5, 6}, ""},
      {"a bare [H] vector, fewer values than declared", {4}, {5, 6}, {}, {5, 6}, ""},
      {"every token masked", {1, 3, 2}, rows, {0, 0, 0}, {}, "Embedding output had no unmasked tokens."},
      {"negative token count", {1, -1, 2}, rows, {1}, {}, "Invalid token embedding shape."},
      {"too few values", {1, 4, 2}, rows, {1}, {}, "Embedding output is smaller than its declared shape."},
      {"no hidden size", {1, 3, 0}, rows, {1}, {}, "Embedding output is smaller than its declared shape."},
      {"negative pooled size", {1, -2}, rows, {}, {}, "Invalid embedding shape."},
      {"a batch of two", {2, 384}, rows, {}, {}, "Unexpected embedding output shape: [2, 384]"},
      {"four dimensions", {1, 1, 1, 1}, rows, {}, {}, "Unexpected embedding output shape: [1, 1, 1, 1]"},
  };
  for (const auto& c : cases) {
    auto result = extract_embedding(c.shape, c.values, c.mask);
    if (c.expected.empty()) {
      EXPECT_EQ(result.ok() ? std::string("ok") : result.message(), c.error) << c.what;
    } else {
      ASSERT_TRUE(result.ok()) << c.what << ": " << result.message();
      EXPECT_EQ(*result, c.expected) << c.what;
    }
  }
  EXPECT_EQ(normalize({3, 4}).value(), (Vector{0.6F, 0.8F}));
  EXPECT_EQ(normalize({0, 0}).message(), "Embedding vector has zero norm.");
  EXPECT_EQ(normalize({}).message(), "Embedding vector has zero norm.");
}

}  // namespace
}  // namespace vondo::ai
