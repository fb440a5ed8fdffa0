// Starting, retagging and stopping the transport, and the accept loop of the listener it binds once.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sync.hpp"

namespace vondo::sync {
namespace {

/** Takes the running discovery out and shuts it down (at most 2 seconds). */
void stop_discovery(P2pState& state) {
  // The lock is held through the shutdown, so a thread that wants state.mdns waits until the old
  // discovery has ended.
  auto mdns = state.mdns.lock_or_recover();
  if (*mdns) (*mdns)->shutdown();
  mdns->reset();
}

// Each map is locked and released in its own statement; no two of these locks are held together,
// and the three are not cleared as one step.
void clear_discovery_maps(P2pState& state) {
  state.connecting.lock_or_recover()->clear();
  state.discovered.lock_or_recover()->clear();
  state.first_seen.lock_or_recover()->clear();
}

// Ends only on closing(), not on stopping: after a stop the listener keeps accepting and
// accept_inbound turns the connections away. That lets a later start use the same port again.
void accept_loop(P2pState& state, int listener) {
  while (!state.closing()) {
    sockaddr_storage remote{};
    socklen_t size = sizeof remote;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&remote), &size, SOCK_CLOEXEC);
    if (fd < 0) {
      // Checked again because closing may have begun while accept was blocked; its error must then
      // end the loop instead of being retried.
      if (state.closing()) break;
      // Out of descriptors: give the handshakes in progress a moment to end before the next accept.
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // A connection whose handshake thread cannot start is closed; the listener goes on.
    if (!state.spawn("vondo-p2p-shake", [&state, fd, remote] { accept_inbound(state, fd, remote); })) ::close(fd);
  }
}

}  // namespace

// The first successful call binds the listener and starts its thread. Later calls return the same
// port and restart discovery only if the tag changed or no discovery is running.
Result<std::uint16_t> start_p2p_sync_blocking(P2pState& state, const std::string& device_id,
                                              const std::string& discovery_tag) {
  if (state.closing()) return fail("p2p sync has ended");
  const bool running = state.running.load();
  // Cleared before the running branch, so that a start after a stop lets accept_inbound take
  // connections again even when nothing else has to be restarted.
  state.stopping = false;
  if (running) {
    const auto tag = *state.discovery_tag.lock_or_recover();
    // A stop leaves the tag and port in place but empties state.mdns. Starting again with the same
    // tag is therefore noticed only through this check.
    const bool has_daemon = *state.mdns.lock_or_recover() != nullptr;
    const auto port = *state.listener_port.lock_or_recover();
    if (!port) return fail("p2p listener has no port");
    if (!tag || *tag != discovery_tag || !has_daemon) {
      auto restarted = restart_p2p_discovery(state, discovery_tag);
      if (!restarted) return restarted.error();
    }
    return *port;
  }

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return fail(std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the kernel choose a free port; getsockname below reads back which one it was.
  address.sin_port = 0;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
    // The text is copied before the close, which may overwrite errno.
    const std::string message = std::strerror(errno);
    ::close(listener);
    return fail(message);
  }
  socklen_t size = sizeof address;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const std::string message = std::strerror(errno);
    ::close(listener);
    return fail(message);
  }
  const std::uint16_t port = ntohs(address.sin_port);
  state.listener_fd = listener;
  if (!state.spawn("vondo-p2p-accept", [&state, listener] { accept_loop(state, listener); })) {
    state.listener_fd = -1;
    ::close(listener);
    return fail("the LAN listener's thread could not be started");
  }
  // Set before discovery is tried. If that fails, the error is returned but the listener lives on,
  // and the next call takes the running branch with the port already bound.
  state.running = true;
  *state.discovery_tag.lock_or_recover() = discovery_tag;
  *state.device_id.lock_or_recover() = device_id;
  *state.listener_port.lock_or_recover() = port;
  auto discovery = start_mdns_discovery(state, device_id, discovery_tag, port);
  if (!discovery) return discovery.error();
  return port;
}

// Stops discovery and peers but keeps the listener, its thread and the running flag. The stopping
// flag is set first, so that accept_inbound and dial_peer turn away new connections while the
// existing ones are being closed.
void stop_p2p_sync_blocking(P2pState& state) {
  state.stopping = true;
  stop_discovery(state);
  state.next_generation();
  close_all_peers(state);
  clear_discovery_maps(state);
}

// The device id and port come from the earlier start. Both are checked before anything is torn
// down, so a call before the first start changes nothing.
Status restart_p2p_discovery(P2pState& state, const std::string& discovery_tag) {
  const auto device_id = *state.device_id.lock_or_recover();
  if (!device_id) return fail(kNotStarted);
  const auto port = *state.listener_port.lock_or_recover();
  if (!port) return fail(kNotStarted);
  stop_discovery(state);
  state.stopping = false;
  // The tag is compared only during the handshake, so connections made under the previous tag
  // would otherwise live on under the new one.
  close_all_peers(state);
  clear_discovery_maps(state);
  *state.discovery_tag.lock_or_recover() = discovery_tag;
  return start_mdns_discovery(state, *device_id, discovery_tag, *port);
}

// The list is emptied under the lock and the peers are shut down after it is released, because
// each reader thread takes the same lock on its way out. A reader then finds its serial gone and
// sends no peer-lost event.
void close_all_peers(P2pState& state) {
  std::vector<Peer> taken;
  taken.swap(*state.peers.lock_or_recover());
  for (auto& peer : taken) peer.shut_down();
}

}  // namespace vondo::sync
