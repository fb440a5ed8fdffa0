/*
 * Fills the command table with handlers of two kinds: ones that answer a constant, some after
 * checking their arguments, and two that ask polkit through a child process. For those two, the
 * handler hands the blocking function to the blocking pool and waits; that function finds the
 * polkit tool, builds its argument list, runs it and reads the exit status. The permission check
 * also describes this process to polkit by pid, start time and user id. A step that fails on the
 * way to pkcheck counts as a refusal.
 */
#include "platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "commands.hpp"
#include "paths.hpp"
#include "process_guard.hpp"
#include "shell/runtime.hpp"

namespace vondo::platform {
namespace {

using commands::CommandContext;
using commands::Mode;
using commands::Reply;
using json = nlohmann::json;

// pkaction is asked about the same id that pkcheck later authorises, so the availability answer
// and the real check cannot drift apart.
constexpr const char* kRevealAction = "com.vondo.desktop.reveal-sensitive";
constexpr const char* kPolicyMissing =
    "Revealing concealed clips needs Vondo's system permission file. Install Vondo's package, or turn off "
    "'System authentication required'.";

// stat follows symbolic links, so a link to a regular file passes; a directory or a missing path
// does not. Execute permission is not looked at: such a file fails later, in execv.
bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<Reply> fixed(json value) { return Reply(std::move(value)); }

/** The system's copy of a polkit tool, or, in a test build, the absolute path in `variable` first. */
std::optional<std::string> polkit_program(bool test_build, const char* variable, const char* name) {
  // Either is run directly with a fixed argument list, never through a shell; the program itself ignores
  // the variable, or anything that can set it could answer the check.
  const char* configured = test_build ? std::getenv(variable) : nullptr;
  // A relative path is ignored and the search goes on in the system directories below.
  if (configured && configured[0] == '/') {
    return is_regular_file(configured) ? std::optional<std::string>(configured) : std::nullopt;
  }
  // PATH is not consulted: only these two directories count, and the first match wins.
  for (const char* dir : {"/usr/bin/", "/bin/"}) {
    std::string path = std::string(dir) + name;
    if (is_regular_file(path)) return path;
  }
  return std::nullopt;
}

/** Runs `argv` (a null-terminated list, the program's path first) and waits: true when it exits with 0.
 *  With `quiet` its output goes to /dev/null; otherwise it shares this process's standard streams. */
bool run_succeeds(const char* const* argv, bool quiet) {
  // The child only redirects its output and calls execv. If execv returns, _exit ends the child at
  // once with 127, without running this process's exit handlers or flushing its copied stdio
  // buffers.
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (quiet) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
    }
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR waits again; giving up
  // there would leave a zombie and lose the answer.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A child killed by a signal has no exit code and counts as failed, as does the 127 of a program
  // that could not be started.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/** Runs `work` on the blocking pool and waits for its answer; a task that throws answers `otherwise`. */
template <typename T, typename Work>
T on_blocking(Work work, T otherwise) {
  // A promise cannot be copied; sharing it keeps the task copyable and the promise alive until the
  // task has set the value.
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  shell::spawn_blocking([done, work, otherwise] {
    // Starting from the fallback means a throw leaves it in place, and set_value is still reached,
    // so the caller gets an answer.
    T value = otherwise;
    try {
      value = work();
    } catch (...) {
    }
    done->set_value(value);
  });
  return answer.get();
}

}  // namespace

// For example pid 42, start time 98765 and user 1000 give "42,98765,1000". The start time tells
// this process from a later one that reuses its pid.
std::optional<std::string> polkit_subject(const std::string& proc_root, pid_t pid) {
  const std::string base = proc_root + "/" + std::to_string(pid);
  auto stat = paths::read_text_file(base + "/stat");
  if (!stat) return std::nullopt;
  // The second field is the command name in parentheses and may itself hold spaces or ")", as in
  // "42 (a) b) S 1". Only the last ")" surely ends it.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  std::string start_time;
  // Counting starts after the name, so i = 1 is field 3 (the state) and i = 20 is field 22, the
  // start time. A shorter line leaves start_time empty and gives no subject.
  for (int i = 1; i <= 20 && fields >> field; ++i) {
    if (i == 20) start_time = field;
  }
  if (start_time.empty()) return std::nullopt;
  auto status = paths::read_text_file(base + "/status");
  if (!status) return std::nullopt;
  std::istringstream lines(*status);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream ids(line.substr(4));
    std::string uid;
    // The line lists the real, effective, saved and file system user ids in that order; the first,
    // the real one, is taken.
    if (!(ids >> uid)) return std::nullopt;
    return std::to_string(pid) + "," + start_time + "," + uid;
  }
  return std::nullopt;
}

