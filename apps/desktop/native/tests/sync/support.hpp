// Two-sided LAN tests: a recording host, a fake discovery, and raw loopback clients that speak the wire
// format by hand.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sync.hpp"

namespace vondo::sync::testing {

using json = nlohmann::json;
using namespace std::chrono_literals;

/** Records the events and channel messages of one transport. */
class Recorder {
 public:
  // The callbacks hold a bare pointer to this recorder, so it must outlive every copy of the
  // returned host. They take the mutex because a transport may call them from its own threads
  // while a test reads the records.
  Host host() {
    Host host;
    host.emit = [this](const std::string& event, const json& payload) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.emplace_back(event, payload);
      changed_.notify_all();
    };
    host.send_channel = [this](const shell::Channel&, Bytes bytes) {
      std::lock_guard<std::mutex> lock(mutex_);
      // After close_window a send answers false, the sign of a gone window, and its bytes are not
      // recorded.
      if (!window_alive_) return false;
      frames_.push_back(std::move(bytes));
      changed_.notify_all();
      return true;
    };
    return host;
  }

  /** Waits (bounded) until `ready` holds over the records. */
  template <typename Ready>
  bool wait(Ready ready, std::chrono::milliseconds limit = 10s) {
    // The condition is tested before the first sleep, so records that arrived earlier count at
    // once. It runs with the mutex held and must look only at its two arguments: calling count or
    // frames on the same recorder would lock the mutex twice. A condition that is always false
    // turns the call into a plain bounded pause.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ready(events_, frames_); });
  }

  std::size_t count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& [name, payload] : events_) n += name == event ? 1 : 0;
    return n;
  }
  std::vector<json> diagnostics(const std::string& code) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<json> out;
    // The name is compared first because value() throws on a payload that is not a JSON object;
    // payloads of other events are never asked for the key.
    for (const auto& [name, payload] : events_)
      if (name == "p2p://diagnostic" && payload.value("event", "") == code) out.push_back(payload);
    return out;
  }
  std::vector<Bytes> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  void close_window() {
    std::lock_guard<std::mutex> lock(mutex_);
    window_alive_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, json>> events_;
  std::vector<Bytes> frames_;
  bool window_alive_ = true;
};

/** A discovery that announces nothing, counts its starts and lets a test inject browse events. */
struct FakeDiscovery {
  struct Running : Responder {
    Running(FakeDiscovery& owner, std::shared_ptr<BrowseEvents> events) : owner(owner), events(std::move(events)) {}
    // A responder dropped without a shutdown still ends its browse stream, but leaves the
    // shutdowns counter alone.
    ~Running() override { events->end(); }
    void shutdown() override {
      ++owner.shutdowns;
      events->end();
    }
    FakeDiscovery& owner;
    std::shared_ptr<BrowseEvents> events;
  };
  ResponderFactory factory() {
    return [this](const DiscoveryStart& start,
                  std::shared_ptr<BrowseEvents> stream) -> Result<std::unique_ptr<Responder>> {
      std::lock_guard<std::mutex> lock(mutex);
      // Recorded before the failure check, so a start that is made to fail still appears in
      // starts.
      starts.push_back(start);
      // The flag clears itself: one start fails, the next succeeds, and events keeps the stream of
      // the last start that worked.
      if (fail_next) {
        fail_next = false;
        return fail("discovery could not start");
      }
      // The shared pointer is copied here before the next line moves it into the responder, so
      // resolve and the responder reach the same stream.
      events = stream;
      return std::unique_ptr<Responder>(std::make_unique<Running>(*this, std::move(stream)));
    };
  }
  /** Hands the browse thread of the latest start a resolved service. */
  void resolve(const std::string& name, std::vector<std::string> addresses, std::uint16_t port,
               std::map<std::string, std::optional<std::string>> txt) {
    std::shared_ptr<BrowseEvents> stream;
    {
      // The lock covers only the copy of the pointer; the push happens after it is released, so a
      // start running at the same time is not held up.
      std::lock_guard<std::mutex> lock(mutex);
      stream = events;
    }
    // A fatal assertion leaves only this function. Without an earlier successful start the test is
    // marked failed, yet its body runs on.
    ASSERT_TRUE(stream);
    stream->push({true, {name, std::move(addresses), port, std::move(txt)}});
  }
  std::mutex mutex;
  std::vector<DiscoveryStart> starts;
  std::shared_ptr<BrowseEvents> events;
  std::atomic<int> shutdowns{0};
  bool fail_next = false;
};

/** One transport with its recorder and fake discovery, started under `id`. */
struct Side {
  explicit Side(const std::string& id, const std::string& tag = "tag") {
    // The host and the discovery factory are in place before the start, which makes use of them.
    state.set_host(recorder.host());
    state.responder_factory = discovery.factory();
    auto started = start_p2p_sync_blocking(state, id, tag);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.message());
    // The port stays 0 after a failed start. The check above does not abort, since gtest's fatal
    // assertions cannot be used in a constructor.
    port = started.ok() ? *started : 0;
    (*state.subscribers.lock_or_recover())["main"] = shell::Channel{"main", 1};
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
  std::size_t peer_count() { return state.peers.lock_or_recover()->size(); }
  /** Waits until the registry holds `n` peers. */
  bool wait_peers(std::size_t n, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The registry does not signal the recorder, so its size is polled, with pauses of at most 20
    // ms. The match is exact: passing n is not enough, and waiting for 0 succeeds at once on an
    // empty registry.
    while (std::chrono::steady_clock::now() < until) {
      if (peer_count() == n) return true;
      recorder.wait([](auto&, auto&) { return false; }, 20ms);
    }
    // One last look catches a change made during the final pause.
    return peer_count() == n;
  }

  // Members are destroyed in reverse order, so the state goes first, while the recorder and
  // discovery that its callbacks point to still exist.
  Recorder recorder;
  FakeDiscovery discovery;
  P2pState state;
  std::uint16_t port = 0;
};

/** A connected loopback client socket. */
inline int connect_to(std::uint16_t port) {
  // The caller owns the descriptor and has to close it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

inline void write_all(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A send may take only part of the bytes, so the loop continues from done. MSG_NOSIGNAL turns
    // a closed connection into an error instead of a SIGPIPE that would end the test process.
    const ssize_t wrote = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    ASSERT_GT(wrote, 0);
    done += static_cast<std::size_t>(wrote);
  }
}

/** Whether the remote side closed `fd` within `limit` (reading and discarding anything it sent). */
inline bool closed_within(int fd, std::chrono::milliseconds limit) {
  // 1500 ms becomes 1 s and 500,000 µs. A limit of zero would mean no timeout at all.
  timeval timeout{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char byte = 0;
  const ssize_t got = ::recv(fd, &byte, 1, 0);
  // Zero is an orderly close, ECONNRESET an abrupt one; a timeout sets another errno and gives
  // false.
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

/** The threads of this process whose name begins with "vondo-p2p". */
inline std::size_t lan_threads() {
  std::size_t n = 0;
  // Linux lists one directory per thread here, and its comm file holds the thread's name. A thread
  // that ends during the walk leaves the name empty and is not counted.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name.rfind("vondo-p2p", 0) == 0 ? 1 : 0;
  }
  return n;
}

// No terminating zero is added, so empty text gives an empty frame.
inline Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace vondo::sync::testing
