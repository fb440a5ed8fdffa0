// The transform language model: its worker process and the state the application keeps about it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "shell/guarded.hpp"
#include "shell/result.hpp"

namespace vondo::llm {

/** The worker role: serves generate requests for the model at `model_path` until its input closes. */
int worker_main(const std::string& model_path);

/** One running worker process: its id and the write end of its standard input. */
struct Worker {
  pid_t pid = -1;
  int input = -1;
};

/**
 * The application's transform-model state: the optional running worker behind one lock, and the
 * transform-model download's record as atomics (read by commands without waiting for the download).
 */
struct LlmState {
  LlmState() = default;
  LlmState(const LlmState&) = delete;
  LlmState& operator=(const LlmState&) = delete;
  ~LlmState();

  Guarded<std::optional<Worker>> worker;
  struct Download {
    std::atomic<bool> running{false};
    std::atomic<bool> cancel_requested{false};
    std::atomic<bool> verifying{false};
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> total{0};
  } download;
};

/** Takes the running worker, if any, out of the state, closes its input and waits for it to end. */
void shutdown(LlmState& state);

/** Writes one JSON line to the running worker; "The transform worker is not running." without one. */
Status send(LlmState& state, const std::string& line);

}  // namespace vondo::llm
