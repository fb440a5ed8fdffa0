// The LAN transport: one TCP connection per paired device on the local network, carrying the front
// end's opaque frames. The main window starts, retags and stops it, sends a frame to one device or all,
// and receives every frame through a raw-bytes channel.
//
// State: `P2pState` is this module's part of the managed state, created empty with it. Every LAN thread
// (the accept loop, one handshake thread per accepted connection, a reader and a writer per peer) is
// owned by it and joined by `shutdown` (sockets are shut down first), at the latest by its destructor;
// each thread uses the state by reference. Each member has its own lock or is atomic; the only nesting
// is `connecting` taken while `peers` is held. No lock is held across socket I/O or an emission.
//
// The threads never touch GTK: they reach the windows through a `Host`, which the application wires to
// `emit` and `send_channel` and tests to recorders. Discovery goes through a `Responder` made by the
// state's responder factory (avahi-daemon's, the embedded one, or none, as VONDO_MDNS says).
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lan_frame.hpp"
#include "shell/guarded.hpp"
#include "shell/ipc.hpp"
#include "shell/result.hpp"

namespace vondo::shell {
class Application;
}
namespace vondo::commands {
class CommandTable;
}

namespace vondo::sync {

using lan_frame::Bytes;

/** At most this many registered peer connections. */
inline constexpr std::size_t kMaxPeers = 16;
/** At most this many inbound handshakes at once. */
inline constexpr std::uint32_t kMaxHandshakes = 8;
inline constexpr const char* kNotStarted = "p2p sync has not been started";

/** How the transport reaches the windows. Both are called from LAN threads. */
struct Host {
  /** Sends an event to every window; failures are ignored. */
  std::function<void(const std::string& event, const nlohmann::json& payload)> emit;
  /** Sends bytes down a page's channel; false once the channel's window is gone. */
  std::function<bool(const shell::Channel& channel, Bytes bytes)> send_channel;
};

/** The application's host: `Application::emit` and `Application::send_channel`. */
Host app_host(shell::Application& app);

/** A service as the browser resolved it: its full name, the addresses it advertises, port and TXT. */
struct ResolvedService {
  std::string name;
  /** IP addresses in text form, in the order the responder gave them. */
  std::vector<std::string> addresses;
  std::uint16_t port = 0;
  /** The TXT properties by key (the first of a repeated key); a key without "=" has no value. */
  std::map<std::string, std::optional<std::string>> txt;
};

/** One event of a browse; only resolved services are acted on. */
struct BrowseEvent {
  bool resolved = false;
  ResolvedService service;
};

/**
 * The stream of browse events from the responder's thread to the browse thread. Holds at most
 * `kMaxPendingEvents`; later events are dropped until the browse thread catches up (a service that
 * stays is resolved again when it re-announces). Any thread.
 */
class BrowseEvents {
 public:
  static constexpr std::size_t kMaxPendingEvents = 1024;
  /** False once ended or full. */
  bool push(BrowseEvent event);
  /** Ends the stream: `next` answers the events still queued, then nullopt. */
  void end();
  /** The next event, waiting; nullopt once the stream ended and was drained. */
  std::optional<BrowseEvent> next();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<BrowseEvent> items_;
  bool ended_ = false;
};

/** What a discovery announces: the service of this device and what its thread filters by. */
struct DiscoveryStart {
  std::string device_id;
  std::string discovery_tag;
  std::uint16_t port = 0;
  /** "vondo-" + device id + "-" + the tag's first 8 ASCII letters and digits. */
  std::string instance;
  /** "vondo-" + device id + ".local." */
  std::string host;
  /** In order: device_id, tag. */
  std::vector<std::pair<std::string, std::string>> txt;
};

inline constexpr const char* kServiceType = "_vondo-sync._tcp.local.";

/** A running mDNS responder and browser; shut down by a stop or a restart. */
class Responder {
 public:
  virtual ~Responder() = default;
  /** Withdraws the announcement, stops browsing and ends the browse stream; waits at most 2 seconds. */
  virtual void shutdown() = 0;
};

/**
 * Creates a responder, registers the service of `start` with automatic addresses and browses the
 * service type, sending every event to `events`; the responder's own error text when any step fails
 * (nothing is left running then).
 */
using ResponderFactory = std::function<Result<std::unique_ptr<Responder>>(const DiscoveryStart& start,
                                                                          std::shared_ptr<BrowseEvents> events)>;

/** The responder of avahi-daemon, through its client library. */
ResponderFactory daemon_responder();
/** The embeddable responder inside this process (libavahi-core), for network namespaces of tests. */
ResponderFactory embedded_responder();
/** A responder that announces and browses nothing, so starts still succeed. */
ResponderFactory off_responder();
/** By VONDO_MDNS: "embedded", "off", else (unset or "daemon") the daemon's. */
ResponderFactory responder_from_environment();

/** Connects to `address` within `limit`: the connected blocking socket, or the error's text. */
using Connector = std::function<Result<int>(const sockaddr_storage& address, std::chrono::milliseconds limit)>;
/** The real connector: a non-blocking connect awaited for at most `limit`. */
Result<int> connect_within(const sockaddr_storage& address, std::chrono::milliseconds limit);

/** The sending end of a peer's outgoing queue: unbounded, any number of senders, one writer. */
class Outgoing {
 public:
  /** False once the writer has stopped. */
  bool push(Bytes frame);
  /** The next frame, waiting; nullopt once closed and drained. Writer thread only. */
  std::optional<Bytes> pop();
  void close();
  void writer_gone();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Bytes> items_;
  bool closed_ = false;
  bool writer_gone_ = false;
};

/** One registered connection. Dropping it closes its queue and its shutdown handle (without a shutdown). */
class Peer {
 public:
  Peer(std::shared_ptr<Outgoing> outgoing, std::string device_id, std::uint64_t serial, int shutdown_fd, bool inbound);
  Peer(Peer&& other) noexcept;
  Peer& operator=(Peer&& other) noexcept;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer();

