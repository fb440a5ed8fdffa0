// Frames between the front end and the peers: queueing to the peers' writers, delivering to the
// subscribed channels, and the transport's diagnostics.
#include "diagnostics.hpp"
#include "sync.hpp"

namespace vondo::sync {

// Frames the payload once and queues the same bytes on each connection held for this device. The
// result counts queues that accepted the frame, not bytes sent, because the writer threads send
// later. It is 0 when framing fails or the device has no connection.
std::size_t send_frame(P2pState& state, const std::string& device_id, const Bytes& payload) {
  const auto frame = lan_frame::frame(payload.data(), payload.size());
  if (!frame) return 0;
  std::size_t queued = 0;
  // Declared outside the locked block, so refused peers are destroyed only after the peers lock is
  // released.
  std::vector<Peer> dropped;
  {
    auto peers = state.peers.lock_or_recover();
    for (auto it = peers->begin(); it != peers->end();) {
      if (it->device_id != device_id) {
        ++it;
      } else if (it->outgoing->push(*frame)) {
        ++queued;
        ++it;
      } else {
        // Moved out before the erase, which would otherwise destroy the Peer while the lock is
        // held.
        dropped.push_back(std::move(*it));
        it = peers->erase(it);
      }
    }
  }
  return queued;
}

std::size_t broadcast_frame(P2pState& state, const Bytes& payload) {
  const auto frame = lan_frame::frame(payload.data(), payload.size());
  if (!frame) return 0;
  std::size_t kept = 0;
  std::vector<Peer> dropped;
  {
    auto peers = state.peers.lock_or_recover();
    for (auto it = peers->begin(); it != peers->end();) {
      if (it->outgoing->push(*frame)) {
        ++kept;
        ++it;
      } else {
        dropped.push_back(std::move(*it));
        it = peers->erase(it);
      }
    }
  }
  return kept;
}

// Channels are called with the subscribers lock held. One that returns false is unsubscribed on
// the spot; with no send_channel hook the list stays untouched.
void deliver_frame(P2pState& state, const Bytes& payload) {
  const Host host = state.host();
  if (!host.send_channel) return;
  auto subscribers = state.subscribers.lock_or_recover();
  for (auto it = subscribers->begin(); it != subscribers->end();) {
    if (host.send_channel(it->second, payload))
      ++it;
    else
      it = subscribers->erase(it);
  }
}

void emit_p2p_diagnostic(P2pState& state, const std::string& code, const nlohmann::json& details) {
  if (auto host = state.host(); host.emit)
    host.emit("p2p://diagnostic", diagnostics::p2p_diagnostic_payload(code, details));
}

}  // namespace vondo::sync
