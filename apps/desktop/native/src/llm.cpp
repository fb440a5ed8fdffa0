// The application side of the transform worker: start on demand, write requests, relay its events, count
// the open requests, and stop it when it has been idle.
#include "llm.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "shell/wake_bell.hpp"

extern char** environ;

namespace vondo::llm {
namespace {

namespace fs = std::filesystem;

std::string system_error(int code) { return std::strerror(code); }

bool is_regular(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

/** Kill, wait, close: how every worker that leaves the state ends. */
void stop(Worker& worker) {
  if (worker.pid > 0) {
    ::kill(worker.pid, SIGKILL);
    while (::waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    worker.pid = -1;
  }
  if (worker.input >= 0) ::close(worker.input);
  worker.input = -1;
}

/** A write to a worker that has gone must fail, not end the application. */
void ignore_broken_pipes() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

/** Lowers the count by one, never below zero. */
void lower(std::atomic<std::uint64_t>& count) {
  std::uint64_t value = count.load();
  while (value > 0 && !count.compare_exchange_weak(value, value - 1)) {
  }
}

/** Relays one worker's events until its output ends; then reports open requests as stopped. */
void pump(int output, const std::shared_ptr<std::atomic<std::uint64_t>>& active,
          const std::shared_ptr<std::atomic<bool>>& ended, const EventSink& sink) {
  LineReader lines(output);
  while (auto line = lines.next()) {
    auto event = decode_event(*line);
    if (!event) continue;
    if (std::holds_alternative<Done>(*event) || std::holds_alternative<Failure>(*event)) lower(*active);
    sink(to_json(*event));
  }
  ::close(output);
  ended->store(true);
  if (active->exchange(0) != 0) sink(to_json(Failure{"", kWorkerStopped}));
}

struct Pipe {
  int read = -1;
  int write = -1;
  void close_both() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

Result<Pipe> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(system_error(errno));
  return Pipe{ends[0], ends[1]};
}

/** Starts the worker program with its environment; its stdin and stdout are the given pipe ends. */
Result<pid_t> start_process(const fs::path& program, const fs::path& model_file, const Pipe& in, const Pipe& out) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("VONDO_LLM_WORKER=") || text.starts_with("VONDO_LLM_MODEL=") ||
        text.starts_with("VONDO_LLM_GPU_LAYERS=") || text.starts_with("OMP_WAIT_POLICY=")) {
      continue;
    }
    env.emplace_back(text);
  }
  // The runtime's threads sleep while they wait for each other: spinning threads on a busy desktop take
  // the cores the user's own applications need, and a generation slows to a crawl when they lose them.
  env.emplace_back("OMP_WAIT_POLICY=passive");
  env.emplace_back("VONDO_LLM_WORKER=1");
  env.emplace_back("VONDO_LLM_MODEL=" + model_file.string());
  env.emplace_back("VONDO_LLM_GPU_LAYERS=999");
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int status = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (status != 0) return fail(system_error(status));
  return pid;
}

Result<fs::path> worker_program(const LlmState& state) {
  if (!state.worker_program.empty()) return state.worker_program;
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return self;
}

}  // namespace

LlmState::~LlmState() { stop_all(*this); }

