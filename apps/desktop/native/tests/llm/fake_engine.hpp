// A scripted stand-in for the language model: one token per byte of the user text (the system text is
// ignored, so a test sets the prompt's length exactly), a context of the worker's size, and an answer
// read from a script of pieces, then the end-of-generation token, or "x" without end.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "llm.hpp"

namespace vondo::testing {

class FakeEngine final : public llm::Engine {
 public:
  static constexpr std::int32_t kEnd = -1;

  /** `pieces` are the token texts in order; `endless` answers "x" after them for ever. */
  explicit FakeEngine(std::vector<std::string> pieces = {}, bool endless = true,
                      std::chrono::milliseconds per_token = std::chrono::milliseconds(0))
      : pieces_(std::move(pieces)), endless_(endless), per_token_(per_token) {}

  std::string prompt(const std::string&, const std::string& user) override { return user; }

  Result<std::unique_ptr<llm::EngineContext>> new_context() override {
    return std::unique_ptr<llm::EngineContext>(std::make_unique<Context>(*this));
  }

  Result<std::vector<std::int32_t>> tokenize(const std::string& prompt) override {
    return std::vector<std::int32_t>(prompt.size(), 0);
  }

  bool is_end_of_generation(std::int32_t token) const override { return token == kEnd; }

  Result<std::string> piece(std::int32_t token) override {
    return static_cast<std::size_t>(token) < pieces_.size() ? pieces_[static_cast<std::size_t>(token)] : "x";
  }

  /** Tokens evaluated after the prompt, over all requests. */
  int evaluated = 0;

 private:
  class Context final : public llm::EngineContext {
   public:
    explicit Context(FakeEngine& engine) : engine_(engine) {}
    std::uint32_t size() const override { return llm::kContextTokens; }
    Status run_prompt(const std::vector<std::int32_t>&) override { return ok_status(); }
    std::int32_t sample() override {
      if (engine_.per_token_.count() > 0) std::this_thread::sleep_for(engine_.per_token_);
      const auto next = next_++;
      if (static_cast<std::size_t>(next) < engine_.pieces_.size()) return next;
      return engine_.endless_ ? static_cast<std::int32_t>(engine_.pieces_.size()) : kEnd;
    }
    Status run_token(std::int32_t, std::uint32_t) override {
      ++engine_.evaluated;
      return ok_status();
    }

   private:
    FakeEngine& engine_;
    std::int32_t next_ = 0;
  };

  std::vector<std::string> pieces_;
  bool endless_;
  std::chrono::milliseconds per_token_;
};

}  // namespace vondo::testing