std::optional<std::string> pkcheck_program(bool test_build) {
  // Tests point the check at a script that exits 0 or 1.
  return polkit_program(test_build, "VONDO_PKCHECK", "pkcheck");
}

std::optional<std::string> pkaction_program(bool test_build) {
  return polkit_program(test_build, "VONDO_PKACTION", "pkaction");
}

bool authenticate_sensitive_blocking() {
  auto subject = polkit_subject("/proc", ::getpid());
  if (!subject) return false;
  auto program = pkcheck_program(process_guard::is_test_build());
  if (!program) return false;
  // The array borrows the text of program and subject, which must outlive the run. User
  // interaction lets polkit ask for a password, so the wait can last as long as the user takes.
  const char* argv[] = {program->c_str(),           "--action-id", kRevealAction, "--process", subject->c_str(),
                        "--allow-user-interaction", nullptr};
  return run_succeeds(argv, false);
}

std::optional<std::string> reveal_unavailable_blocking() {
  auto program = pkaction_program(process_guard::is_test_build());
  if (program) {
    const char* argv[] = {program->c_str(), "--action-id", kRevealAction, nullptr};
    if (run_succeeds(argv, true)) return std::nullopt;
  }
  return std::string(kPolicyMissing);
}

void register_commands(commands::CommandTable& table) {
  // The value is captured by copy because the handler outlives this call; each invocation answers
  // a fresh copy.
  auto always = [](const json& value) { return [value](CommandContext&) -> Result<Reply> { return fixed(value); }; };
  table.add("accessibility_status", Mode::Sync, always(true));
  table.add("request_accessibility", Mode::Sync, always(true));
  table.add("open_accessibility_settings", Mode::Inline, always(nullptr));
  table.add("open_network_settings", Mode::Sync, always(false));
  table.add("map_snapshots_available", Mode::Sync, always(false));
  table.add("notch_metrics", Mode::Sync, always(json{{"width", 0.0}, {"height", 0.0}}));
  table.add("list_mac_intent_requests", Mode::Sync, always(json::array()));
  table.add("apple_intelligence_status", Mode::Inline, always("unsupported"));
  table.add("purge_webview_memory", Mode::Sync, always(nullptr));
  table.add("windows_shell_capabilities", Mode::Sync,
            always(json{{"captionHitTesting", false},
                        {"packageIdentity", false},
                        {"snapLayouts", false},
                        {"systemBackdrop", false}}));
  // The arguments are checked although nothing uses them: a missing or mistyped one gets its
  // error, a well-formed call gets false.
  table.add("publish_handoff", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    if (auto id = commands::arg<std::string>(c, "id"); !id.ok()) return id.error();
    if (auto kind = commands::arg<std::string>(c, "kind"); !kind.ok()) return kind.error();
    return fixed(false);
  });
  table.add("set_windows_caption_regions", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    if (auto regions = commands::arg<json>(c, "regions"); !regions.ok()) return regions.error();
    return fixed(false);
  });
  table.add("update_spotlight", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    if (auto enabled = commands::arg<bool>(c, "enabled"); !enabled.ok()) return enabled.error();
    if (auto clips = commands::arg<json>(c, "clips"); !clips.ok()) return clips.error();
    return fixed(false);
  });
  table.add("sensitive_auth_unavailable", Mode::Async, [](CommandContext&) -> Result<Reply> {
    // If the task throws, the answer is null, as when a reveal can be asked. That grants nothing,
    // since authenticate_sensitive runs its own check and falls back to false.
    auto reason = on_blocking<std::optional<std::string>>(reveal_unavailable_blocking, std::nullopt);
    return Reply(reason ? json(*reason) : json(nullptr));
  });
  table.add("other_vondo_installed", Mode::Async, always(nullptr));
  table.add("lan_firewall_blocked", Mode::Async, always(json::array()));
  table.add("authenticate_sensitive", Mode::Async, [](CommandContext&) -> Result<Reply> {
    return Reply(json(on_blocking<bool>(authenticate_sensitive_blocking, false)));
  });
}

}  // namespace vondo::platform
