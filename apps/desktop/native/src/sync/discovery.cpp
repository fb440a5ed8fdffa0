// Discovery of this user's other devices: the announced service, the browse thread that records every
// resolved device of the same tag at its best dialable address, the redial thread, and the dials. Of two
// devices, the one with the smaller id dials at once and the other waits 12 seconds from when it first
// considered the first, so that normally only one connection is made.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sync.hpp"

namespace vondo::sync {
namespace {

// Announces this device, collects the others that carry the same tag and opens connections to
// them. start_mdns_discovery installs a responder and starts two threads: one feeds browse events
// through record_browse_event into `state.discovered`, the other wakes on a timer. Both call
// dial_discovered, which skips connected devices and hands those that are due to dial_entry, where
// the socket is connected, sent the handshake and passed on as a peer. The browse thread ends with
// its event stream, the redial thread when the generation changes or the state closes.
constexpr auto kRedialInterval = std::chrono::seconds(5);
// Checked only when a pass runs, and timed passes come about 5 seconds apart, so the waiting side
// dials roughly 12 to 17 seconds after it first considered the device.
constexpr auto kHeadStart = std::chrono::seconds(12);
constexpr auto kDialLimit = std::chrono::seconds(2);
constexpr std::size_t kSuffixLength = 8;

bool in_v4(std::uint32_t address, std::uint32_t network, int bits) {
  const std::uint32_t mask = ~std::uint32_t{0} << (32 - bits);
  return (address & mask) == network;
}

/** The first `count` characters of UTF-8 text (a character is a lead byte and its continuations). */
std::string first_characters(const std::string& text, std::size_t count) {
  std::size_t end = 0;
  std::size_t seen = 0;
  while (end < text.size()) {
    // Only a lead byte can stop the loop, so no character is cut. With count 2, "éab" passes é (2
    // bytes) and a, then stops at b with `end` 3.
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && seen++ == count) break;
    ++end;
  }
  return text.substr(0, end);
}

std::chrono::steady_clock::time_point now(P2pState& state) {
  return state.clock ? state.clock() : std::chrono::steady_clock::now();
}

std::string endpoint_of(const std::string& address, std::uint16_t port) {
  // The brackets keep the port's colon distinct: "fd00::1" and 80 give "[fd00::1]:80".
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

/** Writes the whole frame, retrying a write interrupted by a signal. */
bool write_all(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed connection into an error return where SIGPIPE could end the
    // process. A short write continues from `done`.
    const ssize_t wrote = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

/** One entry of a dialing pass, steps from the `connecting` insert on. */
void dial_entry(P2pState& state, const std::string& device_id, const std::string& endpoint, const std::string& reason) {
  // The insert claims the endpoint: the browse and redial threads may reach it together, and the
  // loser returns without erasing the winner's claim.
  if (!state.connecting.lock_or_recover()->insert(endpoint).second) return;
  // Only the failure exits call this, so that a later pass can dial again; on success the endpoint
  // goes to add_peer_with_reader with its claim still set.
  const auto leave = [&] { state.connecting.lock_or_recover()->erase(endpoint); };
  emit_p2p_diagnostic(state, "browse_dial", {{"peerId", device_id}, {"endpoint", endpoint}, {"reason", reason}});
  sockaddr_storage address{};
  if (!parse_endpoint(endpoint, address)) return leave();
  auto connected = state.connector ? state.connector(address, kDialLimit) : connect_within(address, kDialLimit);
  if (!connected) {
    emit_p2p_diagnostic(state, "conn_failed", {{"endpoint", endpoint}, {"message", connected.message()}});
    return leave();
  }
  const int fd = *connected;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const std::string tag = state.discovery_tag.lock_or_recover()->value_or("");
  const std::string own_id = state.device_id.lock_or_recover()->value_or("");
  const auto handshake = lan_frame::encode_handshake(tag, own_id);
  // Written before the socket becomes a peer, so no frame sent to that peer can go ahead of the
  // handshake.
  if (!handshake || !write_all(fd, *handshake)) {
    ::close(fd);
    return leave();
  }
  emit_p2p_diagnostic(state, "conn_ready", {{"inbound", false}});
  add_peer_with_reader(state, fd, nullptr, endpoint, device_id, false);
}

void browse_loop(P2pState& state, const std::shared_ptr<BrowseEvents>& events, const std::string& own_id,
                 const std::string& tag) {
  while (auto event = events->next()) {
    if (!event->resolved) continue;  // a service that went away stays discovered until discovery restarts
    if (record_browse_event(state, own_id, tag, *event)) dial_discovered(state, "browse");
  }
}

void redial_loop(P2pState& state, std::uint64_t generation) {
  for (;;) {
    state.wait_generation_change(generation, kRedialInterval);
    // The wait also ends on a generation change, so a restart retires the old loop without waiting
    // out the 5 seconds.
    if (state.generation.load() != generation || state.closing()) return;
    dial_discovered(state, "retry");
  }
}

}  // namespace

// Keeps the first 8 ASCII letters and digits: "a-b_c:123456" gives "abc12345". A shorter tag gives
// a shorter suffix, even an empty one.
std::string instance_suffix(const std::string& discovery_tag) {
  std::string suffix;
  for (const char c : discovery_tag) {
    if (suffix.size() == kSuffixLength) break;
    const bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (ascii_alnum) suffix += c;
  }
  return suffix;
}

// A lower rank is preferred; no rank means the address is not dialed and the label only explains
// it in a diagnostic.
AddressClass classify_address(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    const std::uint32_t ip = ntohl(v4.s_addr);
    if (in_v4(ip, 0x0A000000, 8) || in_v4(ip, 0xAC100000, 12) || in_v4(ip, 0xC0A80000, 16)) return {0, "ipv4-private"};
    if (in_v4(ip, 0xA9FE0000, 16)) return {1, "ipv4-link-local"};
    if (in_v4(ip, 0x7F000000, 8)) return {2, "ipv4-loopback"};
    if (in_v4(ip, 0x64400000, 10)) return {std::nullopt, "ipv4-cgnat"};
    return {std::nullopt, "ipv4-public"};
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    const std::uint8_t* bytes = v6.s6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return {3, "ipv6-loopback"};
    if ((bytes[0] & 0xFE) == 0xFC) return {4, "ipv6-unique-local"};
    // A link-local address needs an interface to be dialed, which this plain text does not carry.
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return {std::nullopt, "ipv6-link-local"};
    return {std::nullopt, "ipv6-global"};
  }
  // Not an address at all (a scoped text, say): never dialed.
  return {std::nullopt, address.find(':') != std::string::npos ? "ipv6-global" : "ipv4-public"};
}

Status start_mdns_discovery(P2pState& state, const std::string& device_id, const std::string& discovery_tag,
                            std::uint16_t port) {
  DiscoveryStart start;
  start.device_id = device_id;
  start.discovery_tag = discovery_tag;
  start.port = port;
  start.host = "vondo-" + device_id + ".local.";
  start.instance = "vondo-" + device_id + "-" + instance_suffix(discovery_tag);
  start.txt = {{"device_id", device_id}, {"tag", discovery_tag}};
  auto events = std::make_shared<BrowseEvents>();
  const ResponderFactory factory = state.responder_factory ? state.responder_factory : off_responder();
  auto responder = factory(start, events);
  // A factory error returns before `state.mdns` and the generation are touched, so an earlier
  // discovery stays in place.
  if (!responder) return responder.error();

  emit_p2p_diagnostic(state, "listener_ready",
                      {{"instance", start.instance}, {"port", port}, {"tag", first_characters(discovery_tag, 8)}});
  {
    auto mdns = state.mdns.lock_or_recover();
    if (*mdns) (*mdns)->shutdown();
    *mdns = std::move(*responder);
  }
  // Taken before the redial thread starts, which compares against this value; the new number also
  // makes the previous loop leave.
  const std::uint64_t generation = state.next_generation();
  // Threads that cannot start leave discovery announced but idle; the next restart tries again.
  state.spawn("vondo-p2p-mdns",
              [&state, events, device_id, discovery_tag] { browse_loop(state, events, device_id, discovery_tag); });
  state.spawn("vondo-p2p-retry", [&state, generation] { redial_loop(state, generation); });
  return ok_status();
}

bool record_browse_event(P2pState& state, const std::string& own_id, const std::string& discovery_tag,
                         const BrowseEvent& event) {
  const ResolvedService& service = event.service;
  const nlohmann::json name = service.name;
  const auto id = service.txt.find("device_id");
  if (id == service.txt.end() || !id->second) {
    emit_p2p_diagnostic(state, "browse_no_txt", {{"name", name}});
    return false;
  }
  const std::string& device_id = *id->second;
  if (device_id == own_id) {
    emit_p2p_diagnostic(state, "browse_self", {{"name", name}});
    return false;
  }
  const auto tag = service.txt.find("tag");
  if (tag == service.txt.end() || !tag->second || *tag->second != discovery_tag) {
    emit_p2p_diagnostic(state, "browse_tag_mismatch", {{"name", name}});
    return false;
  }
  const std::string* chosen = nullptr;
  AddressClass chosen_class;
  std::set<std::string> rejected;
  for (const auto& address : service.addresses) {
    const AddressClass found = classify_address(address);
    if (!found.rank) {
      rejected.insert(found.label);
    } else if (!chosen || *found.rank < *chosen_class.rank) {
      chosen = &address;
      chosen_class = found;
    }
  }
  if (!rejected.empty()) {
    emit_p2p_diagnostic(state, "browse_non_lan",
                        {{"name", name},
                         {"rejected", std::vector<std::string>(rejected.begin(), rejected.end())},
                         {"dialable", chosen ? nlohmann::json(chosen_class.label) : nlohmann::json(nullptr)}});
  }
  // With no dialable address an endpoint recorded earlier stays, and the true result still starts
  // a dialing pass.
  if (chosen) (*state.discovered.lock_or_recover())[device_id] = endpoint_of(*chosen, service.port);
  return true;
}

void dial_discovered(P2pState& state, const std::string& reason) {
  // A copy, so the lock is not held through dials of up to 2 seconds each while the browse thread
  // records.
  const std::map<std::string, std::string> entries = *state.discovered.lock_or_recover();
  for (const auto& entry : entries) {
    const std::string& device_id = entry.first;
    const std::string& endpoint = entry.second;
    if (state.closing()) return;
    const std::string own_id = state.device_id.lock_or_recover()->value_or("");
    if (device_id == own_id) continue;
    // With ids "a" and "b", b waits here and a goes straight on. Both sides must compare the same
    // two ids for exactly one to wait.
    if (own_id > device_id) {
      const auto at = now(state);
      auto first_seen = state.first_seen.lock_or_recover();
      // try_emplace keeps an existing time, so repeated passes do not restart the head start.
      const auto seen = first_seen->try_emplace(device_id, at).first->second;
      if (at - seen < kHeadStart) continue;
    }
    {
      // The block ends before dial_entry so that the peers lock is not held while dialing.
      auto peers = state.peers.lock_or_recover();
      if (std::any_of(peers->begin(), peers->end(), [&](const Peer& peer) { return peer.device_id == device_id; }))
        continue;
    }
    dial_entry(state, device_id, endpoint, reason);
  }
}

std::vector<std::string> discovered_ids(P2pState& state) {
  if (state.stopping) return {};
  std::vector<std::string> ids;
  for (const auto& [id, endpoint] : *state.discovered.lock_or_recover()) ids.push_back(id);
  return ids;
}

std::optional<sockaddr_storage> discovered_endpoint(P2pState& state, const std::string& device_id) {
  if (state.stopping) return std::nullopt;
  std::string endpoint;
  {
    auto discovered = state.discovered.lock_or_recover();
    const auto found = discovered->find(device_id);
    if (found == discovered->end()) return std::nullopt;
    endpoint = found->second;
  }
  sockaddr_storage address{};
  if (!parse_endpoint(endpoint, address)) return std::nullopt;
  return address;
}

std::optional<std::pair<std::string, std::string>> transfer_identity(P2pState& state) {
  const auto device_id = *state.device_id.lock_or_recover();
  const auto tag = *state.discovery_tag.lock_or_recover();
  // Either part unset gives no identity at all, unlike dial_entry, which reads an unset value as
  // empty text.
  if (!device_id || !tag) return std::nullopt;
  return std::make_pair(*device_id, *tag);
}

}  // namespace vondo::sync
