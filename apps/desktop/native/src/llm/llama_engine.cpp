// The worker process over llama.cpp: backend start, model load with one retry, the chat-template
// prompt, a fresh 4096-token context per request, greedy sampling.
#include <llama.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <mutex>

#include "llm.hpp"

namespace vondo::llm {
namespace {

/** The library's last error line, which stands for its "description" of a failure. */
std::mutex g_log_mutex;
// Guarded by g_log_mutex, since the log callback may run on a thread of the library's own.
std::string g_last_error;

// Receives log lines once worker_main has registered it. A later error replaces an earlier one, so
// description() gives the last line logged, not the first cause.
void keep_errors(ggml_log_level level, const char* text, void*) {
  if (level != GGML_LOG_LEVEL_ERROR || text == nullptr) return;
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  // A line of nothing but blanks and line feeds must not replace a useful message kept before it.
  if (line.empty()) return;
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_last_error = std::move(line);
}

/** The library's description of the failure that just happened, or `fallback` without one. */
std::string description(const std::string& fallback) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  std::string text = g_last_error.empty() ? fallback : g_last_error;
  // Taking the text also empties it, so a later failure that logs nothing gets its own fallback
  // and not this message again.
  g_last_error.clear();
  return text;
}

/** VONDO_LLM_GPU_LAYERS: an unsigned 32-bit decimal with an optional "+", else 0. */
std::uint32_t gpu_layers() {
  const char* raw = std::getenv("VONDO_LLM_GPU_LAYERS");
  if (raw == nullptr) return 0;
  std::string_view text(raw);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Ten digits is the length of 4294967295, the largest accepted value. The limit also keeps the
  // 64-bit sum below from overflowing, and it counts leading zeros, so eleven characters give 0
  // whatever they spell.
  if (text.empty() || text.size() > 10) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Out of range means 0 and not a wrapped number: "4294967296" gives 0, "4294967295" is kept.
  return value > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(value);
}

// One request's evaluation state; it owns the context and the sampler. run_prompt comes first and
// once, then sample and run_token alternate, because each sample reads the logits left by the
// decode before it.
class LlamaContext final : public EngineContext {
 public:
  LlamaContext(llama_context* context, llama_sampler* sampler) : context_(context), sampler_(sampler) {}
  ~LlamaContext() override {
    // batch_ starts zeroed, and the flag tells whether llama_batch_init has filled it, so a
    // context dropped before run_prompt frees no batch.
    if (batch_ready_) llama_batch_free(batch_);
    llama_sampler_free(sampler_);
    llama_free(context_);
  }
  LlamaContext(const LlamaContext&) = delete;
  LlamaContext& operator=(const LlamaContext&) = delete;

  std::uint32_t size() const override { return llama_n_ctx(context_); }

  Status run_prompt(const std::vector<std::int32_t>& tokens) override {
    // Room for the whole prompt, with token ids instead of embeddings (0) and one sequence id per
    // entry. run_token reuses entry 0 of this allocation, so the prompt must have at least one
    // token; serve turns an empty one away first.
    batch_ = llama_batch_init(static_cast<std::int32_t>(tokens.size()), 0, 1);
    batch_ready_ = true;
    if (batch_.token == nullptr) return fail("Unable to build the prompt batch: " + description("out of memory"));
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      batch_.token[i] = tokens[i];
      batch_.pos[i] = static_cast<llama_pos>(i);
      batch_.n_seq_id[i] = 1;
      batch_.seq_id[i][0] = 0;
      // Logits are requested for the last token alone, as the next token is predicted from there.
      // For a prompt of 5 tokens that is entry 4.
      batch_.logits[i] = i + 1 == tokens.size();
    }
    // llama_batch_init reserves space but leaves the count at zero, so it has to be set before
    // decoding.
    batch_.n_tokens = static_cast<std::int32_t>(tokens.size());
    if (const int status = llama_decode(context_, batch_); status != 0) {
      return fail("Unable to run the prompt: " + description("decode returned " + std::to_string(status)));
    }
    // sample() needs the batch index that carries logits, which here is the final prompt entry.
    last_ = batch_.n_tokens - 1;
    return ok_status();
  }