  /** Shuts the socket down both ways and closes the handle. */
  void shut_down();

  std::shared_ptr<Outgoing> outgoing;
  std::string device_id;
  std::uint64_t serial = 0;
  int shutdown_fd = -1;
  bool inbound = false;
  /** The front end has verified this device's hello on this connection. */
  bool verified = false;
};

/** The file-transfer registry; file transfer is not built yet, so it holds nothing. */
struct Transfers {};

/** The LAN peer registry, shared by every LAN thread. */
class P2pState {
 public:
  P2pState();
  P2pState(const P2pState&) = delete;
  P2pState& operator=(const P2pState&) = delete;
  /** `shutdown`. */
  ~P2pState();

  /**
   * Ends the transport for good: the listener, every handshake and peer socket are shut down and every
   * LAN thread joined. Later starts fail. Any thread but a LAN thread.
   */
  void shutdown();

  /** Sets the host once; later calls keep the first. Tests set theirs before the first start. */
  void set_host(Host host);
  /** A copy of the host (empty functions before one is set). */
  Host host();

  std::atomic<bool> running{false};
  Guarded<std::optional<std::string>> discovery_tag;
  Guarded<std::vector<Peer>> peers;
  Guarded<std::set<std::string>> connecting;
  Guarded<std::map<std::string, std::string>> discovered;
  Guarded<std::map<std::string, std::chrono::steady_clock::time_point>> first_seen;
  Guarded<std::unique_ptr<Responder>> mdns;
  Guarded<std::optional<std::string>> device_id;
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> next_serial{1};
  std::atomic<std::uint32_t> handshakes{0};
  Guarded<std::map<std::string, shell::Channel>> subscribers;
  Guarded<std::optional<std::uint16_t>> listener_port;
  std::atomic<bool> stopping{false};
  std::shared_ptr<Transfers> transfers = std::make_shared<Transfers>();

  /** Serialises the three lifecycle commands. */
  std::mutex commands_lock;
  /** Makes the discovery of each start; `register_commands` sets the environment's unless one is set. */
  ResponderFactory responder_factory;
  /** How discovered endpoints are dialed; `connect_within` unless a test records dials instead. */
  Connector connector;
  /** The clock of the dialing head start; the steady clock unless a test moves its own. */
  std::function<std::chrono::steady_clock::time_point()> clock;
  /** Adds 1 to `generation` and wakes the redial threads; the new value. */
  std::uint64_t next_generation();
  /** Waits until `generation` differs from `seen` or the state closes, at most `limit`; true if it did. */
  bool wait_generation_change(std::uint64_t seen, std::chrono::milliseconds limit);
  /** The time an accepted connection has for its whole first frame. */
  std::chrono::milliseconds first_frame_limit{5000};

  /** The bound listener, once the first start bound it; the accept loop owns it. */
  std::atomic<int> listener_fd{-1};

  /** Starts `body` on a thread the state owns, named `name` (at most 15 bytes); false once shut down. */
  bool spawn(const char* name, std::function<void()> body);
  bool closing() const { return closing_.load(); }
  /** Registers a socket to be shut down by `shutdown` while a handshake or a dial uses it. */
  void watch_socket(int fd);
  void unwatch_socket(int fd);

 private:
  struct OwnedThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  void reap_locked();

