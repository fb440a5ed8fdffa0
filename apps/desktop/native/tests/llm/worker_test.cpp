// The worker's serving loop over the scripted engine: output bounds, the context limit, characters split
// across tokens, cancels by id, request order; and the worker process ending with its input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake_engine.hpp"
#include "llm.hpp"

namespace vondo::llm {
namespace {

using testing::FakeEngine;
using namespace std::chrono_literals;

/** run_worker on its own thread, fed through a pipe, its events collected. */
class WorkerRun {
 public:
  // The engine is kept by reference and used on the other thread, so it must outlive this object.
  // The tests declare it first, which destroys it last.
  explicit WorkerRun(Engine& engine) {
    EXPECT_EQ(::pipe(input_), 0);
    // Started in the constructor's body, when all members exist, including those declared after
    // `thread_`.
    thread_ = std::thread([this, &engine] {
      run_worker(engine, input_[0],
                 [this](const WorkerEvent& event) {
                   std::lock_guard<std::mutex> lock(mutex_);
                   events_.push_back(event);
                   changed_.notify_all();
                 },
                 {});
    });
  }
  // The order is needed: closing the write end lets run_worker see the end of its input and
  // return, and the join waits for that. The read end is closed last because the loop reads from
  // it until then.
  ~WorkerRun() {
    close_input();
    thread_.join();
    ::close(input_[0]);
  }

  void write(const WorkerRequest& request) { write_line(encode(request)); }
  // Adds the line feed that ends a request and sends both in one write. It also takes text that is
  // no request, for testing dropped lines.
  void write_line(const std::string& line) {
    const std::string framed = line + "\n";
    ASSERT_EQ(::write(input_[1], framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
  }
  // May be called twice: the -1 keeps the destructor from closing a descriptor number that may
  // since belong to something else.
  void close_input() {
    if (input_[1] >= 0) ::close(input_[1]);
    input_[1] = -1;
  }

  /** Waits until `count` events of request `id` ended, then gives that request's events. */
  std::vector<WorkerEvent> events_of(const std::string& id, std::size_t finals = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A request ends with either Done or Failure, so both count. The wait runs this with the mutex
    // held, which is why it reads the list without locking.
    auto ended = [&] {
      std::size_t n = 0;
      for (const auto& e : events_) {
        if (const auto* d = std::get_if<Done>(&e); d && d->id == id) ++n;
        if (const auto* f = std::get_if<Failure>(&e); f && f->id == id) ++n;
      }
      return n >= finals;
    };
    // A timeout is recorded as a failure but does not return, so the caller gets whatever events
    // arrived and has to check them before indexing.
    EXPECT_TRUE(changed_.wait_for(lock, 20s, ended)) << "no final event for " << id;
    std::vector<WorkerEvent> mine;
    for (const auto& e : events_) {
      std::visit(
          [&](const auto& x) {
            // Ready has no id. The compile-time branch removes the access for that type, without
            // which the visitor would not compile.
            if constexpr (!std::is_same_v<std::decay_t<decltype(x)>, Ready>) {
              if (x.id == id) mine.push_back(e);
            }
          },
          e);
    }
    return mine;
  }

  // Tells a test that a request is running. That matters before a cancel, since one that arrives
  // when nothing runs is forgotten.
  bool wait_for_token(const std::string& id) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] {
      for (const auto& e : events_) {
        if (const auto* t = std::get_if<Token>(&e); t && t->id == id) return true;
      }
      return false;
    });
  }

 private:
  int input_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WorkerEvent> events_;
};

std::size_t tokens_in(const std::vector<WorkerEvent>& events) {
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(),
                                                [](const WorkerEvent& e) { return std::holds_alternative<Token>(e); }));
}

TEST(WorkerLoopTest, OutputIsBoundedByTheRequestTheCapAndTheContext) {
  // A row without a token count expects a failure with exactly the text in `error`.
  struct Case {
    std::size_t prompt_tokens;
    std::uint64_t max_output_tokens;
    std::optional<std::size_t> tokens;  // nullopt: the request fails
    std::string error;
  };
  // The limits apply together. Asking for 0 still gives 1 token, and 5000 is cut to the cap of
  // 1024. With 4000 prompt tokens the context of 4096 leaves 96, and with 4095 it leaves 1. A
  // prompt of 4096 leaves no room and fails, as does an empty one.
  const std::vector<Case> cases = {
      {10, 0, 1, ""},
      {10, 7, 7, ""},
      {10, 5000, 1024, ""},
      {4000, 1024, 96, ""},
      {4095, 1024, 1, ""},
      {4096, 10, std::nullopt, "This clip is too long for the model (4096 of 4096 tokens)."},
      {0, 10, std::nullopt, "The prompt tokenized to nothing."},
  };
  FakeEngine engine;
  WorkerRun worker(engine);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::to_string(c.prompt_tokens) + " prompt tokens, max " + std::to_string(c.max_output_tokens));
    const std::string id = "r" + std::to_string(i);
    // The scripted engine counts one token for each character of the user text, so the string's
    // length sets the prompt size exactly.
    worker.write(Generate{id, "system text is not counted", std::string(c.prompt_tokens, 'p'), c.max_output_tokens});
    const auto events = worker.events_of(id);
    ASSERT_FALSE(events.empty());
    if (c.tokens) {
      EXPECT_EQ(tokens_in(events), *c.tokens);
      ASSERT_TRUE(std::holds_alternative<Done>(events.back()));
      EXPECT_FALSE(std::get<Done>(events.back()).cancelled);
    } else {
      // A refused request produces its failure alone, with no token before it.
      EXPECT_EQ(events.size(), 1u);
      ASSERT_TRUE(std::holds_alternative<Failure>(events.back()));
      EXPECT_EQ(std::get<Failure>(events.back()).message, c.error);
    }
  }
}

