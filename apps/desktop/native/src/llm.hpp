// The transform language model: the line protocol between the application and its worker process, the
// worker's generation loop (over an engine interface; llama.cpp in the product, a scripted engine in
// tests), and the state the application keeps about the running worker.
//
// The worker is this same executable started with VONDO_LLM_WORKER=1 and VONDO_LLM_MODEL=<file>. It reads
// one JSON request per line on standard input and writes one JSON event per line on standard output:
//   requests  {"cmd":"generate","id","system","user","max_output_tokens"} | {"cmd":"cancel","id"}
//   events    {"kind":"ready"} | {"kind":"token","id","text"} | {"kind":"done","id","cancelled"}
//             | {"kind":"error","id","message"}   (an empty id: the worker as a whole failed or stopped)
// Lines that do not decode are dropped without a word; bytes that are not UTF-8 end the reader.
//
// Threads: the codec and the decoder are plain functions. `run_worker` owns its calling thread and
// starts one reader thread. `LlmState` is shared by the event-loop thread (commands), the reaper thread,
// the download thread and one output pump thread per worker process (all owned by the state's runners); the optional
// worker is only touched under its lock.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/guarded.hpp"
#include "shell/result.hpp"
#include "shell/task_runner.hpp"
#include "shell/wake_bell.hpp"

namespace vondo::llm {

// ---- Line protocol ----

struct Generate {
  std::string id;
  std::string system;
  std::string user;
  std::uint64_t max_output_tokens = 0;
};
struct Cancel {
  std::string id;
};
using WorkerRequest = std::variant<Generate, Cancel>;

struct Ready {};
struct Token {
  std::string id;
  std::string text;
};
struct Done {
  std::string id;
  bool cancelled = false;
};
struct Failure {
  std::string id;
  std::string message;
};
using WorkerEvent = std::variant<Ready, Token, Done, Failure>;

inline constexpr const char* kWorkerStopped = "The transform model stopped before it finished. Try again.";

/** The compact JSON of one message, tag first, fields in protocol order, no line feed. */
std::string encode(const WorkerRequest& request);
std::string encode(const WorkerEvent& event);
/** The event as `llm://event` carries it. */
nlohmann::ordered_json to_json(const WorkerEvent& event);

/** One line (without its line feed) as a message, or nullopt for any line the protocol drops. */
std::optional<WorkerRequest> decode_request(std::string_view line);
std::optional<WorkerEvent> decode_event(std::string_view line);

/** Whether `bytes` is well-formed UTF-8. */
bool valid_utf8(std::string_view bytes);

/**
 * Reads lines from a file descriptor it does not own. `next` gives the next line without its line feed
 * (and a carriage return before it), or nullopt at the end, on a read failure or at bytes that are not
 * UTF-8; after nullopt it gives nullopt for good. One thread.
 */
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::optional<std::string> next();

 private:
  int fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;
  bool ended_ = false;
};

/**
 * A streaming UTF-8 decoder: bytes in, the text that is complete so far out. A character split across
 * two pieces waits for the second; malformed bytes become U+FFFD; a byte-order mark at the very start
 * is dropped. Bytes still pending at the end are the caller's to drop.
 */
class Utf8Stream {
 public:
  std::string feed(std::string_view bytes);

 private:
  void put(std::string& out, char32_t code);
  std::uint32_t code_ = 0;
  int needed_ = 0;
  int seen_ = 0;
  unsigned char lower_ = 0x80;
  unsigned char upper_ = 0xBF;
  bool started_ = false;
};

// ---- Worker ----

/** One request's model context. Messages are complete user-facing sentences. */
class EngineContext {
 public:
  virtual ~EngineContext() = default;
  /** The context's size in tokens. */
  virtual std::uint32_t size() const = 0;
  /** Evaluates the prompt in one batch, logits for the last token only. */
  virtual Status run_prompt(const std::vector<std::int32_t>& tokens) = 0;
  /** The greedy choice from the last evaluated logits. */
  virtual std::int32_t sample() = 0;
  /** Evaluates one generated token at `position`. */
  virtual Status run_token(std::int32_t token, std::uint32_t position) = 0;
};

/** A loaded model. Used by the worker's main thread only. Errors are complete messages. */
class Engine {
 public:
  virtual ~Engine() = default;
  /** The chat-template prompt for a system and a user message, or system, two line feeds and user. */
  virtual std::string prompt(const std::string& system, const std::string& user) = 0;
  /** A fresh context of the worker's context size. */
  virtual Result<std::unique_ptr<EngineContext>> new_context() = 0;
  virtual Result<std::vector<std::int32_t>> tokenize(const std::string& prompt) = 0;
  virtual bool is_end_of_generation(std::int32_t token) const = 0;
  /** The token's bytes as the vocabulary renders them (special tokens render as nothing). */
  virtual Result<std::string> piece(std::int32_t token) = 0;
};

