#include "llm.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vondo::llm {

int worker_main(const std::string& model_path) {
  // The model runtime is not part of this build yet; tell the parent on the worker's own protocol.
  (void)model_path;
  std::printf("{\"kind\":\"error\",\"message\":\"The language model is not available in this build.\"}\n");
  std::fflush(stdout);
  return 1;
}

LlmState::~LlmState() { shutdown(*this); }

void shutdown(LlmState& state) {
  std::optional<Worker> taken;
  {
    auto slot = state.worker.lock_or_recover();
    taken = std::exchange(*slot, std::nullopt);
  }
  if (!taken) return;
  if (taken->input >= 0) ::close(taken->input);
  if (taken->pid > 0) {
    ::kill(taken->pid, SIGKILL);
    while (::waitpid(taken->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

Status send(LlmState& state, const std::string& line) {
  auto slot = state.worker.lock();
  if (!slot.ok()) return fail("LLM state lock was poisoned.");
  auto& worker = **slot;
  if (!worker || worker->input < 0) return fail("The transform worker is not running.");
  const std::string framed = line + "\n";
  for (std::size_t written = 0; written < framed.size();) {
    const ssize_t n = ::write(worker->input, framed.data() + written, framed.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("Unable to reach the transform worker: " + std::string(std::strerror(errno)));
    written += static_cast<std::size_t>(n);
  }
  return ok_status();
}

}  // namespace vondo::llm
