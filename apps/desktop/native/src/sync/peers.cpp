// Peer connections: which connection of a device stays, its reader and writer threads, dialing a
// discovered device, and the front end's verdict on a device's hello.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sync.hpp"

namespace vondo::sync {
namespace {

// Limits the TCP connect alone; dial_peer blocks its caller for about this long when a device does
// not answer.
constexpr auto kConnectLimit = std::chrono::seconds(5);

// Counts devices, not connections: entries for a, a and b give 2.
std::size_t distinct_devices(const std::vector<Peer>& peers) {
  std::set<std::string> ids;
  for (const auto& peer : peers) ids.insert(peer.device_id);
  return ids.size();
}

// Owns fd and closes it at the end. It runs until the queue yields no more frames or a send fails.
void writer_loop(int fd, const std::shared_ptr<Outgoing>& queue) {
  while (auto frame = queue->pop()) {
    std::size_t done = 0;
    bool failed = false;
    while (done < frame->size()) {
      // A send may take only part of a frame, so the loop goes on from the offset: of 1000 bytes
      // with 600 written, the next call offers the 400 from offset 600. MSG_NOSIGNAL turns a
      // broken connection into an error instead of a SIGPIPE that would end the process.
      const ssize_t wrote = ::send(fd, frame->data() + done, frame->size() - done, MSG_NOSIGNAL);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        failed = true;
        break;
      }
      done += static_cast<std::size_t>(wrote);
    }
    if (failed) break;
  }
  // Reported on both ways out, so the queue learns that nobody will take further frames from it.
  queue->writer_gone();
  ::close(fd);
}

// Delivers frames until the stream ends or fails, then cleans up in order: the peer's entry, the
// connecting mark, the event, the descriptors. It owns fd and the reader.
void reader_loop(P2pState& state, int fd, std::unique_ptr<lan_frame::FrameReader> reader, const std::string& key,
                 const std::string& device_id, std::uint64_t serial) {
  for (;;) {
    auto frame = lan_frame::read_frame(*reader, lan_frame::kMaxPayload);
    if (!frame || !*frame) break;
    const Bytes& payload = **frame;
    // A transfer call belongs to file transfer, which does not exist yet: it is dropped, never delivered.
    if (!payload.empty() && payload[0] == lan_frame::kTransferCall) continue;
    deliver_frame(state, payload);
  }
  bool lost = false;
  std::size_t remaining = 0;
  {
    auto peers = state.peers.lock_or_recover();
    const std::size_t before = peers->size();
    // Matched by serial, not by device, because a newer connection of the same device may already
    // be listed. If serial 7 was replaced by 9, the reader of 7 removes nothing, lost stays false
    // and no peer-lost event is sent for a device that is still connected.
    std::erase_if(*peers, [&](const Peer& peer) { return peer.serial == serial; });
    lost = peers->size() < before;
    remaining = distinct_devices(*peers);
  }
  state.connecting.lock_or_recover()->erase(key);
  if (lost) {
    if (auto host = state.host(); host.emit)
      host.emit("p2p://peer-lost", {{"deviceId", device_id}, {"remainingPeers", remaining}});
  }
  // Taken before the reader is destroyed. An inbound connection reads through a duplicate that
  // needs its own close; a dialed one reads through fd itself, which must not be closed twice.
  const int reader_fd = reader->fd();
  reader.reset();
  if (reader_fd != fd) ::close(reader_fd);
  ::close(fd);
}

}  // namespace

bool parse_endpoint(const std::string& endpoint, sockaddr_storage& out) {
  // The last colon is the one before the port; an IPv6 address has others.
  const auto colon = endpoint.rfind(':');
  if (colon == std::string::npos || colon + 1 >= endpoint.size()) return false;
  std::string host = endpoint.substr(0, colon);
  const std::string port_text = endpoint.substr(colon + 1);
  // Five digits at most keep stoul from overflowing, and digits only keep it from throwing or
  // taking a sign. A value such as 70000 still gets through here and is stopped by the range
  // check.
  if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long port = std::stoul(port_text);
  if (port == 0 || port > 65535) return false;
  out = {};
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6.sin6_addr) == 1;
  }
  auto& v4 = reinterpret_cast<sockaddr_in&>(out);
  v4.sin_family = AF_INET;
  v4.sin_port = htons(static_cast<std::uint16_t>(port));
  return ::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1;
}