TEST(WorkerLoopTest, ASplitCharacterArrivesWholeAndTheEndTokenWritesNothing) {
  // The first two tokens are the two parts of one euro sign, E2 82 and AC. As the script is not
  // endless, the engine gives its end token after " ok".
  FakeEngine engine({"\xE2\x82", "\xAC", " ok"}, /*endless=*/false);
  WorkerRun worker(engine);
  worker.write(Generate{"a", "", "prompt", 100});
  const auto events = worker.events_of("a");
  // Three scripted tokens give two Token events and a Done: the first token holds an unfinished
  // character and writes nothing until the second completes it.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<Token>(events[0]).text, "\xE2\x82\xAC");
  EXPECT_EQ(std::get<Token>(events[1]).text, " ok");
  EXPECT_FALSE(std::get<Done>(events[2]).cancelled);

  // With an empty script the end token comes first, so the request still ends normally, with a
  // Done and no text.
  FakeEngine silent({}, /*endless=*/false);
  WorkerRun quiet(silent);
  quiet.write(Generate{"b", "", "prompt", 100});
  const auto only = quiet.events_of("b");
  ASSERT_EQ(only.size(), 1u);
  EXPECT_FALSE(std::get<Done>(only[0]).cancelled);
}

TEST(WorkerLoopTest, ACancelStopsOnlyTheGenerationItNames) {
  FakeEngine engine({}, /*endless=*/true, 2ms);
  WorkerRun worker(engine);
  worker.write(Cancel{"early"});  // nothing runs: forgotten
  worker.write(Generate{"early", "", "p", 3});
  EXPECT_EQ(tokens_in(worker.events_of("early")), 3u);

  // 300 tokens at 2 ms run for about 600 ms, which leaves time for the three lines below to be
  // read while the generation is under way.
  worker.write(Generate{"long", "", "p", 300});
  ASSERT_TRUE(worker.wait_for_token("long"));
  worker.write(Cancel{"someone-else"});
  worker.write_line("not a request");
  // Queued behind "long" and not checked until the end of the test. It also shows that the invalid
  // line before it did not stop the reader.
  worker.write(Generate{"next", "", "p", 2});
  const auto finished = worker.events_of("long");
  EXPECT_FALSE(std::get<Done>(finished.back()).cancelled) << "a cancel for another id changes nothing";
  EXPECT_EQ(tokens_in(finished), 300u);

  worker.write(Generate{"stopped", "", "p", 1000});
  // "stopped" waits behind "next" in the queue. Cancelling before its first token could find it
  // not yet running, and the cancel would have no effect.
  ASSERT_TRUE(worker.wait_for_token("stopped"));
  worker.write(Cancel{"stopped"});
  const auto cancelled = worker.events_of("stopped");
  EXPECT_TRUE(std::get<Done>(cancelled.back()).cancelled);
  EXPECT_LT(tokens_in(cancelled), 1000u);
  // The collected events are kept, so a request that ended long ago can still be checked here
  // without waiting.
  EXPECT_EQ(tokens_in(worker.events_of("next")), 2u) << "the queued request is served after the long one";
}

TEST(WorkerProcessTest, ClosingInputMidGenerationEndsTheProcessWithStatusZero) {
  int to_worker[2], from_worker[2];
  ASSERT_EQ(::pipe(to_worker), 0);
  ASSERT_EQ(::pipe(from_worker), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(to_worker[0], STDIN_FILENO);
    ::dup2(from_worker[1], STDOUT_FILENO);
    // The child must drop its copy of the write end as well. While any copy is open, its standard
    // input never reaches an end, and closing the parent's copy would stop nothing.
    for (int fd : {to_worker[0], to_worker[1], from_worker[0], from_worker[1]}) ::close(fd);
    ::execl(VONDO_FAKE_WORKER, VONDO_FAKE_WORKER, nullptr);
    ::_exit(127);
  }
  ::close(to_worker[0]);
  ::close(from_worker[1]);
  LineReader lines(from_worker[0]);
  ASSERT_EQ(lines.next(), R"({"kind":"ready"})");
  // At the default 5 ms per token this would take about 5 s, so the input closes well before the
  // generation could finish by itself.
  const std::string request = encode(Generate{"a", "", "p", 1000}) + "\n";
  ASSERT_EQ(::write(to_worker[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  const auto first = lines.next();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<Token>(decode_event(*first).value()));
  ::close(to_worker[1]);
  int status = 0;
  // Collecting the process first means that the loop below reads output that is already complete
  // and ends at the closed pipe.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Nothing after the input ended: no final event for the request that was running.
  while (auto line = lines.next()) {
    // A line that does not decode, such as one cut short by the exit, is taken as Ready and so
    // does not count as a final event.
    EXPECT_FALSE(std::holds_alternative<Done>(decode_event(*line).value_or(Ready{}))) << *line;
  }
  ::close(from_worker[0]);
}

}  // namespace
}  // namespace vondo::llm
