// Runs commands of a CommandTable without windows: an application that is never started, a fresh
// managed state whose parts the tests hand to the registrations they test, and a responder that records
// the one answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <variant>

#include "commands.hpp"
#include "shell/application.hpp"
#include "state.hpp"

namespace vondo::testing {

struct Answer {
  shell::Responder::Answer value;
  bool is_error() const { return std::holds_alternative<std::string>(value); }
  const std::string& error() const { return std::get<std::string>(value); }
  /** The JSON answer; a record in declared key order comes back with sorted keys here (see `text`). */
  nlohmann::json json() const {
    if (const auto* ordered = std::get_if<nlohmann::ordered_json>(&value))
      return nlohmann::json::parse(ordered->dump());
    if (const auto* written = std::get_if<shell::JsonText>(&value)) return nlohmann::json::parse(written->text);
    return std::get<nlohmann::json>(value);
  }
  /** The JSON answer as the page receives it, keys in the order they were written. */
  std::string text() const {
    if (const auto* ordered = std::get_if<nlohmann::ordered_json>(&value)) return ordered->dump();
    if (const auto* written = std::get_if<shell::JsonText>(&value)) return written->text;
    return std::get<nlohmann::json>(value).dump();
  }
  const shell::Bytes& bytes() const { return std::get<shell::Bytes>(value); }
};

class CommandHarness {
 public:
  CommandHarness() : app(shell::ApplicationContext{}, shell::Application::Handlers{}) {}

  /** Dispatches and waits (bounded) for the answer; nullopt when the table does not know the name. */
  std::optional<Answer> call(const std::string& command, nlohmann::json args, std::string window = "main") {
    shell::Call call;
    call.command = command;
    call.window = std::move(window);
    call.payload = std::move(args);
    return run(std::move(call));
  }

  std::optional<Answer> call_bytes(const std::string& command, shell::Bytes body,
                                   std::map<std::string, std::string> headers = {}, std::string window = "main") {
    shell::Call call;
    call.command = command;
    call.window = std::move(window);
    call.payload = std::move(body);
    call.headers = std::move(headers);
    return run(std::move(call));
  }

  shell::Application app;
  AppState state;
  commands::CommandTable table;

 private:
  std::optional<Answer> run(shell::Call call) {
    struct Slot {
      std::mutex mutex;
      std::condition_variable ready;
      std::optional<Answer> answer;
    };
    auto slot = std::make_shared<Slot>();
    shell::Responder responder([slot](shell::Responder::Answer value) {
      std::lock_guard<std::mutex> lock(slot->mutex);
      slot->answer = Answer{std::move(value)};
      slot->ready.notify_all();
    });
    if (!table.dispatch(app, call, responder)) return std::nullopt;
    std::unique_lock<std::mutex> lock(slot->mutex);
    if (!slot->ready.wait_for(lock, std::chrono::seconds(30), [&] { return slot->answer.has_value(); })) {
      return Answer{std::string("test harness: no answer within 30 s")};
    }
    return slot->answer;
  }
};

}  // namespace vondo::testing
