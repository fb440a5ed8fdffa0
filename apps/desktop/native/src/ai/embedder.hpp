// The sentence embedder: a text becomes one unit-length vector through the model's own tokenizer and an
// ONNX Runtime session on the CPU. The model directory holds `tokenizer.json` and `model_quantized.onnx`.
//
// `MiniLmEmbedder` is loaded into the process-wide `embedder_slot()` by the first request and dropped by
// the idle reaper (residency.hpp); `embed_text` is that whole request. Blocking: call from the blocking
// pool. The error texts are the ones the front end sees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/residency.hpp"
#include "ai/tokenizer.hpp"
#include "shell/result.hpp"

namespace vondo::ai {

inline constexpr std::size_t kMaxEmbeddingTokens = 512;

class MiniLmEmbedder {
 public:
  /** Reads both files of `model_dir`; "Embedding model assets are missing from <dir>." when one is absent. */
  static Result<std::unique_ptr<MiniLmEmbedder>> load(const std::filesystem::path& model_dir);

  /** Tokenizes (at most the first 512 ids), runs the model once, pools and normalises. */
  Result<std::vector<float>> embed(std::string_view text);

  /** The session's declared input names, in order. */
  std::vector<std::string> input_names() const;

  ~MiniLmEmbedder();
  MiniLmEmbedder(const MiniLmEmbedder&) = delete;
  MiniLmEmbedder& operator=(const MiniLmEmbedder&) = delete;

 private:
  struct Session;
  MiniLmEmbedder(Tokenizer tokenizer, std::unique_ptr<Session> session);
  Tokenizer tokenizer_;
  std::unique_ptr<Session> session_;
};

/**
 * One vector from the model's output: [1, T, H] is mean-pooled over the positions whose mask value is
 * not 0; [1, H] and [H] are taken as they are. Unnormalised.
 */
Result<std::vector<float>> extract_embedding(std::span<const std::int64_t> shape, std::span<const float> values,
                                             std::span<const std::int64_t> mask);

/** The vector scaled to unit length, or "Embedding vector has zero norm.". */
Result<std::vector<float>> normalize(std::vector<float> vector);

using EmbedderSlot = ModelSlot<MiniLmEmbedder>;
/** The process-wide `EMBEDDER` slot. */
EmbedderSlot& embedder_slot();

/** Loads the embedder from `model_dir` into `slot` when it is empty, embeds `text`, marks it used. */
Result<std::vector<float>> embed_text(EmbedderSlot& slot, const std::filesystem::path& model_dir,
                                      std::string_view text);

}  // namespace vondo::ai
