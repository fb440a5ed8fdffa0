// The table of named commands and the dispatch of a call to its body on the right thread.
#include <algorithm>

#include "commands.hpp"
#include "shell/panic.hpp"
#include "shell/runtime.hpp"

namespace vondo::commands {
namespace {

using json = nlohmann::json;

// Turns a body's result into one action on the responder: an error rejects, and each kind of reply
// goes out through its own method. The values are moved out, so the result is spent afterwards.
void answer(const shell::Responder& responder, Result<Reply> result) {
  if (!result.ok()) {
    responder.reject(result.message());
  } else if (auto* value = std::get_if<json>(&result.value())) {
    responder.reply(std::move(*value));
  } else if (auto* ordered = std::get_if<nlohmann::ordered_json>(&result.value())) {
    responder.reply_ordered(std::move(*ordered));
  } else if (auto* text = std::get_if<shell::JsonText>(&result.value())) {
    responder.reply_text(std::move(*text));
  } else if (std::holds_alternative<Deferred>(result.value())) {
    // The body handed the responder on; whoever holds it answers.
  } else {
    // Bytes are the one alternative left here; std::get would throw for a new kind of reply that
    // has no branch above.
    responder.reply_bytes(std::move(std::get<shell::Bytes>(result.value())));
  }
}

// Answering happens inside the contained call, so a body that does not return normally still gets
// the caller a rejection.
void run_body(const Body& body, CommandContext& context, const shell::Responder& responder) {
  bool returned = shell::contain_panic(context.name(), [&] { answer(responder, body(context)); });
  if (!returned) responder.reject(context.name() + " failed unexpectedly");
}

}  // namespace

// Both ends are included. dispatch() applies this before its lookup, so an entry with a name
// outside 8 to 30 characters would never run.
bool is_command_name_length(std::string_view name) { return name.size() >= 8 && name.size() <= 30; }

// The first registration of a name wins. Later ones are dropped, and the name is noted once,
// however often it repeats.
void CommandTable::add(std::string name, Mode mode, Body body) {
  if (entries_.contains(name)) {
    if (std::find(duplicates_.begin(), duplicates_.end(), name) == duplicates_.end()) duplicates_.push_back(name);
    return;
  }
  entries_.emplace(std::move(name), Entry{mode, std::move(body)});
}

std::vector<std::string> CommandTable::duplicates() const { return duplicates_; }

bool CommandTable::contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

std::optional<Mode> CommandTable::mode_of(std::string_view name) const {
  auto found = entries_.find(name);
  if (found == entries_.end()) return std::nullopt;
  return found->second.mode;
}

// False means that no command took the call; it has not been moved from by then, so the caller can
// still use it.
bool CommandTable::dispatch(shell::Application& app, shell::Call& call, const shell::Responder& responder) const {
  if (!is_command_name_length(call.command)) return false;
  auto found = entries_.find(call.command);
  if (found == entries_.end()) return false;
  const Entry& entry = found->second;
  // Runs on the calling thread before dispatch() returns, so borrowing the call and the entry is
  // enough.
  if (entry.mode != Mode::Async) {
    CommandContext context{app, call, &responder};
    run_body(entry.body, context, responder);
    return true;
  }
  // The task may outlive this function, so it takes over the call and copies the body and the
  // responder. The application is captured by reference and must outlive the task.
  auto owned = std::make_shared<shell::Call>(std::move(call));
  Body body = entry.body;
  shell::spawn([&app, owned, body, responder] {
    CommandContext context{app, *owned, &responder};
    run_body(body, context, responder);
  });
  return true;
}

}  // namespace vondo::commands
