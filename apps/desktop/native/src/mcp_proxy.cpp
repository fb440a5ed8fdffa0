// The agent forwarder: standard input's JSON-RPC lines to the running application and its answers back,
// starting the application when it is unreachable.
#include "mcp_proxy.hpp"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "environment.hpp"
#include "paths.hpp"
#include "shell/bounded_json.hpp"

extern char** environ;

namespace vondo::mcp_proxy {
namespace {

// Bounds the length valid_agent_id accepts, in bytes; its alphabet is ASCII, so bytes and
// characters are the same count.
constexpr std::size_t kLongestAgentId = 32;
/** The state file is one small object. */
constexpr std::size_t kLongestStateFile = 64 * 1024;

// Accepts 1 to 32 characters from a-z and the hyphen: "my-agent" passes, while "Agent" fails on
// its capital and "agent2" on its digit.
bool valid_agent_id(std::string_view value) {
  if (value.empty() || value.size() > kLongestAgentId) return false;
  for (char c : value) {
    if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  }
  return true;
}

// Turns 16 random bytes into 32 hexadecimal digits. Nullopt means the random source failed, and
// run_mcp_proxy then ends without forwarding anything.
std::optional<std::string> session_id() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from `filled` until all 16 bytes are there.
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    // The high half of the byte comes first: 0xa7 gives "a", then "7".
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xf]);
  }
  return out;
}

void diagnose(std::FILE* err, const std::string& text) { std::fprintf(err, "vondo mcp: %s\n", text.c_str()); }

/** Only an explicit `serving` false keeps the forwarder from starting the application. */
bool serving_agents() {
  auto home = paths::vondo_home_dir();
  if (!home.ok()) return true;
  auto text = paths::read_text_file(*home / "mcp-state.json");
  if (!text) return true;
  auto parsed = shell::parse_bounded_json(*text, {.size = kLongestStateFile});
  if (!parsed.ok() || !parsed->is_object()) return true;
  const auto serving = parsed->find("serving");
  // A missing or non-boolean value counts as serving, so get<bool>() is reached only for a real
  // boolean and cannot throw.
  return serving == parsed->end() || !serving->is_boolean() || serving->get<bool>();
}

/** Starts the program with "--started-by-agent" in a process group of its own; the failure's text. */
std::optional<std::string> start_application() {
  std::error_code failure;
  // Resolves the link to the running executable, so the same program is started whatever name or
  // search path launched the forwarder.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (failure) return failure.message();
  // An empty APPIMAGE is no AppImage: the running executable is started then.
  environment::ProcessEnvironment env;
  // Inside an AppImage the running executable lies in a temporary mount, so the AppImage file
  // itself is started instead.
  const std::filesystem::path program =
      env.non_empty_text("APPIMAGE") ? std::filesystem::path(*env.get("APPIMAGE")) : self;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The forwarder's standard output carries the JSON-RPC answers. A child that inherited it could
  // write into that stream and hold the agent's pipes open after the forwarder ends.
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::string folder;
  // The child works in the program's own folder, so /opt/app/vondo runs in /opt/app. A program
  // path that is not absolute falls back to the home directory, and without one the forwarder's
  // directory is inherited.
  if (program.parent_path().is_absolute()) {
    folder = program.parent_path().string();
  } else if (const char* home = g_get_home_dir(); home != nullptr && *home != '\0') {
    folder = home;
  }
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  // Group 0 means a new group named after the child's own process id, so a signal sent to the
  // forwarder's group, such as Ctrl+C in a terminal, does not reach the application.
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  // run_mcp_proxy ignores SIGPIPE, and an ignored signal stays ignored across exec; the
  // application gets the default action back.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  const std::string path = program.string();
  std::string marker = "--started-by-agent";
  std::array<char*, 3> argv{const_cast<char*>(path.c_str()), marker.data(), nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself and need not set errno, so strerror is given the
  // return value.
  if (spawned != 0) return std::string(kCouldNotStart) + std::strerror(spawned);
  return std::nullopt;
}

/** The outcome of a message that found the application unreachable, after starting it. */
BridgeOutcome start_and_resend(const Limits& limits, const Json& args) {
  if (!serving_agents()) return BridgeError{BridgeError::Kind::Refused, kNotServing};
  if (auto failed = start_application()) return BridgeError{BridgeError::Kind::Refused, *failed};
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    // The limit is checked before each wait, not during a round. With the defaults, a round that
    // begins at 44.9 s still sleeps 300 ms and makes its whole status call, so the total can pass
    // 45 s.
    if (std::chrono::steady_clock::now() - started >= limits.start) {
      return BridgeError{BridgeError::Kind::Refused, kStartedTooSlow};
    }
    std::this_thread::sleep_for(limits.poll_every);
    // Any successful reply ends the wait, even one with null data. Both kinds of error keep
    // polling, since an application that is still starting may refuse at first.
    if (std::holds_alternative<Json>(bridge_call("status", nullptr, limits.status))) break;
  }
  auto outcome = bridge_call("mcp.message", args, limits.message);
  // A second Unreachable is not answered with another start, so one message starts the application
  // at most once.
  if (auto* error = std::get_if<BridgeError>(&outcome); error && error->kind == BridgeError::Kind::Unreachable) {
    return BridgeError{BridgeError::Kind::Refused, kGoneAgain};
  }
  return outcome;
}

