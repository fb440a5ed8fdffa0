// The worker's serving loop: a reader thread turns request lines into a queue and a cancel mark, the
// calling thread generates one request at a time with the engine and writes its events.
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "llm.hpp"

namespace vondo::llm {
namespace {

/** Generate requests in arrival order; `pop` gives nullopt once the reader has gone and none is left. */
class RequestQueue {
 public:
  void push(Generate request) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(request));
    ready_.notify_one();
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  std::optional<Generate> pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    Generate next = std::move(items_.front());
    items_.pop_front();
    return next;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Generate> items_;
  bool closed_ = false;
};

/** The id of the last cancel line; the running generation stops when it is its own. */
class CancelMark {
 public:
  void set(std::string id) {
    std::lock_guard<std::mutex> lock(mutex_);
    id_ = std::move(id);
    pending_.store(true);
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    id_.reset();
    pending_.store(false);
  }
  bool stops(const std::string& running) {
    if (!pending_.load()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return id_ && *id_ == running;
  }

 private:
  std::atomic<bool> pending_{false};
  std::mutex mutex_;
  std::optional<std::string> id_;
};

/** Runs one request to its final event (steps as the protocol's worker serves them). */
WorkerEvent serve(Engine& engine, const Generate& request, CancelMark& cancel, const EventWriter& write) {
  const std::string& id = request.id;
  auto context = engine.new_context();
  if (!context.ok()) return Failure{id, context.message()};
  const std::string prompt = engine.prompt(request.system, request.user);
  auto tokens = engine.tokenize(prompt);
  if (!tokens.ok()) return Failure{id, tokens.message()};
  const std::uint64_t prompt_tokens = tokens->size();
  const std::uint64_t size = (*context)->size();
  if (prompt_tokens == 0) return Failure{id, "The prompt tokenized to nothing."};
  if (prompt_tokens >= size) {
    return Failure{id, "This clip is too long for the model (" + std::to_string(prompt_tokens) + " of " +
                           std::to_string(size) + " tokens)."};
  }
  std::uint64_t limit = request.max_output_tokens == 0 ? 1 : std::min(request.max_output_tokens, kMaxNewTokens);
  limit = std::min(limit, size - prompt_tokens);

  if (auto ran = (*context)->run_prompt(*tokens); !ran.ok()) return Failure{id, ran.message()};
  Utf8Stream decoder;
  auto position = static_cast<std::uint32_t>(prompt_tokens);
  for (std::uint64_t produced = 0; produced < limit; ++produced) {
    if (cancel.stops(id)) return Done{id, true};
    const std::int32_t token = (*context)->sample();
    if (engine.is_end_of_generation(token)) break;
    auto piece = engine.piece(token);
    if (!piece.ok()) return Failure{id, piece.message()};
    if (std::string text = decoder.feed(*piece); !text.empty()) write(Token{id, std::move(text)});
    // The last token needs no evaluation: nothing is sampled after it.
    if (produced + 1 == limit) break;
    if (auto ran = (*context)->run_token(token, position); !ran.ok()) return Failure{id, ran.message()};
    ++position;
  }
  return Done{id, false};
}

}  // namespace

void write_event(int fd, const WorkerEvent& event) {
  static std::mutex output;
  const std::string line = encode(event) + "\n";
  std::lock_guard<std::mutex> lock(output);
  for (std::size_t written = 0; written < line.size();) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

void run_worker(Engine& engine, int input, const EventWriter& write, const std::function<void()>& on_input_end) {
  RequestQueue queue;
  CancelMark cancel;
  std::thread reader([&] {
    LineReader lines(input);
    while (auto line = lines.next()) {
      auto request = decode_request(*line);
      if (!request) continue;
      if (auto* generate = std::get_if<Generate>(&*request)) {
        queue.push(std::move(*generate));
      } else {
        cancel.set(std::get<Cancel>(*request).id);
      }
    }
    if (on_input_end) on_input_end();
    queue.close();
  });
  while (auto request = queue.pop()) {
    cancel.clear();
    write(serve(engine, *request, cancel, write));
  }
  reader.join();
}

}  // namespace vondo::llm
