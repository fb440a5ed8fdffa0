/*
 * Runs a snippet of code in an external interpreter and returns its exit status and captured
 * output. `run_code` picks the interpreter, starts it as the leader of a new process group with
 * two pipes, then alternates between checking the child and calling `drain` until the child ends
 * or the deadline passes. It then kills the group and drains what the pipes still hold, so output
 * written just before the end is kept. Both phases fill the same two `Stream` objects, whose
 * descriptors belong to `run_code` and are closed on each way out. `register_commands` offers this
 * to the main window and replies with the JSON form, where raw bytes become valid UTF-8.
 */
#include "code_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "commands.hpp"
#include "shell/runtime.hpp"

extern char** environ;

namespace vondo::code_runner {
namespace {

using Clock = std::chrono::steady_clock;
// The longest single wait for output between two checks of the child, so the time limit may be
// noticed about 50 ms late.
constexpr std::chrono::milliseconds kStatusPeriod{50};
// After the program has ended and its group is killed, the pipes close at once; this bounds a wait for a
// process that left the group.
constexpr std::chrono::milliseconds kDrainLimit{1000};
// How often a program that has closed both pipes is asked whether it has ended.
constexpr std::chrono::milliseconds kQuietPeriod{2};

struct Interpreter {
  const char* program;
  const char* flag;
};

// Takes a copy so it can be lowered in place. Only A to Z are changed, independent of the locale:
// "Python" matches "python".
std::optional<Interpreter> interpreter_for(std::string language) {
  for (auto& c : language) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (language == "python") return Interpreter{"python3", "-c"};
  if (language == "shell") return Interpreter{"sh", "-lc"};
  if (language == "javascript") return Interpreter{"node", "-e"};
  return std::nullopt;
}

/** The bytes as UTF-8 text, each malformed sequence replaced by U+FFFD. */
std::string lossy_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    int extra = -1;
    // Allowed range of the second byte. It is narrower after E0 and F0, which excludes overlong
    // forms, after ED, which excludes surrogates, and after F4, which excludes values above
    // U+10FFFF. Lead bytes such as C0 or F5 leave `extra` at -1.
    unsigned char lower = 0x80, upper = 0xBF;
    if (b < 0x80)
      extra = 0;
    else if (b >= 0xC2 && b <= 0xDF)
      extra = 1;
    else if (b >= 0xE0 && b <= 0xEF)
      extra = 2, lower = b == 0xE0 ? 0xA0 : 0x80, upper = b == 0xED ? 0x9F : 0xBF;
    else if (b >= 0xF0 && b <= 0xF4)
      extra = 3, lower = b == 0xF0 ? 0x90 : 0x80, upper = b == 0xF4 ? 0x8F : 0xBF;
    // Counts the bytes that form a valid start of a sequence, the lead byte included.
    std::size_t good = extra < 0 ? 0 : 1;
    for (int k = 1; extra > 0 && k <= extra && i + static_cast<std::size_t>(k) < bytes.size(); ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
      if (c < (k == 1 ? lower : 0x80) || c > (k == 1 ? upper : 0xBF)) break;
      ++good;
    }
    if (extra >= 0 && good == static_cast<std::size_t>(extra) + 1) {
      out.append(bytes, i, good);
      i += good;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips only the valid start, so the byte that broke the sequence is examined again. For E2
      // 82 41, `good` is 2: one U+FFFD is written and 41 still comes out as "A". A bad lead byte
      // has `good` 0 and must still advance by one, or the loop would not end.
      i += std::max<std::size_t>(good, 1);
    }
  }
  return out;
}

/** One output stream: its pipe end and the first bytes read from it. */
struct Stream {
  // -1 once the pipe is closed; `drain` then leaves the stream out of its poll.
  int fd = -1;
  std::string kept;
};

/** Reads what is ready (waiting up to `wait`); keeps up to `cap` bytes, drops the rest. */
Status drain(Stream* streams, std::size_t cap, std::chrono::milliseconds wait) {
  pollfd fds[2];
  nfds_t count = 0;
  for (int s = 0; s < 2; ++s) {
    if (streams[s].fd >= 0) fds[count++] = pollfd{streams[s].fd, POLLIN, 0};
  }
  if (count == 0) {
    // Both pipes have closed; the program is ending or runs on without output.
    std::this_thread::sleep_for(std::min(wait, kQuietPeriod));
    return ok_status();
  }
  const int ready = ::poll(fds, count, static_cast<int>(wait.count()));
  if (ready < 0 && errno != EINTR) return fail(std::strerror(errno));
  // An interrupted poll leaves `ready` at -1, so nothing is read and the caller simply comes round
  // again.
  for (nfds_t k = 0; ready > 0 && k < count; ++k) {
    // Any event leads to a read, a hang-up too, because a pipe whose writers are gone can still
    // hold data.
    if (fds[k].revents == 0) continue;
    Stream& stream = streams[0].fd == fds[k].fd ? streams[0] : streams[1];
    char chunk[16384];
    const ssize_t n = ::read(stream.fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      ::close(stream.fd);
      stream.fd = -1;
      continue;
    }
    // The inner `min` keeps the unsigned subtraction from wrapping. With a cap of 32768 and 30000
    // bytes kept, a chunk of 16384 adds 2768 and the rest is dropped, yet it has been read, so the
    // program can keep writing.
    const std::size_t room = cap - std::min(cap, stream.kept.size());
    stream.kept.append(chunk, std::min(room, static_cast<std::size_t>(n)));
  }
  return ok_status();
}

}  // namespace