// Connects in non-blocking mode so that poll can bound the wait, then switches back, because the
// reader and writer loops expect a blocking socket. On success the caller owns the descriptor; on
// failure it is already closed.
Result<int> connect_within(const sockaddr_storage& address, std::chrono::milliseconds limit) {
  const socklen_t size = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(std::strerror(errno));
  // The message is a finished string before the close runs, so a changed errno cannot spoil it.
  const auto give_up = [fd](const std::string& message) -> Result<int> {
    ::close(fd);
    return fail(message);
  };
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    if (errno != EINPROGRESS) return give_up(std::strerror(errno));
    pollfd waiting{fd, POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&waiting, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return give_up("connection timed out");
    // A socket becomes writable when the connect fails too; only SO_ERROR tells a refused
    // connection from an established one.
    int error = 0;
    socklen_t error_size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_size);
    if (ready < 0 || error != 0) return give_up(std::strerror(ready < 0 ? errno : error));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Takes ownership of fd and the reader in every outcome. A null reader means a dialed connection,
// for which one is made on fd. The choice between connections of one device is made in a single
// step under the peers lock; events and threads follow after it.
void add_peer_with_reader(P2pState& state, int fd, std::unique_ptr<lan_frame::FrameReader> reader,
                          const std::string& connect_key, const std::string& device_id, bool inbound) {
  const std::uint64_t serial = state.next_serial.fetch_add(1);
  auto queue = std::make_shared<Outgoing>();
  const std::string own_id = state.device_id.lock_or_recover()->value_or("");
  const bool own_greater = own_id > device_id;
  // When two devices dial each other at once, both ends must keep the same connection: the one
  // dialed by the smaller id. With own id "b" and peer "a", own_greater is true and the inbound
  // one is preferred; on "a" it is false and the outbound one is preferred, which is the same
  // connection.
  const bool preferred = inbound == own_greater;
  const auto refuse = [&] {
    if (reader && reader->fd() != fd) ::close(reader->fd());
    ::close(fd);
  };

  // Filled under the lock but shut down after it, as the replaced readers need that lock to
  // finish.
  std::vector<Peer> replaced;
  bool refused = false;
  {
    auto peers = state.peers.lock_or_recover();
    bool has_existing = false;
    bool keep_existing = false;
    for (const auto& peer : *peers) {
      if (peer.device_id != device_id) continue;
      has_existing = true;
      // A proven connection is never displaced by one whose hello nobody has checked yet.
      if (peer.verified || peer.inbound == own_greater) keep_existing = true;
    }
    // Refused while closing, when a new device would exceed kMaxPeers, or when the device already
    // has a connection and either that one must stay or this one is not preferred. A lone
    // connection is taken in whichever direction it was made.
    refused = state.closing() || (!has_existing && peers->size() >= kMaxPeers) ||
              (has_existing && (keep_existing || !preferred));
    // Takes the connecting lock while holding the peers lock. Code that needs both has to keep
    // this order, or two threads could block each other.
    if (refused) state.connecting.lock_or_recover()->erase(connect_key);
    for (auto it = peers->begin(); !refused && it != peers->end();) {
      if (it->device_id == device_id) {
        replaced.push_back(std::move(*it));
        it = peers->erase(it);
      } else {
        ++it;
      }
    }
    // The Peer gets its own duplicate, because the reader thread closes fd on its own and the
    // number could then be given to another socket.
    if (!refused) peers->emplace_back(queue, device_id, serial, ::fcntl(fd, F_DUPFD_CLOEXEC, 0), inbound);
  }
  if (refused) {
    refuse();
    return;
  }
  for (auto& old : replaced) old.shut_down();
  replaced.clear();
  state.connecting.lock_or_recover()->erase(connect_key);
  const auto tag = *state.discovery_tag.lock_or_recover();
  if (auto host = state.host(); host.emit)
    host.emit("p2p://peer", {{"deviceId", device_id}, {"discoveryTag", tag ? nlohmann::json(*tag) : nullptr}});

  // A separate duplicate for the writer, so that reader and writer can end in any order and each
  // close their own.
  const int writer_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (writer_fd < 0 || !state.spawn("vondo-p2p-write", [writer_fd, queue] { writer_loop(writer_fd, queue); })) {
    if (writer_fd >= 0) ::close(writer_fd);
    // Without a thread nothing would ever empty the queue, so it is marked as if its writer had
    // ended.
    queue->writer_gone();
  }
  if (!reader) reader = std::make_unique<lan_frame::FrameReader>(fd);
  // A lambda holding the unique_ptr could not be copied, so ownership passes as a raw pointer: to
  // the thread if it starts, otherwise to the branch below.
  auto* reader_raw = reader.release();
  const bool started = state.spawn("vondo-p2p-read", [&state, fd, reader_raw, connect_key, device_id, serial] {
    reader_loop(state, fd, std::unique_ptr<lan_frame::FrameReader>(reader_raw), connect_key, device_id, serial);
  });
  if (!started) {
    // Shut down while registering: the connection ends as its reader would have ended it.
    std::erase_if(*state.peers.lock_or_recover(), [&](const Peer& peer) { return peer.serial == serial; });
    std::unique_ptr<lan_frame::FrameReader> owned(reader_raw);
    if (owned->fd() != fd) ::close(owned->fd());
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

// Checks everything that needs no network first, then connects, sends the handshake and registers
// the peer. Success means that the handshake was sent; add_peer_with_reader may still have refused
// the connection in favour of another.
Status dial_peer(P2pState& state, const std::string& device_id, const std::string& endpoint) {
  sockaddr_storage address{};
  if (!parse_endpoint(endpoint, address)) return fail("not an endpoint: " + endpoint);
  if (!is_lan_address(address)) return fail("not a LAN address: " + endpoint);
  const auto tag = *state.discovery_tag.lock_or_recover();
  const auto own_id = *state.device_id.lock_or_recover();
  if (!tag || !own_id || state.stopping) return fail(kNotStarted);
  auto handshake = lan_frame::encode_handshake(*tag, *own_id);
  if (!handshake) return fail("the handshake could not be encoded");
  // Insert and test are one step under the lock, so of two simultaneous calls for an endpoint only
  // one goes on. From here on each way out must remove the mark: the failures below do it
  // themselves, otherwise add_peer_with_reader does.
  if (!state.connecting.lock_or_recover()->insert(endpoint).second) return fail("already connecting to " + endpoint);
  auto connected = connect_within(address, kConnectLimit);
  if (!connected) {
    state.connecting.lock_or_recover()->erase(endpoint);
    emit_p2p_diagnostic(state, "conn_failed", {{"endpoint", endpoint}, {"message", connected.message()}});
    return connected.error();
  }
  const int fd = *connected;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Anything less than the whole handshake counts as a failure, because the other side could not
  // decode a part of it.
  if (::send(fd, handshake->data(), handshake->size(), MSG_NOSIGNAL) != static_cast<ssize_t>(handshake->size())) {
    const std::string message = std::strerror(errno);
    ::close(fd);
    state.connecting.lock_or_recover()->erase(endpoint);
    return fail(message);
  }
  emit_p2p_diagnostic(state, "conn_ready", {{"inbound", false}});
  add_peer_with_reader(state, fd, nullptr, endpoint, device_id, false);
  return ok_status();
}

// A positive verdict marks the device's connections, which protects them from being replaced in
// add_peer_with_reader. A negative one removes and closes them. An unknown device changes nothing.
void set_peer_verified(P2pState& state, const std::string& device_id, bool verified) {
  std::vector<Peer> closed;
  std::size_t remaining = 0;
  {
    auto peers = state.peers.lock_or_recover();
    for (auto it = peers->begin(); it != peers->end();) {
      if (it->device_id != device_id) {
        ++it;
      } else if (verified) {
        it->verified = true;
        ++it;
      } else {
        closed.push_back(std::move(*it));
        it = peers->erase(it);
      }
    }
    // Counted under the same lock as the removal, so the number in the event fits the list it
    // describes.
    remaining = distinct_devices(*peers);
  }
  // Also the way out for a positive verdict, which sends no event.
  if (closed.empty()) return;
  // The entries are already gone from the list, so the readers that end now find nothing to
  // remove, and the event below is the only peer-lost for this device.
  for (auto& peer : closed) peer.shut_down();
  if (auto host = state.host(); host.emit)
    host.emit("p2p://peer-lost", {{"deviceId", device_id}, {"remainingPeers", remaining}});
}

}  // namespace vondo::sync
