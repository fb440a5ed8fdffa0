// The command table: every named command a window can call, with the thread it runs on, and the
// argument helpers command bodies decode their calls with.
//
// This module sits below every feature: features include it to register their commands, and it knows
// none of them. Each feature's `register_commands` adds its commands with `add` during assembly (before
// the event loop starts), and each body keeps references to the state parts it uses, which must outlive
// the table; the table is then read-only, and `dispatch` may be called from the event-loop thread.
// A call for a known name runs its body:
//   Sync    on the event-loop thread, answered before `dispatch` returns (short work only), unless the
//           body hands its responder to work that answers later and returns `Deferred`;
//   Async   as a task on the asynchronous pool (blocking work goes to `shell::spawn_blocking`);
//   Inline  like Sync; commands answered by the dispatcher itself with a fixed value or one call.
// A body returns its JSON value, raw bytes, or an error text that rejects the caller's promise unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/application.hpp"
#include "shell/ipc.hpp"
#include "shell/result.hpp"

namespace vondo::commands {

enum class Mode { Sync, Async, Inline };

/**
 * What a body receives: the application handle and the call itself. The state a body works on is what
 * its registration captured; no body sees the whole managed state.
 */
struct CommandContext {
  shell::Application& app;
  shell::Call& call;
  /** The call's answer, for a body that hands it on and answers later (it then returns `Deferred`). */
  const shell::Responder* responder = nullptr;

  const std::string& name() const { return call.command; }
  const std::string& window() const { return call.window; }
};

/** The body has handed the call's responder on (`CommandContext::responder`), which answers it later. */
struct Deferred {};

/**
 * A body's answer: JSON, a record whose key order matters (ordered_json), raw bytes, JSON the body wrote
 * as text, or none yet (Deferred).
 */
using Reply = std::variant<nlohmann::json, shell::Bytes, nlohmann::ordered_json, shell::JsonText, Deferred>;
using Body = std::function<Result<Reply>(CommandContext&)>;

/** The answer of a body that gives nothing. */
inline Result<Reply> null_reply() { return Reply(nlohmann::json(nullptr)); }

class CommandTable {
 public:
  /**
   * Registers the command. A name registered already keeps its first body, and the name is listed in
   * `duplicates()`: the program refuses to start with any.
   */
  void add(std::string name, Mode mode, Body body);
  /** The names `add` was given more than once, each once. */
  std::vector<std::string> duplicates() const;
  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;
  std::optional<Mode> mode_of(std::string_view name) const;

  /** Runs the call; false when the name is not a command (the shell then answers "not found"). */
  bool dispatch(shell::Application& app, shell::Call& call, const shell::Responder& responder) const;

 private:
  struct Entry {
    Mode mode;
    Body body;
  };
  std::map<std::string, Entry, std::less<>> entries_;
  std::vector<std::string> duplicates_;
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

}  // namespace vondo::commands
