// The transport's commands: the three lifecycle commands on the blocking pool, one at a time; the frame
// commands, the verdict and the relay address on the event-loop thread, which only queue, register or read.
#include "commands.hpp"

#include "manifest/relay.hpp"
#include "shell/runtime.hpp"
#include "sync.hpp"

namespace vondo::sync {
namespace {

/** Runs a lifecycle operation on the blocking pool under the state's command lock. */
template <typename Work>
auto on_p2p_pool(P2pState& state, Work work) {
  // The callers' lambdas capture their locals by reference, so this call must not return before
  // `work` has run.
  return shell::on_blocking_pool([&state, work = std::move(work)]() {
    // Locked inside the pool job, so the wait for another start, stop or tag change happens on a
    // pool thread and the three never interleave.
    std::lock_guard<std::mutex> lock(state.commands_lock);
    return work();
  });
}

}  // namespace

// Each handler that needs the state keeps a reference to it, so `state` must outlive the table.
// Arguments are read first, and a bad one returns its error before anything changes.
void register_commands(commands::CommandTable& table, P2pState& state) {
  using commands::CommandContext;
  using commands::Mode;
  using commands::Reply;
  // A factory set beforehand is kept; otherwise VONDO_MDNS is read once here and not at each
  // start.
  if (!state.responder_factory) state.responder_factory = responder_from_environment();

  table.add("start_p2p_sync", Mode::Async, [&state](CommandContext& c) -> Result<Reply> {
    auto device_id = commands::arg<std::string>(c, "deviceId");
    if (!device_id) return device_id.error();
    auto tag = commands::arg<std::string>(c, "discoveryTag");
    if (!tag) return tag.error();
    state.set_host(app_host(c.app));
    auto port = on_p2p_pool(state, [&] { return start_p2p_sync_blocking(state, *device_id, *tag); });
    if (!port) return port.error();
    return Reply(nlohmann::json(*port));
  });
  table.add("stop_p2p_sync", Mode::Async, [&state](CommandContext&) -> Result<Reply> {
    // The wrapper answers ok once the stop returns, so an error in `stopped` does not come from
    // the stop itself.
    auto stopped = on_p2p_pool(state, [&]() -> Status {
      stop_p2p_sync_blocking(state);
      return ok_status();
    });
    if (!stopped) return stopped.error();
    return commands::null_reply();
  });
  table.add("set_p2p_discovery_tag", Mode::Async, [&state](CommandContext& c) -> Result<Reply> {
    auto tag = commands::arg<std::string>(c, "discoveryTag");
    if (!tag) return tag.error();
    state.set_host(app_host(c.app));
    auto restarted = on_p2p_pool(state, [&] { return restart_p2p_discovery(state, *tag); });
    if (!restarted) return restarted.error();
    return commands::null_reply();
  });
  // Subscriptions are keyed by window: subscribing again replaces that window's channel and does
  // not add a second.
  table.add("subscribe_p2p_frames", Mode::Sync, [&state](CommandContext& c) -> Result<Reply> {
    auto channel = commands::arg<shell::Channel>(c, "channel");
    if (!channel) return channel.error();
    state.set_host(app_host(c.app));
    (*state.subscribers.lock_or_recover())[c.window()] = *channel;
    return commands::null_reply();
  });
  table.add("send_p2p_frame", Mode::Sync, [&state](CommandContext& c) -> Result<Reply> {
    auto body = commands::binary_body(c);
    if (!body) return body.error();
    // The body is the raw frame, so the receiver's id travels in a header. A missing and an empty
    // header give the same error.
    auto peer = commands::required_header(c, "vondo-peer-id");
    if (!peer || peer->empty()) return fail("send_p2p_frame needs a vondo-peer-id header");
    return Reply(nlohmann::json(send_frame(state, *peer, **body)));
  });
  table.add("broadcast_p2p_frame", Mode::Sync, [&state](CommandContext& c) -> Result<Reply> {
    auto body = commands::binary_body(c);
    if (!body) return body.error();
    return Reply(nlohmann::json(broadcast_frame(state, **body)));
  });
  // The relay address the main page starts from (a test run's loopback double, else the default).
  table.add("relay_address", Mode::Sync,
            [](CommandContext&) -> Result<Reply> { return Reply(nlohmann::json(manifest::relay_address())); });
  table.add("set_p2p_peer_verified", Mode::Sync, [&state](CommandContext& c) -> Result<Reply> {
    auto device_id = commands::arg<std::string>(c, "deviceId");
    if (!device_id) return device_id.error();
    // A missing verdict is an error and is not read as false, so a malformed call cannot change a
    // peer's standing.
    auto verified = commands::arg<bool>(c, "verified");
    if (!verified) return verified.error();
    set_peer_verified(state, *device_id, *verified);
    return commands::null_reply();
  });
}

}  // namespace vondo::sync