  std::atomic<bool> closing_{false};
  std::mutex threads_mutex_;
  std::vector<OwnedThread> threads_;
  std::mutex host_mutex_;
  Host host_;
  bool host_set_ = false;
  std::mutex sockets_mutex_;
  std::set<int> watched_sockets_;
  std::mutex generation_mutex_;
  std::condition_variable generation_changed_;
};

// Lifecycle (each under `commands_lock`, on the blocking pool when called by a command).
/** Binds the listener on the first call, (re)starts discovery as needed; the listener port. */
Result<std::uint16_t> start_p2p_sync_blocking(P2pState& state, const std::string& device_id,
                                              const std::string& discovery_tag);
/** Stops discovery, refuses new connections and closes every peer connection. Never fails. */
void stop_p2p_sync_blocking(P2pState& state);
/** Closes every peer and restarts discovery under `discovery_tag`; fails before any start. */
Status restart_p2p_discovery(P2pState& state, const std::string& discovery_tag);
/** Takes every peer out of the registry and shuts its socket down; emits nothing. */
void close_all_peers(P2pState& state);

// Frames.
/** Queues the payload to every connection of `device_id`; the number it was queued to (0 above 16 MiB). */
std::size_t send_frame(P2pState& state, const std::string& device_id, const Bytes& payload);
/** Queues the payload to every connection; the number kept. */
std::size_t broadcast_frame(P2pState& state, const Bytes& payload);
/** Hands a received payload to every subscribed channel, dropping those whose window is gone. */
void deliver_frame(P2pState& state, const Bytes& payload);

// Connections.
/** A remote address the listener keeps: loopback, link-local and private ranges. */
bool is_lan_address(const sockaddr_storage& address);
/** The remote address as "ip:port" ("[ip]:port" for IPv6). */
std::string endpoint_text(const sockaddr_storage& address);
/** The IP address alone. */
std::string address_text(const sockaddr_storage& address);
/** Parses "ip:port" or "[ipv6]:port" (no scope); false when it is not one. */
bool parse_endpoint(const std::string& endpoint, sockaddr_storage& out);
/**
 * Handles one accepted connection whose remote address is `remote`: filter, first frame under the time
 * limit, hand-over by kind. Owns `fd`. Runs on a handshake thread; nothing is ever written back.
 */
void accept_inbound(P2pState& state, int fd, const sockaddr_storage& remote);
/**
 * Decides whether a handshaken connection stays, registers it and starts its reader and writer. Owns
 * `fd` and `reader`'s duplicate descriptor (`reader` may be null).
 */
void add_peer_with_reader(P2pState& state, int fd, std::unique_ptr<lan_frame::FrameReader> reader,
                          const std::string& connect_key, const std::string& device_id, bool inbound);
/**
 * Dials a discovered device at `endpoint` ("ip:port", a LAN address only), writes the sync handshake
 * and registers the connection. Blocks the caller for the connect; the discovery's threads call it.
 */
Status dial_peer(P2pState& state, const std::string& device_id, const std::string& endpoint);
/**
 * The front end's verdict on a device's hello: true marks its connections proven, false closes them
 * (with `p2p://peer-lost`).
 */
void set_peer_verified(P2pState& state, const std::string& device_id, bool verified);

// Discovery (under `commands_lock`, called by the lifecycle).
/** The instance name's suffix: the tag's first 8 ASCII letters and digits, others skipped. */
std::string instance_suffix(const std::string& discovery_tag);
/** The preference class of an advertised address (lower is preferred) or none when it is never dialed. */
struct AddressClass {
  std::optional<int> rank;
  const char* label = "";
};
AddressClass classify_address(const std::string& address);
/**
 * Creates the responder through the state's factory, registers and browses, emits `listener_ready`,
 * stores the responder, moves the generation on and starts the browse and redial threads. On failure
 * the responder's error text, with nothing changed.
 */
Status start_mdns_discovery(P2pState& state, const std::string& device_id, const std::string& discovery_tag,
                            std::uint16_t port);
/** Dials the discovered devices not connected yet; `reason` is "browse" or "retry". Blocks for the dials. */
void dial_discovered(P2pState& state, const std::string& reason);
/**
 * Acts on one resolved service as the browse thread does: its diagnostic, and its endpoint when it has
 * a dialable address. True when a dialing pass follows (a device of this tag, recorded or not).
 */
bool record_browse_event(P2pState& state, const std::string& own_id, const std::string& discovery_tag,
                         const BrowseEvent& event);
/** The discovered device ids; empty while stopping. Any thread. */
std::vector<std::string> discovered_ids(P2pState& state);
/** The address recorded for a discovered device; none while stopping, when absent or unparsable. */
std::optional<sockaddr_storage> discovered_endpoint(P2pState& state, const std::string& device_id);
/** This device's id and discovery tag, when both are set. Any thread. */
std::optional<std::pair<std::string, std::string>> transfer_identity(P2pState& state);

/** Emits `p2p://diagnostic` with `event` = code and the detail fields. */
void emit_p2p_diagnostic(P2pState& state, const std::string& code, const nlohmann::json& details);

/**
 * start_p2p_sync, stop_p2p_sync, set_p2p_discovery_tag, subscribe_p2p_frames, send_p2p_frame,
 * broadcast_p2p_frame, set_p2p_peer_verified.
 */
void register_commands(commands::CommandTable& table, P2pState& state);

}  // namespace vondo::sync
