// The command table: every named command a window can call, with the thread it runs on.
//
// Each subsystem registers its commands with `add` during assembly (before the event loop starts); the
// table is then read-only. A call for a known name runs its body:
//   Sync    on the event-loop thread, answered before `dispatch` returns (short work only);
//   Async   as a task on the asynchronous pool (blocking work goes to `shell::spawn_blocking`);
//   Inline  like Sync; commands answered by the dispatcher itself with a fixed value or one call.
// A body returns its JSON value, raw bytes, or an error text that rejects the caller's promise unchanged.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/application.hpp"
#include "shell/ipc.hpp"
#include "shell/result.hpp"
#include "state.hpp"

namespace vondo::lib {

enum class Mode { Sync, Async, Inline };

/** What a body receives: the application handle, the managed state and the call itself. */
struct CommandContext {
  shell::Application& app;
  AppState& state;
  shell::Call& call;

  const std::string& name() const { return call.command; }
  const std::string& window() const { return call.window; }
};

/** A body's answer: JSON, a record whose key order matters (ordered_json), or raw bytes. */
using Reply = std::variant<nlohmann::json, shell::Bytes, nlohmann::ordered_json>;
using Body = std::function<Result<Reply>(CommandContext&)>;

/** The answer of a body that gives nothing. */
inline Result<Reply> null_reply() { return Reply(nlohmann::json(nullptr)); }

class CommandTable {
 public:
  void add(std::string name, Mode mode, Body body);
  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;
  std::optional<Mode> mode_of(std::string_view name) const;

  /** Runs the call; false when the name is not a command (the shell then answers "not found"). */
  bool dispatch(shell::Application& app, AppState& state, shell::Call& call, const shell::Responder& responder) const;

 private:
  struct Entry {
    Mode mode;
    Body body;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

/** Command names are 8 to 30 bytes; anything else is never a command. */
bool is_command_name_length(std::string_view name);

// Argument decoding. Failures read "invalid args `key` for command `name`: …".
template <typename T>
Result<T> arg(const CommandContext& context, std::string_view key);
template <typename T>
Result<std::optional<T>> optional_arg(const CommandContext& context, std::string_view key);

/** "invalid args `key` for command `name`: failure", for bodies that decode records of their own. */
Error invalid_arg(const CommandContext& context, std::string_view key, const std::string& failure);

/** The raw body of a binary command, or "<name> takes a binary body". */
Result<shell::Bytes*> binary_body(CommandContext& context, std::string_view failure_suffix = " takes a binary body");

/** A header holding only tabs and visible ASCII, or "<name> needs a <header> header". */
Result<std::string> required_header(const CommandContext& context, const std::string& header);

/** A header when present and well-formed; nullopt otherwise. */
std::optional<std::string> optional_header(const CommandContext& context, const std::string& header);

/** The application shell's own commands (windows, navigation, presentation, logs, activations). */
void register_shell_commands(CommandTable& table);

/** Fixed replies for features of other platforms, and the reveal check. */
void register_platform_commands(CommandTable& table);

/** "pid,start-time,uid" of a process for polkit, read from <proc_root>/<pid>/stat and status. */
std::optional<std::string> polkit_subject(const std::string& proc_root, pid_t pid);

/**
 * The reveal check's program: the system's pkcheck, or nothing when it is missing. In a test build an
 * absolute path in VONDO_PKCHECK comes first (a missing file there means no program); elsewhere the
 * variable is ignored.
 */
std::optional<std::string> pkcheck_program(bool test_build);

/** Asks polkit whether this process may reveal a concealed clip; blocks until pkcheck ends. */
bool authenticate_sensitive_blocking();

}  // namespace vondo::lib