inline constexpr std::uint32_t kContextTokens = 4096;
inline constexpr std::uint64_t kMaxNewTokens = 1024;

using EventWriter = std::function<void(const WorkerEvent&)>;

/** Writes one event line to `fd` and flushes; failures (the reader has gone) are ignored. Any thread. */
void write_event(int fd, const WorkerEvent& event);

/**
 * Serves requests read from `input` with `engine`, writing events through `write`, one request at a time,
 * until the input ends and the queue is empty. When the input ends (or fails), `on_input_end` runs on the
 * reader thread first: the worker process passes an immediate exit, so a generation in progress ends with
 * the process. A cancel stops the running generation when its id matches, before the next token.
 */
void run_worker(Engine& engine, int input, const EventWriter& write, const std::function<void()>& on_input_end);

/** The worker role: loads the model at `model_path` with llama.cpp and serves stdin. Never returns. */
[[noreturn]] void worker_main(const std::string& model_path);

// ---- Application side ----

/** One running worker process. Owned by `LlmState::worker`; dropping it there goes through `stop`. */
struct Worker {
  pid_t pid = -1;
  int input = -1;
  std::chrono::steady_clock::time_point last_used = std::chrono::steady_clock::now();
  std::shared_ptr<std::atomic<std::uint64_t>> active_requests = std::make_shared<std::atomic<std::uint64_t>>(0);
  /** Set by the reader once the worker's output has ended, before it reports the open requests stopped. */
  std::shared_ptr<std::atomic<bool>> output_ended = std::make_shared<std::atomic<bool>>(false);
};

/** Receives every `llm://event` payload; called from pump threads. */
using EventSink = std::function<void(const nlohmann::ordered_json&)>;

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
  /** The program started as the worker; empty means this executable. Set before the first `warm`. */
  std::filesystem::path worker_program;
  struct Download {
    std::atomic<bool> running{false};
    std::atomic<bool> cancel_requested{false};
    std::atomic<bool> verifying{false};
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> total{0};
  } download;
  /** Rung when a worker starts: the reaper sleeps on it while none runs. */
  shell::WakeBell worker_started;
  /**
   * One output pump per worker process; a pump ends when its worker's output does, which `shutdown`
   * (kill, wait) brings about, so the pumps are joined after it.
   */
  shell::TaskRunner pumps{"transform worker output"};
  /** The model download's thread; stopping it cancels the download it runs. */
  shell::TaskRunner downloads{"transform model download"};
  /** The idle reaper's thread. Last, so that it is joined before the rest goes; stopping it wakes it. */
  shell::TaskRunner reaper{"transform worker reaper"};
};

inline constexpr std::chrono::seconds kReaperPeriod{15};
inline constexpr std::chrono::seconds kIdleLimit{90};

/**
 * Makes sure a live worker for `model_file` runs: refreshes a live one, replaces one that has exited,
 * or starts one whose events go to `sink` (from its own pump thread). Does not wait for "ready".
 * Fails with "The transform model is not installed at <path>." when the file is not a regular file.
 */
Status warm(LlmState& state, const std::filesystem::path& model_file, const EventSink& sink);

/**
 * Writes one request line to the running worker. A "generate" counts as an open request from before
 * its line is written (so an answer that comes back at once finds it counted) and stops counting if
 * the write fails. "The transform worker is not running." without a worker.
 */
Status send(LlmState& state, const WorkerRequest& request);

/** Takes the running worker, if any, out of the state and stops it (kill, wait, close). */
void shutdown(LlmState& state);

/**
 * Quit: stops the reaper, cancels a running model download and waits for it, stops the worker and joins
 * every output pump. No thread of `state` runs afterwards, and nothing new starts. The owner's thread;
 * idempotent (the destructor does the same).
 */
void stop_all(LlmState& state);

/** One reaper pass at `now`: stops a worker with no open request whose last use is 90 s old or more. */
void reap_idle(LlmState& state, std::chrono::steady_clock::time_point now);

/**
 * Starts the reaper on `state.reaper`: a pass every 15 seconds while a worker runs, none while none does
 * (it sleeps until one starts). It ends when the runner stops (at quit, or when `state` is destroyed).
 * Call once. Fails when the runner refuses the thread.
 */
Status spawn_idle_reaper(LlmState& state);

/** The running worker's open-request count and process id, for status and tests. */
std::optional<std::uint64_t> open_requests(LlmState& state);
std::optional<pid_t> worker_pid(LlmState& state);

}  // namespace vondo::llm