  // Reads the logits at last_, so it is valid only after a successful run_prompt or run_token. The
  // token is not yet part of the context; run_token adds it.
  std::int32_t sample() override {
    const llama_token token = llama_sampler_sample(sampler_, context_, last_);
    return token;
  }

  // Evaluates one generated token so that the next can be sampled. `position` continues the
  // prompt's numbering: a prompt of 5 tokens holds positions 0 to 4, so the first generated token
  // goes to 5.
  Status run_token(std::int32_t token, std::uint32_t position) override {
    batch_.n_tokens = 1;
    batch_.token[0] = token;
    batch_.pos[0] = static_cast<llama_pos>(position);
    batch_.n_seq_id[0] = 1;
    batch_.seq_id[0][0] = 0;
    batch_.logits[0] = true;
    if (const int status = llama_decode(context_, batch_); status != 0) {
      return fail("Unable to generate: " + description("decode returned " + std::to_string(status)));
    }
    // The batch now has a single entry, so its logits are at index 0 and no longer at the prompt's
    // end.
    last_ = 0;
    return ok_status();
  }

 private:
  llama_context* context_;
  llama_sampler* sampler_;
  llama_batch batch_{};
  bool batch_ready_ = false;
  std::int32_t last_ = 0;
};

// Owns the model, while vocab_ points into it. The contexts from new_context use the same model,
// so they must be gone before the engine is destroyed.
class LlamaEngine final : public Engine {
 public:
  explicit LlamaEngine(llama_model* model) : model_(model), vocab_(llama_model_get_vocab(model)) {
    params_ = llama_context_default_params();
    params_.n_ctx = kContextTokens;
    // run_prompt sends the whole prompt in one llama_decode call, so a batch has to be allowed to
    // be as large as the context.
    params_.n_batch = kContextTokens;
    params_.n_ubatch = std::min<std::uint32_t>(params_.n_ubatch, kContextTokens);
  }
  ~LlamaEngine() override { llama_model_free(model_); }
  LlamaEngine(const LlamaEngine&) = delete;
  LlamaEngine& operator=(const LlamaEngine&) = delete;

  // Formats the two texts with the model's own chat template and falls back to plain text,
  // separated by a blank line, when that cannot be done.
  std::string prompt(const std::string& system, const std::string& user) override {
    std::string fallback = system + "\n\n" + user;
    const char* tmpl = llama_model_chat_template(model_, nullptr);
    // The template call takes C strings and would cut a text at its first NUL. The plain form
    // keeps every byte, because tokenize passes an explicit length.
    if (tmpl == nullptr || system.find('\0') != std::string::npos || user.find('\0') != std::string::npos) {
      return fallback;
    }
    const llama_chat_message messages[] = {{"system", system.c_str()}, {"user", user.c_str()}};
    // A first guess at the size: texts of 10 and 20 bytes get 2 * 30 + 256 = 316 bytes.
    std::string out(2 * (system.size() + user.size()) + 256, '\0');
    int32_t n = llama_chat_apply_template(tmpl, messages, 2, true, out.data(), static_cast<int32_t>(out.size()));
    // The call returns the length it needs even when the buffer is too short, so a second call
    // with exactly that size is enough.
    if (n > static_cast<int32_t>(out.size())) {
      out.resize(static_cast<std::size_t>(n));
      n = llama_chat_apply_template(tmpl, messages, 2, true, out.data(), static_cast<int32_t>(out.size()));
    }
    // A negative result means the library could not apply the template.
    if (n < 0 || n > static_cast<int32_t>(out.size())) return fallback;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }

  Result<std::unique_ptr<EngineContext>> new_context() override {
    llama_context* context = llama_init_from_model(model_, params_);
    if (context == nullptr) return fail("Unable to create a model context: " + description("the library refused"));
    llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
    // The chain takes ownership of the greedy sampler, so freeing the chain in ~LlamaContext frees
    // both.
    llama_sampler_chain_add(chain, llama_sampler_init_greedy());
    return std::unique_ptr<EngineContext>(std::make_unique<LlamaContext>(context, chain));
  }

