// The agents' host side: messages handed to the main window and its answers handed back.
#include "mcp_host.hpp"

#include <algorithm>

#include "commands.hpp"
#include "paths.hpp"

namespace vondo::mcp_host {
namespace {

using Clock = std::chrono::steady_clock;
using commands::CommandContext;
using commands::Mode;
using commands::Reply;

// The window label that the commands compare against before they touch the state.
const char* const kMainWindow = "main";

Json ok_reply(Json data) { return Json{{"data", std::move(data)}, {"ok", true}}; }
Json error_reply(const std::string& text) { return Json{{"error", text}, {"ok", false}}; }

/** The member of the request's args, null when args or the member is absent. */
Json member(const std::optional<Json>& args, const char* key) {
  if (!args || !args->is_object()) return nullptr;
  const auto found = args->find(key);
  return found == args->end() ? Json(nullptr) : *found;
}

}  // namespace

// The flag changes under the mutex so that a waiter between its check and its sleep cannot miss
// the wake-up.
void McpHostState::set_ready() {
  {
    std::lock_guard<std::mutex> lock(ready_mutex_);
    ready_ = true;
  }
  ready_changed_.notify_all();
}

bool McpHostState::wait_ready(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(ready_mutex_);
  ready_changed_.wait_until(lock, deadline, [this] { return ready_ || closing_; });
  // Closing wins over ready, so a message arriving during quit is refused even though the window
  // had reported itself ready.
  return ready_ && !closing_;
}

// The entry is in the table before the caller sends the event, so even an immediate answer finds
// it. The caller ends the request with close_request.
std::pair<std::uint64_t, std::future<Json>> McpHostState::open_request() {
  const std::uint64_t id = next_request_.fetch_add(1);
  std::promise<Json> promise;
  auto future = promise.get_future();
  std::lock_guard<std::mutex> lock(pending_mutex_);
  // Once closing, the promise goes at once: the wait ends without a value.
  if (!closing_) pending_.insert_or_assign(id, std::move(promise));
  return {id, std::move(future)};
}

// The promise is moved out and its entry erased under one lock, so just one caller can fulfil it
// and a second answer for the same id gets false.
bool McpHostState::answer(std::uint64_t id, Json reply) {
  std::promise<Json> promise;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    auto found = pending_.find(id);
    if (found == pending_.end()) return false;
    promise = std::move(found->second);
    pending_.erase(found);
  }
  // Done after the lock is released, because the woken thread goes on to take the same mutex in
  // close_request.
  promise.set_value(std::move(reply));
  return true;
}

void McpHostState::close_request(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(pending_mutex_);
  pending_.erase(id);
}

// closing_ is set before the table is emptied. A concurrent open_request has therefore either
// stored its promise, which the swap removes, or it sees the flag and stores none.
void McpHostState::close() {
  {
    std::lock_guard<std::mutex> lock(ready_mutex_);
    closing_ = true;
  }
  ready_changed_.notify_all();
  // Declared before the lock, so it is destroyed after the unlock. Destroying the promises wakes
  // their waiters with a broken-promise error.
  std::map<std::uint64_t, std::promise<Json>> dropped;
  std::lock_guard<std::mutex> lock(pending_mutex_);
  dropped.swap(pending_);
}

Json handle_mcp_message(const Host& host, const std::optional<Json>& args) {
  if (!args) return error_reply(kMessageMissing);
  const auto started = Clock::now();
  // One end time bounds both waits. With the default limits, a window that is ready after 20 s
  // leaves 105 s for the answer, since 125 s comes before 20 + 120 s.
  const auto all_done = started + host.waits.total;
  if (!host.state->wait_ready(std::min(started + host.waits.ready, all_done))) return error_reply(kStillStarting);

  auto [id, answer] = host.state->open_request();
  // The window has to send requestId back with mcp_host_reply, as this is how its answer finds the
  // waiting thread.
  const Json payload{{"agent", member(args, "agent")},
                     {"message", member(args, "message")},
                     {"requestId", id},
                     {"session", member(args, "session")}};
  std::optional<std::string> failure;
  std::optional<Json> data;
  if (!host.to_main || !host.to_main("mcp://message", payload)) {
    failure = kWindowUnavailable;
  } else if (answer.wait_until(std::min(Clock::now() + host.waits.reply, all_done)) != std::future_status::ready) {
    failure = kTooSlow;
  } else {
    try {
      data = answer.get();
    } catch (const std::future_error&) {
      failure = kTooSlow;  // the request was dropped without an answer
    }
  }
  // Needed after a timeout or a failed send, where the entry is still in the table; a late answer
  // then finds nothing. After an answer it has no effect.
  host.state->close_request(id);
  return failure ? error_reply(*failure) : ok_reply(std::move(*data));
}

Json handle_mcp_close(const Host& host, const std::optional<Json>& args) {
  if (host.to_main) host.to_main("mcp://close", Json{{"session", member(args, "session")}});
  return ok_reply(nullptr);
}

// The folder is created before the file is written. Both helpers return something that tests true
// on failure, the reverse of the Status returned here.
Status record_serving(bool serving) {
  auto home = paths::vondo_home_dir();
  if (!home.ok()) return home.error();
  if (auto failed = paths::create_private_dir(*home)) return fail(failed.message());
  if (auto failed = paths::write_private_file(*home / "mcp-state.json", Json{{"serving", serving}}.dump())) {
    return fail(failed.message());
  }
  return ok_status();
}

// The handlers keep a reference to `state`, so it must outlive the table.
void register_commands(commands::CommandTable& table, McpHostState& state) {
  // Another window can neither release waiting messages nor answer them: its calls do nothing.
  table.add("mcp_host_ready", Mode::Sync, [&state](CommandContext& c) -> Result<Reply> {
    if (c.window() == kMainWindow) state.set_ready();
    return commands::null_reply();
  });
  table.add("mcp_host_reply", Mode::Sync, [&state](CommandContext& c) -> Result<Reply> {
    auto id = commands::arg<std::uint64_t>(c, "requestId");
    if (!id.ok()) return id.error();
    // A missing reply is not an error: the waiting message then gets null as its data.
    auto reply = commands::optional_arg<Json>(c, "reply");
    if (!reply.ok()) return reply.error();
    // The result is ignored, so a reply to a request that has already timed out still succeeds for
    // the window.
    if (c.window() == kMainWindow) state.answer(*id, reply->value_or(nullptr));
    return commands::null_reply();
  });
  table.add("mcp_record_serving", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    auto serving = commands::arg<bool>(c, "serving");
    if (!serving.ok()) return serving.error();
    if (auto recorded = record_serving(*serving); !recorded.ok()) return recorded.error();
    return commands::null_reply();
  });
}

}  // namespace vondo::mcp_host
