// A worker process without a model: the real serving loop over the scripted engine, speaking the real
// protocol on stdin and stdout. VONDO_FAKE_WORKER_DELAY_MS sets the time per token (default 5 ms).
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "fake_engine.hpp"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  const char* delay = std::getenv("VONDO_FAKE_WORKER_DELAY_MS");
  const auto per_token = std::chrono::milliseconds(delay ? std::atoi(delay) : 5);
  vondo::testing::FakeEngine engine({}, /*endless=*/true, per_token);
  vondo::llm::write_event(STDOUT_FILENO, vondo::llm::Ready{});
  vondo::llm::run_worker(
      engine, STDIN_FILENO, [](const vondo::llm::WorkerEvent& event) { vondo::llm::write_event(STDOUT_FILENO, event); },
      [] { std::_Exit(0); });
  return 0;
}