/** One line of input, handled; false when writing to `out` failed and the forwarder must end. */
bool handle_line(const Forwarder& forwarder, std::string_view line, std::FILE* out, std::FILE* err) {
  const auto first = line.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return true;
  // The last position is inclusive, hence the + 1: for "  {}" followed by a tab, first is 2 and
  // last is 3, which gives the 2 characters "{}".
  const auto trimmed = line.substr(first, line.find_last_not_of(" \t\r\n\f\v") - first + 1);

  std::optional<std::string> failed_output;
  auto parsed = shell::parse_bounded_json(trimmed);
  if (!parsed.ok()) {
    // No id can be read from a text that does not parse, so the error carries a null id, as
    // JSON-RPC prescribes.
    failed_output = write_line(out, rpc_error(nullptr, -32700, "parse error"));
  } else if (parsed->is_array()) {
    failed_output = write_line(out, rpc_error(nullptr, -32600, "batched requests are not supported"));
  } else {
    // Must be copied out before `parsed` is moved into `args` below. Empty means the message has
    // no "id" at all; an explicit null id is held as a value and still gets an error answer.
    std::optional<Json> id;
    if (parsed->is_object()) {
      if (auto found = parsed->find("id"); found != parsed->end()) id = *found;
    }
    const Json args{{"agent", forwarder.agent}, {"message", std::move(*parsed)}, {"session", forwarder.session}};
    auto outcome = bridge_call("mcp.message", args, forwarder.limits.message);
    // Only Unreachable leads to a start and a resend. A Refused error may come after the
    // application has received the message, and sending it again could run it twice.
    if (auto* error = std::get_if<BridgeError>(&outcome); error && error->kind == BridgeError::Kind::Unreachable) {
      outcome = start_and_resend(forwarder.limits, args);
    }
    if (auto* data = std::get_if<Json>(&outcome)) {
      // Null data means there is nothing to answer, as for a notification, so no line is written.
      if (!data->is_null()) failed_output = write_line(out, *data);
    } else {
      const std::string& text = std::get<BridgeError>(outcome).text;
      diagnose(err, text);
      // A message without an id expects no response, so its failure goes to the diagnostics alone.
      if (id) failed_output = write_line(out, rpc_error(*id, -32000, text));
    }
  }
  if (failed_output) {
    diagnose(err, *failed_output);
    return false;
  }
  return true;
}

}  // namespace

Json rpc_error(const Json& id, int code, const std::string& message) {
  return Json{{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

std::optional<std::string> write_line(std::FILE* out, const Json& value) {
  // The dump escapes line feeds inside strings, so the one added here is the only one and ends the
  // message. Invalid UTF-8 is replaced, where the default handler would throw.
  const std::string line = value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  // Output to a pipe is normally buffered in full; without the flush the agent could wait for an
  // answer that is still in the buffer.
  if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0) {
    return std::strerror(errno);
  }
  return std::nullopt;
}

std::string agent_id(const std::vector<std::string>& args) {
  std::string agent = "other";
  // Stopping one short of the end keeps args[i + 1] in range when "--agent" comes last. An invalid
  // value leaves the earlier one: "--agent one --agent B2" gives "one".
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--agent") continue;
    // An argument that is not valid UTF-8 never passes: its bytes are outside a-z.
    if (valid_agent_id(args[i + 1])) agent = args[i + 1];
  }
  return agent;
}

void forward(const Forwarder& forwarder, std::FILE* in, std::FILE* out, std::FILE* err) {
  // The lock belongs to this thread and is recursive, so write_line can still use `out` while
  // other threads' output cannot get between the answers.
  flockfile(out);
  char* buffer = nullptr;
  std::size_t capacity = 0;
  for (;;) {
    errno = 0;
    const ssize_t got = ::getline(&buffer, &capacity, in);
    if (got < 0) {
      // getline returns -1 for both a read error and the end of input; only the stream's error
      // flag tells them apart.
      if (std::ferror(in)) {
        diagnose(err, std::string("standard input failed: ") + std::strerror(errno));
      } else {
        // End of input: the agent went away, so its server session can go too.
        bridge_call("mcp.close", Json{{"session", forwarder.session}}, forwarder.limits.close);
      }
      break;
    }
    // The view points into getline's buffer, which the next call may overwrite or move, so it is
    // valid for this round only.
    std::string_view line(buffer, static_cast<std::size_t>(got));
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (g_utf8_validate_len(line.data(), static_cast<gssize>(line.size()), nullptr) == FALSE) {
      diagnose(err, "standard input is not valid UTF-8");
      break;
    }
    if (!handle_line(forwarder, line, out, err)) break;
  }
  std::free(buffer);
  funlockfile(out);
}

bool run_mcp_proxy(int argc, char** argv) {
  // False leaves the process to the caller's other roles. Once the role is claimed the result is
  // true even if forwarding never began, so the caller does not go on to start something else.
  if (argc < 2 || std::strcmp(argv[1], "mcp") != 0) return false;
  // A closed standard output is an error to report and end on, not a signal that kills the process.
  ::signal(SIGPIPE, SIG_IGN);
  Forwarder forwarder;
  forwarder.agent = agent_id(std::vector<std::string>(argv + 2, argv + argc));
  auto session = session_id();
  if (!session) {
    diagnose(stderr, "the system's random source gave no session id");
    return true;
  }
  forwarder.session = *session;
  forward(forwarder, stdin, stdout, stderr);
  return true;
}

}  // namespace vondo::mcp_proxy
