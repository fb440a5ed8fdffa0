// Accepted connections: the LAN address filter, the first frame under its time limit, and the hand-over
// by the first frame's kind. Nothing is ever written back to the remote side here.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "sync.hpp"

namespace vondo::sync {
namespace {

bool in_v4(std::uint32_t address, std::uint32_t network, int bits) {
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (address & mask) == network;
}

/** Closes the socket on every path and gives back the handshake slot when one was taken. */
class Handshake {
 public:
  Handshake(P2pState& state, int fd) : state_(state), fd_(fd) { state_.watch_socket(fd_); }
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;
  ~Handshake() {
    // After release() the descriptor is -1 and belongs to someone else, so only the slot is given
    // back.
    if (fd_ >= 0) {
      state_.unwatch_socket(fd_);
      ::close(fd_);
    }
    if (counted_) --state_.handshakes;
  }
  // To be called only once the slot is really held, or the destructor would lower the counter for
  // a slot never taken.
  void counted() { counted_ = true; }
  int fd() const { return fd_; }
  /** Gives the socket to its new owner. */
  int release() {
    state_.unwatch_socket(fd_);
    return std::exchange(fd_, -1);
  }

 private:
  P2pState& state_;
  int fd_;
  bool counted_ = false;
};

// Copies the text out under the lock; an unset value reads as "".
std::string optional_text(Guarded<std::optional<std::string>>& value) {
  auto held = value.lock_or_recover();
  return held->value_or("");
}

}  // namespace

bool is_lan_address(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    const std::uint32_t ip = ntohl(v4.sin_addr.s_addr);
    // In order: 10/8, 172.16/12, 192.168/16, loopback 127/8 and link-local 169.254/16.
    return in_v4(ip, 0x0A000000, 8) || in_v4(ip, 0xAC100000, 12) || in_v4(ip, 0xC0A80000, 16) ||
           in_v4(ip, 0x7F000000, 8) || in_v4(ip, 0xA9FE0000, 16);
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    const std::uint8_t* bytes = v6.sin6_addr.s6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) return true;
    if ((bytes[0] & 0xFE) == 0xFC) return true;                      // fc00::/7
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return true;  // fe80::/10
    // An IPv4 client reaching a dual-stack socket: judged by its IPv4 address.
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      sockaddr_storage mapped{};
      auto& v4 = reinterpret_cast<sockaddr_in&>(mapped);
      v4.sin_family = AF_INET;
      std::memcpy(&v4.sin_addr, bytes + 12, 4);
      return is_lan_address(mapped);
    }
  }
  return false;
}

// Gives an empty string for a family other than IPv4 and IPv6.
std::string address_text(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  else if (address.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  return text;
}

// IPv6 addresses get brackets, as in "[fe80::1]:4000", so that parse_endpoint can tell the port's
// colon from those of the address.
std::string endpoint_text(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6)
    return "[" + address_text(address) +
           "]:" + std::to_string(ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port));
  return address_text(address) + ":" + std::to_string(ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port));
}

// Runs on its own thread for each accepted socket and blocks until the first frame is there or its
// limit has passed. The cheap checks (stopping, free slot, address, own tag) come before any byte
// is read. The guard closes fd on each early return.
void accept_inbound(P2pState& state, int fd, const sockaddr_storage& remote) {
  Handshake handshake(state, fd);
  if (state.stopping) {
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  // fetch_add returns the count before this connection, so a result equal to kMaxHandshakes means
  // that all slots are taken. The increment is undone by hand here because the guard has not been
  // told of a slot yet.
  if (state.handshakes.fetch_add(1) >= kMaxHandshakes) {
    --state.handshakes;
    emit_p2p_diagnostic(state, "conn_handshake_busy", nlohmann::json::object());
    return;
  }
  handshake.counted();
  if (!is_lan_address(remote)) {
    emit_p2p_diagnostic(state, "conn_rejected_non_lan", {{"address", address_text(remote)}});
    return;
  }
  const std::string endpoint = endpoint_text(remote);
  const auto tag = *state.discovery_tag.lock_or_recover();
  if (!tag) return;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // The reader works on a duplicate descriptor of the same socket. The guard covers only fd, so
  // each return from here to the hand-over has to close reader_fd itself.
  const int reader_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (reader_fd < 0) return;
  auto reader = std::make_unique<lan_frame::FrameReader>(reader_fd);
  // The whole first frame must arrive within the limit, however it is split.
  reader->set_deadline(std::chrono::steady_clock::now() + state.first_frame_limit);
  auto first = lan_frame::read_frame(*reader, lan_frame::kMaxFirstFrame);
  // A failed read and a read that yields no frame both end the connection without a diagnostic.
  if (!first || !*first) {
    ::close(reader_fd);
    return;
  }
  const auto& payload = **first;
  const std::string own_id = optional_text(state.device_id);
  if (lan_frame::decode_transfer_handshake(payload) || lan_frame::decode_transfer_callback(payload)) {
    // File transfer does not exist yet: its connections are refused as an unusable handshake would be.
    std::string sent_tag, sender;
    if (auto h = lan_frame::decode_transfer_handshake(payload)) {
      sent_tag = h->discovery_tag;
      sender = h->sender_id;
    } else if (auto c = lan_frame::decode_transfer_callback(payload)) {
      sent_tag = c->discovery_tag;
      sender = c->callee_id;
    }
    // The connection ends in either case; the diagnostic is sent only for a foreign tag or when
    // the sender is this device itself.
    if (sent_tag != *tag || sender == own_id) emit_p2p_diagnostic(state, "transfer_rejected", {{"endpoint", endpoint}});
    ::close(reader_fd);
    return;
  }
  const auto sync = lan_frame::decode_handshake(payload);
  if (!sync) {
    ::close(reader_fd);
    return;
  }
  if (sync->discovery_tag != *tag) {
    emit_p2p_diagnostic(state, "conn_tag_mismatch", {{"endpoint", endpoint}});
    ::close(reader_fd);
    return;
  }
  // While no own id is set the comparison is skipped, so an empty id in the handshake does not
  // count as a match.
  if (!own_id.empty() && own_id == sync->device_id) {
    emit_p2p_diagnostic(state, "conn_self", {{"endpoint", endpoint}});
    ::close(reader_fd);
    return;
  }
  emit_p2p_diagnostic(state, "conn_ready", {{"inbound", true}});
  // The limit was meant for the first frame alone. Left in place, it would also apply to the later
  // reads in reader_loop, where a peer may stay silent for long.
  reader->set_deadline(std::nullopt);
  // Both descriptors now belong to add_peer_with_reader, which closes them even if it refuses the
  // peer. The handshake slot is freed when this function returns.
  add_peer_with_reader(state, handshake.release(), std::move(reader), endpoint, sync->device_id, true);
}

}  // namespace vondo::sync
