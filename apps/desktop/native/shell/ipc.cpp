/*
 * Carries a command's answer to the sink the Responder was built with. Every reply form first
 * claims a flag shared by the copies, and only the call that finds it clear passes its value on.
 */
#include "shell/ipc.hpp"

#include <atomic>

namespace vondo::shell {

const nlohmann::json& Call::args() const {
  // Static because the function returns a reference, which must outlive the call.
  static const nlohmann::json empty = nlohmann::json::object();
  if (const auto* json = std::get_if<nlohmann::json>(&payload)) return *json;
  return empty;
}

const std::string* Call::header(const std::string& name) const {
  auto found = headers.find(name);
  return found == headers.end() ? nullptr : &found->second;
}

struct Responder::State {
  explicit State(Sink s) : sink(std::move(s)) {}
  // Runs when the last copy goes; a plain string is the error form of an answer, so this rejects.
  ~State() {
    if (!done.exchange(true)) sink(std::string("command produced no reply"));
  }
  // One atomic exchange, so of several racing threads exactly one gets true.
  bool take() { return !done.exchange(true); }
  Sink sink;
  std::atomic<bool> done{false};
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Responder::reply(nlohmann::json value) const {
  if (state_->take()) state_->sink(std::move(value));
}

void Responder::reply_ordered(nlohmann::ordered_json value) const {
  if (state_->take()) state_->sink(std::move(value));
}

void Responder::reply_bytes(Bytes bytes) const {
  if (state_->take()) state_->sink(std::move(bytes));
}

void Responder::reply_text(JsonText text) const {
  if (state_->take()) state_->sink(std::move(text));
}

void Responder::reject(std::string message) const {
  if (state_->take()) state_->sink(std::move(message));
}

bool Responder::settled() const { return state_->done.load(); }

}  // namespace vondo::shell
