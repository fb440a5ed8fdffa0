// The tokenizer over the fixture vocabulary (testdata/embedder), and the pre-tokeniser's split rules.
#include "ai/tokenizer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vondo::ai {
namespace {

using json = nlohmann::json;
using Ids = std::vector<std::uint32_t>;

// Reads in binary mode so the bytes reach the parser unchanged. A file that cannot be opened gives
// an empty string here, not an error.
std::string read_fixture(const std::string& name) {
  std::ifstream file(std::string(VONDO_TESTDATA_DIR) + "/embedder/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Uses EXPECT because the fatal ASSERT macros work only in functions returning void. The tokenizer
// is moved out of the result that held it.
Tokenizer load(const std::string& name) {
  auto tokenizer = Tokenizer::from_json(read_fixture(name));
  EXPECT_TRUE(tokenizer.ok()) << tokenizer.message();
  return std::move(*tokenizer);
}

// Ids of the fixture vocabulary: [PAD] 0, [UNK] 1, [CLS] 2, [SEP] 3, [MASK] 4, hello 5, world 6, cafe 7,
// naive 8, un 10, ##believ 11, ##able 12, ! 14, "," 15, ? 17, - 18, 中 20, 文 21, alpha 22, a 33, ##b 34.
TEST(TokenizerTest, EncodesTheFixtureVocabulary) {
  const Tokenizer tokenizer = load("tokenizer.json");
  struct Case {
    const char* what;
    std::string text;
    Ids ids;
  };
  // "unbelievablex" matches un, ##believ and ##able, but no piece covers the final x, so the
  // pieces already found are dropped for a single [UNK]. The two long words mark the length limit:
  // one a and eleven b give 33 and eleven times 34, while one more b turns the word into [UNK]. In
  // the last case the control character vanishes without splitting hello, whereas the no-break
  // space separates the words.
  const Case cases[] = {
      {"special tokens around the sequence", "", {2, 3}},
      {"case folded, punctuation split off", "Hello, World!", {2, 5, 15, 6, 14, 3}},
      {"accents stripped", "Café NAÏVE", {2, 7, 8, 3}},
      {"punctuation inside a word", "hello-world?", {2, 5, 18, 6, 17, 3}},
      {"word pieces", "unbelievable", {2, 10, 11, 12, 3}},
      {"an unknown word", "zebra hello", {2, 1, 5, 3}},
      {"a word whose tail is unknown is unknown whole", "unbelievablex", {2, 1, 3}},
      {"twelve characters are read", "abbbbbbbbbbb", {2, 33, 34, 34, 34, 34, 34, 34, 34, 34, 34, 34, 34, 3}},
      {"thirteen are over-long", "abbbbbbbbbbbb", {2, 1, 3}},
      {"CJK characters are words of their own", "hello中文world", {2, 5, 20, 21, 6, 3}},
      {"a special token in the text keeps its id", "hello [MASK] world", {2, 5, 4, 6, 3}},
      {"controls removed, other white space splits", "hel\x01lo\u00a0world\n", {2, 5, 6, 3}},
  };
  for (const auto& c : cases) {
    auto encoding = tokenizer.encode(c.text);
    ASSERT_TRUE(encoding.ok()) << c.what << ": " << encoding.message();
    EXPECT_EQ(encoding->ids, c.ids) << c.what;
    // This definition does not pad, so the mask is all ones and as long as the ids, special tokens
    // included.
    EXPECT_EQ(encoding->attention_mask, Ids(c.ids.size(), 1)) << c.what;
    EXPECT_EQ(encoding->type_ids, Ids(c.ids.size(), 0)) << c.what;
  }
}

TEST(TokenizerTest, AppliesTheDefinitionsPaddingAndTruncation) {
  const Tokenizer tokenizer = load("tokenizer-padded.json");
  auto short_text = tokenizer.encode("hello world");
  ASSERT_TRUE(short_text.ok());
  Ids ids = {2, 5, 6, 3};
  // Four real ids are filled up to 16 with twelve times [PAD].
  ids.resize(16, 0);
  EXPECT_EQ(short_text->ids, ids);
  Ids mask(4, 1);
  mask.resize(16, 0);
  EXPECT_EQ(short_text->attention_mask, mask);
  Ids types(4, 0);
  // Padding gets type 1 here while real tokens keep 0, which shows that the value is taken from
  // the definition.
  types.resize(16, 1);
  EXPECT_EQ(short_text->type_ids, types);

  // Truncation keeps room for both special tokens.
  std::string long_text;
  // Twenty words plus two special tokens would make 22 ids, six more than the length of 16.
  for (int i = 0; i < 20; ++i) long_text += "alpha ";
  auto cut = tokenizer.encode(long_text);
  ASSERT_TRUE(cut.ok());
  Ids expected = {2};
  // [CLS] and fourteen times alpha make 15 ids; [SEP] is the sixteenth. Six of the twenty words
  // are cut.
  expected.resize(15, 22);
  expected.push_back(3);
  EXPECT_EQ(cut->ids, expected);
  EXPECT_EQ(cut->attention_mask, Ids(16, 1));
}

// With no normalizer and no post-processor the tokens are exactly the pieces that the
// pre-tokeniser leaves, without [CLS] or [SEP].
json definition_with(json pre_tokenizer) {
  json vocab = json::object();
  int id = 0;
  // Every piece the cases expect is a word of its own, so a wrong split shows as another token
  // instead of vanishing into [UNK]. "a-b" is listed so that text left unsplit can be recognised
  // too.
  for (const char* token : {"[UNK]", "a", "b", "c", "-", "a-", "-b", "--", "b-", "-c", "a-b"}) vocab[token] = id++;
  return {{"normalizer", nullptr},
          {"pre_tokenizer", std::move(pre_tokenizer)},
          {"post_processor", nullptr},
          {"model", {{"type", "WordPiece"}, {"unk_token", "[UNK]"}, {"vocab", vocab}}}};
}

TEST(TokenizerTest, SplitsByTheDefinitionsPatternAndBehaviour) {
  struct Case {
    json pre_tokenizer;
    std::string text;
    std::vector<std::string> tokens;
  };
  const json dash = {{"String", "-"}};
  // In "a-b--c" Isolated yields each dash alone, while Contiguous joins the neighbouring pair into
  // "--". The inverted case has a pattern for the letters, so what does not match, the dash,
  // becomes the separator and is removed.
  const Case cases[] = {
      {{{"type", "Split"}, {"pattern", dash}, {"behavior", "Removed"}}, "a-b--c", {"a", "b", "c"}},
      {{{"type", "Split"}, {"pattern", dash}, {"behavior", "Isolated"}}, "a-b--c", {"a", "-", "b", "-", "-", "c"}},
      {{{"type", "Split"}, {"pattern", dash}, {"behavior", "Contiguous"}}, "a-b--c", {"a", "-", "b", "--", "c"}},
      {{{"type", "Split"}, {"pattern", dash}, {"behavior", "MergedWithPrevious"}}, "a-b-c", {"a-", "b-", "c"}},
      {{{"type", "Split"}, {"pattern", dash}, {"behavior", "MergedWithNext"}}, "a-b-c", {"a", "-b", "-c"}},
      {{{"type", "Split"}, {"pattern", {{"Regex", "[abc]"}}}, {"behavior", "Removed"}, {"invert", true}},
       "a-b",
       {"a", "b"}},
      {{{"type", "Whitespace"}}, "a-b  c", {"a", "-", "b", "c"}},
      {{{"type", "Sequence"},
        {"pretokenizers", {{{"type", "WhitespaceSplit"}}, {{"type", "Punctuation"}, {"behavior", "Isolated"}}}}},
       "a-b c",
       {"a", "-", "b", "c"}},
  };
  for (const auto& c : cases) {
    auto tokenizer = Tokenizer::from_json(definition_with(c.pre_tokenizer).dump());
    ASSERT_TRUE(tokenizer.ok()) << c.pre_tokenizer << ": " << tokenizer.message();
    auto encoding = tokenizer->encode(c.text);
    ASSERT_TRUE(encoding.ok());
    EXPECT_EQ(encoding->tokens, c.tokens) << c.pre_tokenizer;
  }
}

TEST(TokenizerTest, RefusesWhatItCannotApply) {
  // Each text fails at a different point: JSON syntax, model type, vocabulary, pre-tokeniser type
  // and pattern. The third names no unknown token, so [UNK] is the default. Only a part of the
  // message is compared.
  const std::pair<std::string, std::string> cases[] = {
      {"{", "parse error"},
      {R"({"model": {"type": "BPE", "vocab": {}}})", "unsupported model BPE"},
      {R"({"model": {"type": "WordPiece", "vocab": {"a": 0}}})", "the vocabulary lacks the unknown token [UNK]"},
      {definition_with({{"type", "Metaspace"}}).dump(), "unsupported pre_tokenizer Metaspace"},
      {definition_with({{"type", "Split"}, {"pattern", {{"Regex", "(("}}}}).dump(), "invalid pattern (("},
  };
  for (const auto& [text, expected] : cases) {
    auto tokenizer = Tokenizer::from_json(text);
    ASSERT_FALSE(tokenizer.ok()) << text;
    EXPECT_NE(tokenizer.message().find(expected), std::string::npos) << tokenizer.message();
  }
  auto tokenizer = Tokenizer::from_json(read_fixture("tokenizer.json"));
  ASSERT_TRUE(tokenizer.ok());
  // The byte 0xff never occurs in UTF-8. The definition is valid here, so the error belongs to the
  // text and comes from encode.
  EXPECT_EQ(tokenizer->encode("\xff").message(), "the text is not UTF-8");
}

}  // namespace
}  // namespace vondo::ai
