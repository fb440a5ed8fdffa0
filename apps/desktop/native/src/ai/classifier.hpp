// The local text classifier: up to three topic labels, a suggested clip type and the text's language.
//
// A text's embedding is compared with one prototype per label (the normalised sum of the embeddings of
// three phrases); the prototypes are built by the first classification that reaches the model and kept
// for the life of the process, also across unloads of the embedder. The language comes from CLD2.
// Bare web addresses and texts of 15 characters or fewer never load the model.
//
// Blocking: call from the blocking pool. The embedder work runs under the embedder slot's lock.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/residency.hpp"
#include "shell/result.hpp"

namespace vondo::ai {

struct LabelPhrases {
  const char* label;
  std::array<const char*, 3> phrases;
};
/** The 19 labels in their fixed order: the order prototypes are built in and the tie-break of scores. */
extern const std::array<LabelPhrases, 19> kLabelTable;

struct Classification {
  std::vector<std::string> labels;
  std::optional<float> confidence;
  std::optional<std::string> suggested_type;
  std::optional<float> suggested_type_confidence;
  std::optional<std::string> source_language;
  /** The reply of `classify_text`: every member present, absent values null, provider "onnxruntime". */
  nlohmann::ordered_json to_json() const;
};

struct DetectedLanguage {
  std::string code;  // ISO 639-3, or CLD2's own code where it has no ISO 639-3 one
  double confidence = 0;
};
using LanguageIdentifier = std::function<std::optional<DetectedLanguage>(std::string_view)>;
/** CLD2 over the text; nullopt when it knows no language for it. */
std::optional<DetectedLanguage> identify_with_cld2(std::string_view text);
/** The reported code for an ISO 639-3 language: two letters for the 30 common ones, else unchanged. */
std::string reported_language(std::string_view iso639_3);

using EmbedFn = std::function<Result<std::vector<float>>(std::string_view)>;

/** The prototypes, set at most once (a failed build leaves them unset). Any thread. */
class LabelPrototypes {
 public:
  /** The prototypes, built with `embed` when not yet set. */
  Result<std::shared_ptr<const std::vector<std::vector<float>>>> get(const EmbedFn& embed);

 private:
  std::mutex mutex_;
  std::shared_ptr<const std::vector<std::vector<float>>> value_;
};
/** The process-wide `PROTOTYPES`. */
LabelPrototypes& label_prototypes();

/** Steps before the model: the bare-address rule, the language, the text to embed (empty: skip). */
struct PreparedText {
  bool use_model = false;
  std::string text;
  std::optional<std::string> language;
};
PreparedText prepare_classification(std::string_view text, const LanguageIdentifier& identify);

/** Scores against the prototypes, then labels within 0.08 of the best (at most 3) and the type. */
Result<Classification> score_text(const EmbedFn& embed, LabelPrototypes& prototypes, std::string_view text);

/** The whole classification with the embedder of `slot` (loaded with `load` when empty). */
template <typename Model>
Result<Classification> classify(ModelSlot<Model>& slot, const typename ModelSlot<Model>::Loader& load,
                                LabelPrototypes& prototypes, const LanguageIdentifier& identify,
                                std::string_view text) {
  PreparedText prepared = prepare_classification(text, identify);
  Classification result;
  if (prepared.use_model) {
    auto scored = slot.use(load, [&](Model& model) {
      EmbedFn embed = [&model](std::string_view t) { return model.embed(t); };
      return score_text(embed, prototypes, prepared.text);
    });
    if (!scored.ok()) return scored.error();
    result = std::move(*scored);
  }
  result.source_language = std::move(prepared.language);
  return result;
}

}  // namespace vondo::ai