// A stream cut at the cap can end inside a character; the conversion turns that remainder into
// U+FFFD.
nlohmann::ordered_json RunResult::to_json() const {
  return nlohmann::ordered_json{{"exitCode", exit_code ? nlohmann::ordered_json(*exit_code) : nullptr},
                                {"stdout", lossy_utf8(stdout_text)},
                                {"stderr", lossy_utf8(stderr_text)},
                                {"timedOut", timed_out}};
}

Result<RunResult> run_code(const std::string& code, const std::string& language, const Limits& limits) {
  const auto interpreter = interpreter_for(language);
  if (!interpreter) {
    return fail("Running " + language + " is not supported. Copy it into the appropriate tool instead.");
  }
  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of other programs started meanwhile, which would
  // otherwise hold the write ends open and delay end-of-file. The copies made by dup2 below do not
  // carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0)
    return fail("Unable to start the " + language + " runtime: " + std::strerror(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    // Saved first, since the calls to `close` may overwrite errno.
    const int code_of_failure = errno;
    ::close(out[0]);
    ::close(out[1]);
    return fail("Unable to start the " + language + " runtime: " + std::strerror(code_of_failure));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, which is why `killpg(pid, ...)`
  // below reaches the child and its descendants in that group.
  posix_spawnattr_setpgroup(&attributes, 0);
  std::string program = interpreter->program, flag = interpreter->flag, text = code;
  char* argv[] = {program.data(), flag.data(), text.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  ::close(err[1]);
  // This process has just closed its write ends; while it held them, the reads would never see
  // end-of-file.
  Stream streams[2] = {{out[0], {}}, {err[0], {}}};
  auto close_streams = [&] {
    for (auto& stream : streams) {
      if (stream.fd >= 0) ::close(stream.fd);
      stream.fd = -1;
    }
  };
  // `posix_spawnp` returns the error number itself, so errno is not consulted.
  if (spawned != 0) {
    close_streams();
    return fail("Unable to start the " + language + " runtime: " + std::strerror(spawned));
  }

  // The pipes are read while the program runs, so one that prints more than a pipe holds is not stopped.
  RunResult result;
  const auto deadline = Clock::now() + limits.time;
  int status = 0;
  for (;;) {
    // Checked before the deadline, so a program that has already ended is not reported as timed
    // out.
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) {
      const int cause = errno;
      ::killpg(pid, SIGKILL);
      close_streams();
      return fail(std::string("Unable to read the process status: ") + std::strerror(cause));
    }
    if (Clock::now() >= deadline) {
      ::killpg(pid, SIGKILL);
      result.timed_out = true;
      // Waits without a limit because SIGKILL cannot be ignored; this also reaps the child so that
      // no zombie stays behind.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    if (auto read = drain(streams, limits.output_cap, kStatusPeriod); !read.ok()) {
      ::killpg(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      close_streams();
      return fail("Unable to collect process output: " + read.message());
    }
  }
  // Whatever the program left running in its group goes with it.
  ::killpg(pid, SIGKILL);
  const auto drain_until = Clock::now() + kDrainLimit;
  // Ends when both pipes reach end-of-file, or at the limit if some process still holds a write
  // end.
  while ((streams[0].fd >= 0 || streams[1].fd >= 0) && Clock::now() < drain_until) {
    if (auto read = drain(streams, limits.output_cap, kStatusPeriod); !read.ok()) {
      close_streams();
      return fail("Unable to collect process output: " + read.message());
    }
  }
  close_streams();
  // A program may exit by itself between the deadline check and the kill; it still counts as timed
  // out and gets no exit code.
  if (WIFEXITED(status) && !result.timed_out) result.exit_code = WEXITSTATUS(status);
  result.stdout_text = std::move(streams[0].kept);
  result.stderr_text = std::move(streams[1].kept);
  return result;
}

void register_commands(commands::CommandTable& table) {
  table.add("run_code_confirmed", commands::Mode::Async, [](commands::CommandContext& c) -> Result<commands::Reply> {
    if (c.window() != "main") return fail("Running code is only available from the main window.");
    auto code = commands::arg<std::string>(c, "code");
    if (!code.ok()) return code.error();
    auto language = commands::arg<std::string>(c, "language");
    if (!language.ok()) return language.error();
    // No limits are passed, so the defaults of `Limits` apply.
    auto run =
        shell::on_blocking_pool([&]() { return run_code(*code, *language); }, "The code task could not be run: ");
    if (!run.ok()) return run.error();
    return commands::Reply(run->to_json());
  });
}

}  // namespace vondo::code_runner