  Result<std::vector<std::int32_t>> tokenize(const std::string& prompt) override {
    // Keeps the length, and the buffer size with its 8 extra entries, within the library's 32-bit
    // counts.
    if (prompt.size() > static_cast<std::size_t>(INT32_MAX / 2)) {
      return fail("Unable to tokenize the prompt: the text is too large");
    }
    const auto length = static_cast<int32_t>(prompt.size());
    std::vector<llama_token> tokens(prompt.size() + 8);
    // The two flags add the model's special tokens and let markers written by the chat template be
    // read as control tokens instead of ordinary text.
    int32_t n =
        llama_tokenize(vocab_, prompt.data(), length, tokens.data(), static_cast<int32_t>(tokens.size()), true, true);
    // A negative result is the negated count needed: -40 means retry with 40 entries. INT32_MIN
    // signals an overflow and cannot be negated in 32 bits, so it goes straight to the failure
    // below.
    if (n < 0 && n != INT32_MIN) {
      tokens.resize(static_cast<std::size_t>(-n));
      n = llama_tokenize(vocab_, prompt.data(), length, tokens.data(), static_cast<int32_t>(tokens.size()), true, true);
    }
    if (n < 0)
      return fail("Unable to tokenize the prompt: " + description("the tokenizer returned " + std::to_string(n)));
    tokens.resize(static_cast<std::size_t>(n));
    return tokens;
  }

  bool is_end_of_generation(std::int32_t token) const override { return llama_vocab_is_eog(vocab_, token); }

  // Gives the token's raw bytes, which may be just part of a UTF-8 character; serve joins them
  // through Utf8Stream. With the last argument false, control tokens are not rendered as text.
  Result<std::string> piece(std::int32_t token) override {
    std::string out(64, '\0');
    int32_t n = llama_token_to_piece(vocab_, token, out.data(), static_cast<int32_t>(out.size()), 0, false);
    // As with tokenize, the negated value is the size required, so one retry suffices for a piece
    // longer than 64 bytes.
    if (n < 0) {
      out.resize(static_cast<std::size_t>(-n));
      n = llama_token_to_piece(vocab_, token, out.data(), static_cast<int32_t>(out.size()), 0, false);
    }
    if (n < 0) return fail("Unable to decode a token: " + description("the vocabulary returned " + std::to_string(n)));
    out.resize(static_cast<std::size_t>(n));
    return out;
  }

 private:
  llama_model* model_;
  const llama_vocab* vocab_;
  llama_context_params params_{};
};

// The id is empty because no request exists yet. write_event writes straight to the descriptor, so
// _Exit loses no buffered output.
[[noreturn]] void start_failure(const std::string& message) {
  write_event(STDOUT_FILENO, Failure{"", message});
  std::_Exit(1);
}

}  // namespace

// Does not return: each path ends in _Exit. Ready is written after the model has loaded, so
// whoever reads the output sees either Ready or one Failure first.
void worker_main(const std::string& model_path) {
  // The application may be gone; writing to its pipe must not end the worker.
  std::signal(SIGPIPE, SIG_IGN);
  // Registered before the backend starts and the model loads, so that description() can explain a
  // failed load.
  llama_log_set(keep_errors, nullptr);
  // llama_backend_init reports nothing; a CPU build always has its backend.
  llama_backend_init();
  const std::uint32_t layers = gpu_layers();
  llama_model_params params = llama_model_default_params();
  // The library's field is signed, so 3000000000 becomes 2147483647 instead of a negative number.
  params.n_gpu_layers = layers > 2147483647u ? 2147483647 : static_cast<std::int32_t>(layers);
  // When this fails with a layer count set, the line below tries again with the library's default
  // parameters. With a count of 0 there is no second attempt.
  llama_model* model = llama_model_load_from_file(model_path.c_str(), params);
  if (model == nullptr && layers != 0)
    model = llama_model_load_from_file(model_path.c_str(), llama_model_default_params());
  if (model == nullptr) {
    start_failure("Unable to load the transform model: " + description("the file could not be read as a model"));
  }
  write_event(STDOUT_FILENO, Ready{});
  {
    // The block destroys the engine, and the model with it, before the backend is freed. The last
    // callback runs on the reader thread and exits the process at once when input ends, without
    // waiting for a running generation.
    LlamaEngine engine(model);
    run_worker(
        engine, STDIN_FILENO, [](const WorkerEvent& event) { write_event(STDOUT_FILENO, event); },
        [] { std::_Exit(0); });
  }
  llama_backend_free();
  std::_Exit(0);
}

}  // namespace vondo::llm
