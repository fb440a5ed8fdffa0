// Transform runtime figures: the worker's cold start to "ready", the time to the first token of a prompt
// of about 200 tokens, the decoding rate over an answer of 200 tokens, and `run_code_confirmed` of `true`.
// Uses the chosen transform model when it is installed in the models directory, else the tiny test model
// (zero weights; it says so in its output). Targets: ready <= 3 s with the real model (<= 300 ms tiny),
// first token <= 2 s and >= 8 tokens/s with the real model, the code run <= 50 ms.
//
//   vondo_bench_transform <path of the vondo executable> [model.gguf]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ai.hpp"
#include "code_runner.hpp"
#include "llm.hpp"
#include "support/tiny_gguf.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "vondo_bench_transform: %s\n", message.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

/** The events of the running worker, each with the time it arrived. */
struct Stream {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<Clock::time_point, json>> events;

  vondo::llm::EventSink sink() {
    return [this](const nlohmann::ordered_json& payload) {
      std::lock_guard<std::mutex> lock(mutex);
      events.emplace_back(Clock::now(), json::parse(payload.dump()));
      changed.notify_all();
    };
  }
  /** Waits (at most 10 minutes) for an event of `kind` for `id`, and gives its index. */
  std::size_t wait(const std::string& kind, const std::string& id) {
    std::unique_lock<std::mutex> lock(mutex);
    std::size_t found = 0;
    const bool seen = changed.wait_for(lock, std::chrono::minutes(10), [&] {
      for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i].second;
        if (e["kind"] == "error") die("worker error: " + e.dump());
        if (e["kind"] == kind && e.value("id", "") == id) {
          found = i;
          return true;
        }
      }
      return false;
    });
    if (!seen) die("no " + kind + " event for '" + id + "'");
    return found;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: vondo_bench_transform <vondo executable> [model.gguf]");
  fs::path model =
      argc > 2 ? fs::path(argv[2]) : vondo::ai::ai_model_data_dir() / "llm/qwen2.5-1.5b-instruct-q4_k_m.gguf";
  bool tiny = false;
  const fs::path scratch = fs::temp_directory_path() / ("vondo-bench-transform-" + std::to_string(::getpid()));
  if (!fs::is_regular_file(model)) {
    model = scratch / "tiny.gguf";
    if (!vondo::testing::write_tiny_gguf(model)) die("cannot write the tiny model");
    tiny = true;
  }
  std::printf("model: %s (%s)\n", model.c_str(), tiny ? "tiny test model, zero weights" : "real model");

  // Cold start: a fresh worker to its "ready", five times.
  std::vector<double> ready_ms;
  for (int run = 0; run < 5; ++run) {
    Stream stream;
    vondo::llm::LlmState state;
    state.worker_program = argv[1];
    const auto start = Clock::now();
    if (auto warmed = vondo::llm::warm(state, model, stream.sink()); !warmed.ok()) die(warmed.message());
    const auto at = stream.events[stream.wait("ready", "")].first;
    ready_ms.push_back(std::chrono::duration<double, std::milli>(at - start).count());
  }
  std::printf("cold start to ready: median %.0f ms (target %s)\n", median(ready_ms), tiny ? "<= 300 ms" : "<= 3000 ms");

  // First token and decoding rate, on one warm worker.
  Stream stream;
  vondo::llm::LlmState state;
  state.worker_program = argv[1];
  if (auto warmed = vondo::llm::warm(state, model, stream.sink()); !warmed.ok()) die(warmed.message());
  stream.wait("ready", "");
  std::string user;
  // About 200 tokens: ten words per sentence, twenty sentences (the tiny model reads bytes, so it is cut).
  for (int i = 0; i < 20; ++i) user += "The clipboard keeps every copied text for later use here. ";
  if (tiny) user.resize(196);
  std::vector<double> first_ms, rates;
  std::size_t answer_tokens = 0;
  for (int run = 0; run < 3; ++run) {
    const std::string id = "run" + std::to_string(run);
    const auto start = Clock::now();
    if (auto sent = vondo::llm::send(state, vondo::llm::Generate{id, "Summarize the text.", user, 200}); !sent.ok()) {
      die(sent.message());
    }
    const std::size_t first = stream.wait("token", id);
    const std::size_t done = stream.wait("done", id);
    std::lock_guard<std::mutex> lock(stream.mutex);
    first_ms.push_back(std::chrono::duration<double, std::milli>(stream.events[first].first - start).count());
    std::size_t tokens = 0;
    Clock::time_point last = stream.events[first].first;
    for (std::size_t i = first; i <= done; ++i) {
      if (stream.events[i].second["kind"] == "token" && stream.events[i].second["id"] == id) {
        ++tokens;
        last = stream.events[i].first;
      }
    }
    answer_tokens = tokens;
    const double seconds = std::chrono::duration<double>(last - stream.events[first].first).count();
    if (tokens > 1 && seconds > 0) rates.push_back(static_cast<double>(tokens - 1) / seconds);
  }
  std::printf("first token, ~200-token prompt: median %.0f ms (target <= 2000 ms real)\n", median(first_ms));
  if (!rates.empty()) {
    std::printf("decoding: median %.1f tokens/s over %zu-token answers (target >= 8 real)\n", median(rates),
                answer_tokens);
  }
  vondo::llm::shutdown(state);

  // The code runner: `true` through sh -lc, twenty times.
  std::vector<double> run_ms;
  for (int run = 0; run < 20; ++run) {
    const auto start = Clock::now();
    auto ran = vondo::code_runner::run_code("true", "shell");
    if (!ran.ok() || ran->exit_code != 0) die("true did not run");
    run_ms.push_back(ms_since(start));
  }
  std::printf("run_code_confirmed of true: median %.1f ms (target <= 50 ms)\n", median(run_ms));
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