Status warm(LlmState& state, const fs::path& model_file, const EventSink& sink) {
  ignore_broken_pipes();
  auto slot = state.worker.lock();
  if (!slot.ok()) return fail("LLM state lock was poisoned.");
  auto& worker = **slot;
  if (worker) {
    // A worker whose output has ended is gone, though the kernel may not have made it a zombie yet: a
    // request sent to it now would never be answered, nor reported stopped.
    const bool output_ended = worker->output_ended->load();
    int status = 0;
    if (!output_ended && ::waitpid(worker->pid, &status, WNOHANG) == 0) {
      worker->last_used = std::chrono::steady_clock::now();
      return ok_status();
    }
    // Reaped now (or it cannot be asked about): its pid is no longer ours to kill. One whose output ended
    // is still ours: stop kills what is left of it and reaps it.
    if (!output_ended) worker->pid = -1;
    stop(*worker);
    worker.reset();
  }
  if (!is_regular(model_file)) return fail("The transform model is not installed at " + model_file.string() + ".");
  auto program = worker_program(state);
  if (!program.ok()) return fail("Unable to locate the app binary: " + program.message());

  auto in = make_pipe();
  if (!in.ok()) return fail("Unable to start the transform worker: " + in.message());
  auto out = make_pipe();
  if (!out.ok()) {
    in->close_both();
    return fail("Unable to start the transform worker: " + out.message());
  }
  auto pid = start_process(*program, model_file, *in, *out);
  ::close(in->read);
  ::close(out->write);
  if (!pid.ok()) {
    ::close(in->write);
    ::close(out->read);
    return fail("Unable to start the transform worker: " + pid.message());
  }
  auto active = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  worker = Worker{*pid, in->write, std::chrono::steady_clock::now(), active, ended};
  if (auto pumping = state.pumps.post([output = out->read, active, ended, sink] { pump(output, active, ended, sink); });
      !pumping.ok()) {
    ::close(out->read);
    stop(*worker);
    worker.reset();
    return fail("Unable to start the transform worker: " + pumping.message());
  }
  state.worker_started.ring();
  return ok_status();
}

Status send(LlmState& state, const WorkerRequest& request) {
  auto slot = state.worker.lock();
  if (!slot.ok()) return fail("LLM state lock was poisoned.");
  auto& worker = **slot;
  if (!worker || worker->input < 0) return fail("The transform worker is not running.");
  const std::string line = encode(request) + "\n";
  const bool generate = std::holds_alternative<Generate>(request);
  // Counted before the line leaves: the worker may answer before this write returns.
  if (generate) worker->active_requests->fetch_add(1);
  for (std::size_t written = 0; written < line.size();) {
    const ssize_t n = ::write(worker->input, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EPIPE;
      if (generate) lower(*worker->active_requests);
      return fail("Unable to reach the transform worker: " + system_error(code));
    }
    written += static_cast<std::size_t>(n);
  }
  worker->last_used = std::chrono::steady_clock::now();
  return ok_status();
}

void shutdown(LlmState& state) {
  std::optional<Worker> taken;
  {
    auto slot = state.worker.lock();
    if (!slot.ok()) return;
    taken = std::exchange(**slot, std::nullopt);
  }
  if (taken) stop(*taken);
}

void stop_all(LlmState& state) {
  state.reaper.stop();
  state.downloads.stop();
  // Under the worker's lock, which `warm` holds while it starts a pump: once the last worker is stopped
  // the pumps end, and a later `warm` finds the runner stopped and starts nothing.
  auto slot = state.worker.lock_or_recover();
  if (*slot) {
    stop(**slot);
    slot->reset();
  }
  state.pumps.stop();
}

void reap_idle(LlmState& state, std::chrono::steady_clock::time_point now) {
  auto slot = state.worker.lock();
  if (!slot.ok()) return;
  auto& worker = **slot;
  if (!worker || worker->active_requests->load() != 0) return;
  if (std::chrono::duration_cast<std::chrono::seconds>(now - worker->last_used) < kIdleLimit) return;
  stop(*worker);
  worker.reset();
}

Status spawn_idle_reaper(LlmState& state) {
  return state.reaper.post(
      [&state] {
        while (!state.reaper.stopping()) {
          // No worker, no pass: the thread sleeps until one starts (or the runner stops).
          state.worker_started.wait();
          for (bool running = true; running;) {
            if (!state.reaper.sleep_for(kReaperPeriod)) return;
            if (state.worker.poisoned()) return;
            reap_idle(state, std::chrono::steady_clock::now());
            auto slot = state.worker.lock();
            running = slot.ok() && (**slot).has_value();
          }
        }
      },
      [&state] { state.worker_started.ring(); });
}

std::optional<std::uint64_t> open_requests(LlmState& state) {
  auto slot = state.worker.lock_or_recover();
  if (!*slot) return std::nullopt;
  return (*slot)->active_requests->load();
}

std::optional<pid_t> worker_pid(LlmState& state) {
  auto slot = state.worker.lock_or_recover();
  if (!*slot) return std::nullopt;
  return (*slot)->pid;
}

}  // namespace vondo::llm
