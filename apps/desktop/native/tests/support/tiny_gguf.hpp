// A tiny language model written with ggml's GGUF writer: a one-layer "llama" network of width 32 whose
// weights are all zero, with a vocabulary of four words and the 256 byte tokens. Every logit is equal,
// so greedy decoding always picks token 0, whose text is "done": a prompt gets "done" once per token
// asked for. It loads in seconds and costs a few hundred kilobytes.
#pragma once

#include <ggml.h>
#include <gguf.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vondo::testing {

inline bool write_tiny_gguf(const std::filesystem::path& file) {
  constexpr int kEmbd = 32, kFf = 64, kHeads = 4;
  std::vector<std::string> words = {"done", "<s>", "</s>", "<unk>"};
  std::vector<float> scores = {0.0f, 0.0f, 0.0f, 0.0f};
  std::vector<std::int32_t> types = {1, 3, 3, 2};  // normal, control, control, unknown
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    words.emplace_back(name);
    scores.push_back(0.0f);
    types.push_back(6);  // byte
  }
  const auto vocab = static_cast<std::int64_t>(words.size());

  gguf_context* gguf = gguf_init_empty();
  gguf_set_val_str(gguf, "general.architecture", "llama");
  gguf_set_val_str(gguf, "general.name", "vondo-tiny-test");
  gguf_set_val_u32(gguf, "llama.context_length", 4096);
  gguf_set_val_u32(gguf, "llama.embedding_length", kEmbd);
  gguf_set_val_u32(gguf, "llama.block_count", 1);
  gguf_set_val_u32(gguf, "llama.feed_forward_length", kFf);
  gguf_set_val_u32(gguf, "llama.attention.head_count", kHeads);
  gguf_set_val_u32(gguf, "llama.attention.head_count_kv", kHeads);
  gguf_set_val_u32(gguf, "llama.rope.dimension_count", kEmbd / kHeads);
  gguf_set_val_f32(gguf, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
  gguf_set_val_str(gguf, "tokenizer.ggml.model", "llama");
  std::vector<const char*> texts;
  for (const auto& word : words) texts.push_back(word.c_str());
  gguf_set_arr_str(gguf, "tokenizer.ggml.tokens", texts.data(), texts.size());
  gguf_set_arr_data(gguf, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
  gguf_set_arr_data(gguf, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
  gguf_set_val_u32(gguf, "tokenizer.ggml.bos_token_id", 1);
  gguf_set_val_u32(gguf, "tokenizer.ggml.eos_token_id", 2);
  gguf_set_val_u32(gguf, "tokenizer.ggml.unknown_token_id", 3);

  ggml_init_params params{};
  params.mem_size = 4 * 1024 * 1024;
  params.no_alloc = false;
  ggml_context* ctx = ggml_init(params);
  auto add = [&](const char* name, std::int64_t ne0, std::int64_t ne1) {
    ggml_tensor* t =
        ne1 == 0 ? ggml_new_tensor_1d(ctx, GGML_TYPE_F32, ne0) : ggml_new_tensor_2d(ctx, GGML_TYPE_F32, ne0, ne1);
    ggml_set_name(t, name);
    std::memset(t->data, 0, ggml_nbytes(t));
    gguf_add_tensor(gguf, t);
  };
  add("token_embd.weight", kEmbd, vocab);
  add("output_norm.weight", kEmbd, 0);
  add("output.weight", kEmbd, vocab);
  add("blk.0.attn_norm.weight", kEmbd, 0);
  add("blk.0.attn_q.weight", kEmbd, kEmbd);
  add("blk.0.attn_k.weight", kEmbd, kEmbd);
  add("blk.0.attn_v.weight", kEmbd, kEmbd);
  add("blk.0.attn_output.weight", kEmbd, kEmbd);
  add("blk.0.ffn_norm.weight", kEmbd, 0);
  add("blk.0.ffn_gate.weight", kEmbd, kFf);
  add("blk.0.ffn_down.weight", kFf, kEmbd);
  add("blk.0.ffn_up.weight", kEmbd, kFf);
  std::filesystem::create_directories(file.parent_path());
  const bool written = gguf_write_to_file(gguf, file.c_str(), false);
  ggml_free(ctx);
  gguf_free(gguf);
  return written;
}

}  // namespace vondo::testing
