// The command transport between a page and the back end.
//
// A page calls `window.__VONDO_SHELL__.invoke(name, args, {headers})` (a script message for JSON
// arguments, a request over the "ipc" scheme otherwise); the call arrives here as a `Call`
// (JSON arguments or a raw body, request headers, and the label of the calling window, which the shell
// knows from the web view the request came from and never takes from the page). The dispatcher answers
// through the `Responder` exactly once, from any thread: JSON, raw bytes, or an error text that rejects
// the page's promise.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace vondo::shell {

using Bytes = std::vector<std::uint8_t>;

/** A JSON answer its body wrote as text already, so the thread that delivers it has nothing to write. */
struct JsonText {
  std::string text;
};

struct Call {
  std::string command;
  std::string window;  // label of the calling window
  std::variant<nlohmann::json, Bytes> payload;
  std::map<std::string, std::string> headers;  // names lower-cased

  bool has_binary_body() const { return std::holds_alternative<Bytes>(payload); }
  const nlohmann::json& args() const;  // an empty object for a binary call
  Bytes& body() { return std::get<Bytes>(payload); }
  const std::string* header(const std::string& name) const;
};

/**
 * One-shot answer to a call. Copies share the same answer; the first reply wins and later ones are
 * ignored. When the last copy goes away unanswered the call is rejected with "command produced no
 * reply", so a page never waits forever. Any thread.
 */
class Responder {
 public:
  /** JSON (sorted keys), JSON in declared key order, raw bytes, an error text, or JSON written as text. */
  using Answer = std::variant<nlohmann::json, Bytes, std::string, nlohmann::ordered_json, JsonText>;
  using Sink = std::function<void(Answer)>;
  explicit Responder(Sink sink);

  void reply(nlohmann::json value) const;
  /** A record whose keys must reach the page in the order they were written. */
  void reply_ordered(nlohmann::ordered_json value) const;
  void reply_bytes(Bytes bytes) const;
  /** JSON written as text by the caller (valid JSON, as json_text writes it). */
  void reply_text(JsonText text) const;
  void reject(std::string message) const;
  bool settled() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

/** A page's byte channel, passed to a command as a named argument ("__CHANNEL__:<id>" on the wire). */
struct Channel {
  std::string window;
  std::uint32_t id = 0;
};

/** Gives the call to its handler; false when no handler knows the name. */
using Dispatcher = std::function<bool(Call&, const Responder&)>;

}  // namespace vondo::shell
