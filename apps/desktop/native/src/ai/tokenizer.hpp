// A WordPiece tokenizer read from a model's `tokenizer.json`, applied exactly as that file configures
// it: its added tokens, normaliser, pre-tokeniser (regular expressions through Oniguruma), WordPiece
// vocabulary, post-processor (the special tokens around a single sequence), truncation and padding.
//
// Supported parts, anything else is refused when the file is read:
//   normalizer     BertNormalizer, Lowercase, NFC, NFD, NFKC, NFKD, StripAccents, Strip, Sequence, null
//   pre_tokenizer  BertPreTokenizer, Whitespace, WhitespaceSplit, Punctuation, Split, Sequence, null
//   model          WordPiece
//   post_processor TemplateProcessing, BertProcessing, RobertaProcessing, null
//
// A Tokenizer is immutable once built; `encode` may run on any thread, one call at a time per object
// (the embedder calls it under its slot's lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace vondo::ai {

struct Encoding {
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> type_ids;
  std::vector<std::uint32_t> attention_mask;  // 1 for a real token, 0 for padding
  std::vector<std::string> tokens;
};

class Tokenizer {
 public:
  /** Builds the tokenizer from the text of a `tokenizer.json`; an error text names what is wrong. */
  static Result<Tokenizer> from_json(std::string_view definition);

  /** Encodes one sequence with the definition's special tokens, truncation and padding. */
  Result<Encoding> encode(std::string_view text) const;

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

 private:
  struct Impl;
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vondo::ai
