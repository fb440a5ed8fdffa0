// The local classifier with a fake embedder whose scores the test chooses, and CLD2 for languages.
#include "ai/classifier.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace vondo::ai {
namespace {

using json = nlohmann::json;
using Scores = std::map<std::string, float>;

// Must stay larger than the label table. With no spare axis, the rest of a text's vector would
// overwrite the last label's score.
constexpr std::size_t kDims = 20;  // one axis per label, and one for the rest of a text's vector

// ADD_FAILURE records the error without stopping the test, so a misspelt label still returns an
// index, and its score lands on axis 0.
std::size_t label_index(std::string_view label) {
  for (std::size_t i = 0; i < kLabelTable.size(); ++i) {
    if (kLabelTable[i].label == label) return i;
  }
  ADD_FAILURE() << "no label " << label;
  return 0;
}

/** Each phrase of a label embeds to that label's axis; a text embeds to the scores it was given. */
struct FakeEmbedder {
  // The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, Scores, std::less<>> texts;
  int calls = 0;

  // Phrases are tried before texts, so a test text must not equal a phrase. Each call counts,
  // including those that fail, and an unregistered text is an error instead of a zero vector.
  Result<std::vector<float>> embed(std::string_view text) {
    ++calls;
    std::vector<float> vector(kDims, 0.0F);
    for (std::size_t i = 0; i < kLabelTable.size(); ++i) {
      for (const char* phrase : kLabelTable[i].phrases) {
        if (text == phrase) {
          vector[i] = 1.0F;
          return vector;
        }
      }
    }
    auto found = texts.find(text);
    if (found == texts.end()) return fail("unexpected text");
    // Fills the last axis so the vector has length one and its product with a label's axis is
    // exactly the chosen score. Scores 0.61 and 0.50 use 0.3721 + 0.25, which leaves 0.3779 and a
    // last value of about 0.615. When the squares add up to more than one, the clamp keeps the
    // square root from giving NaN.
    float rest = 1.0F;
    for (const auto& [label, score] : found->second) {
      vector[label_index(label)] = score;
      rest -= score * score;
    }
    vector[kDims - 1] = std::sqrt(std::max(rest, 0.0F));
    return vector;
  }
};

TEST(ClassifierTest, LabelsWithinTheBandAndTheSuggestedType) {
  FakeEmbedder embedder;
  LabelPrototypes prototypes;
  EmbedFn embed = [&embedder](std::string_view text) { return embedder.embed(text); };
  struct Case {
    const char* text;
    Scores scores;
    json expected;  // labels, confidence, suggestedType, suggestedTypeConfidence
  };
  // The cases fix the limits from both sides. With 0.61 on top, 0.55 is kept but 0.50 is dropped;
  // 0.2 counts and 0.19 does not. Config at 0.54 is left out because three labels are already
  // taken. A label can suggest a differently named type, as shell does with code, or none, as
  // finance does.
  const Case cases[] = {
      {"three is the limit",
       {{"code", 0.61F}, {"shell", 0.57F}, {"sql", 0.55F}, {"config", 0.54F}},
       {{"code", "shell", "sql"}, 0.61F, "code", 0.61F}},
      {"outside the band", {{"finance", 0.61F}, {"travel", 0.50F}}, {{"finance"}, 0.61F, nullptr, nullptr}},
      {"equal scores keep table order", {{"recipe", 0.5F}, {"shell", 0.5F}}, {{"shell", "recipe"}, 0.5F, "code", 0.5F}},
      {"the floor itself counts", {{"math", 0.2F}}, {{"math"}, 0.2F, nullptr, nullptr}},
      {"below the floor", {{"code", 0.19F}, {"legal", 0.1F}}, {json::array(), nullptr, nullptr, nullptr}},
      {"credentials suggest a password", {{"credentials", 0.7F}}, {{"credentials"}, 0.7F, "password", 0.7F}},
      {"an address", {{"address", 0.4F}, {"travel", 0.35F}}, {{"address", "travel"}, 0.4F, "address", 0.4F}},
  };
  for (const auto& c : cases) embedder.texts[c.text] = c.scores;
  for (const auto& c : cases) {
    auto result = score_text(embed, prototypes, c.text);
    ASSERT_TRUE(result.ok()) << c.text << ": " << result.message();
    // Both sides go through text and back, so they are compared as the same JSON type with numbers
    // parsed the same way.
    const json got = json::parse(result->to_json().dump());
    EXPECT_EQ(json({got["labels"], got["confidence"], got["suggestedType"], got["suggestedTypeConfidence"]}),
              json::parse(c.expected.dump()))
        << c.text;
    EXPECT_EQ(got["provider"], "onnxruntime");
    EXPECT_TRUE(got.contains("sourceLanguage"));
  }
  // 57 phrases once, then one embedding per text.
  EXPECT_EQ(embedder.calls, 57 + static_cast<int>(std::size(cases)));
}

TEST(ClassifierTest, AFailedPrototypeBuildIsTriedAgain) {
  FakeEmbedder embedder;
  LabelPrototypes prototypes;
  bool broken = true;
  EmbedFn embed = [&](std::string_view text) -> Result<std::vector<float>> {
    // Fails in the middle of the build, after earlier phrases have been embedded. If a partial set
    // were kept, the second call below would score against incomplete prototypes.
    if (broken && text == kLabelTable[10].phrases[1]) return fail("Unable to run embedding model: boom");
    return embedder.embed(text);
  };
  embedder.texts["a text of some length"] = {{"health", 0.9F}};
  EXPECT_EQ(score_text(embed, prototypes, "a text of some length").message(), "Unable to run embedding model: boom");
  broken = false;
  auto result = score_text(embed, prototypes, "a text of some length");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(result->labels, std::vector<std::string>{"health"});
}

TEST(ClassifierTest, ShortTextsAndBareAddressesNeverLoadTheModel) {
  FakeEmbedder fake;
  int loads = 0;
  ModelSlot<FakeEmbedder> slot({"poisoned", "not initialized"});
  ModelSlot<FakeEmbedder>::Loader load = [&]() -> Result<std::unique_ptr<FakeEmbedder>> {
    ++loads;
    // Copies the fake at load time, so every text must be registered before the first case that
    // loads. Texts added later would not reach the loaded copy.
    return std::make_unique<FakeEmbedder>(fake);
  };
  LabelPrototypes prototypes;
  LanguageIdentifier no_language = [](std::string_view) { return std::nullopt; };
  // The text is cut before it is trimmed. Trimming first would leave the words, which are long
  // enough to load the model.
  const std::string spaces(1200, ' ');
  struct Case {
    std::string text;
    bool loads;
  };
  // Length is measured after trimming: fifteen characters stay out and sixteen load. An address is
  // skipped only when it is the whole text, and the upper-case HTTPS form is not taken for one.
  const Case cases[] = {
      {"https://example.com/a/very/long/path/that/goes/on/and/on", false},
      {"  www.example.com/page\n", false},
      {"see https://example.com/a/very/long/path", true},
      {"HTTPS://EXAMPLE.COM/A/LONG/PATH", true},
      {"  fifteen chars!!  ", false},
      {"  sixteen chars!!!  ", true},
      {spaces + "words that come too late to count", false},
  };
  fake.texts["see https://example.com/a/very/long/path"] = {{"article", 0.3F}};
  // No scores still makes this a known text, whose vector lies wholly on the last axis and so
  // earns no label. Without the entry the embedder would report an unexpected text.
  fake.texts["HTTPS://EXAMPLE.COM/A/LONG/PATH"] = {};
  fake.texts["sixteen chars!!!"] = {};
  for (const auto& c : cases) {
    const int before = loads;
    // Once a case has loaded the model the slot stays full, so a skipped text is checked against
    // the earlier state and not against an empty slot.
    auto slot_before = slot.loaded();
    auto result = classify(slot, load, prototypes, no_language, c.text);
    ASSERT_TRUE(result.ok()) << c.text << ": " << result.message();
    if (!c.loads) {
      EXPECT_TRUE(result->labels.empty()) << c.text;
      EXPECT_FALSE(result->confidence) << c.text;
      EXPECT_EQ(slot.loaded(), slot_before) << c.text;
      EXPECT_EQ(loads, before) << c.text;
    } else {
      EXPECT_TRUE(slot.loaded()) << c.text;
    }
  }
  // Three cases need the model, yet it is loaded once: the slot keeps it between calls.
  EXPECT_EQ(loads, 1);
}

TEST(ClassifierTest, LanguageNeedsTwentyFourLettersAndConfidence) {
  struct Case {
    std::string text;
    double confidence;
    std::optional<std::string> expected;
  };
  // Eleven letters and twelve make 23; the digits, spaces and exclamation mark do not count.
  // Adding x reaches 24, and from there confidence decides: 0.9 is enough and 0.89 is not.
  const std::string letters23 = "abcdefghijk lmnopqrstuvw 12345 !";
  const Case cases[] = {
      {letters23, 1.0, std::nullopt},
      {letters23 + "x", 0.9, "ja"},
      {letters23 + "x", 0.89, std::nullopt},
  };
  for (const auto& c : cases) {
    int calls = 0;
    LanguageIdentifier identify = [&](std::string_view) -> std::optional<DetectedLanguage> {
      ++calls;
      return DetectedLanguage{"jpn", c.confidence};
    };
    EXPECT_EQ(prepare_classification(c.text, identify).language, c.expected) << c.text << " at " << c.confidence;
  }
  // A bare address has no language whatever its letters.
  LanguageIdentifier english = [](std::string_view) { return DetectedLanguage{"eng", 1.0}; };
  EXPECT_EQ(prepare_classification("https://example.com/abcdefghijklmnopqrstuvwxyz", english).language, std::nullopt);
}

TEST(ClassifierTest, ReportsLanguagesThroughCld2) {
  // Chinese, Norwegian and English come back as two-letter codes, while Georgian keeps its
  // three-letter kat. The direct calls below show the same split with bul and he.
  const std::pair<std::string, std::string> cases[] = {
      {"我们今天下午去图书馆看书，然后一起吃晚饭。这个城市的天气非常好，很多人喜欢在公园里散步。", "zh"},
      {"Jeg har ikke tid til å komme på møtet i morgen, men vi kan snakke sammen på fredag etter jobben. "
       "Det blir sikkert hyggelig å se deg igjen.",
       "nb"},
      {"საქართველო არის ქვეყანა კავკასიაში, მისი დედაქალაქი თბილისია და იქ ბევრი ადამიანი ცხოვრობს.", "kat"},
      {"The quarterly report shows that revenue grew faster than expected in every region we serve.", "en"},
  };
  for (const auto& [text, code] : cases) {
    EXPECT_EQ(prepare_classification(text, identify_with_cld2).language, code) << text;
  }
  EXPECT_EQ(reported_language("bul"), "bul");
  EXPECT_EQ(reported_language("heb"), "he");
}

}  // namespace
}  // namespace vondo::ai
