// The LAN transport's figures: two transports in this process over loopback, A dialing B. Throughput of
// 4 MiB and 64 KiB frames from A's send to B's sink, and the time of a 100-byte frame to the other side's
// sink (1,000 frames, one at a time). Targets: 4 MiB >= 200 MB/s, 64 KiB >= 100 MB/s, 100 bytes median
// <= 0.3 ms and p99 <= 2 ms.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "sync.hpp"

namespace {

using namespace vondo;
using Clock = std::chrono::steady_clock;

/** Counts what reaches B's channel. */
struct Sink {
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t frames = 0;
  std::size_t bytes = 0;

  sync::Host host() {
    sync::Host host;
    host.emit = [](const std::string&, const nlohmann::json&) {};
    host.send_channel = [this](const shell::Channel&, sync::Bytes payload) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++frames;
        bytes += payload.size();
      }
      arrived.notify_all();
      return true;
    };
    return host;
  }
  bool wait_frames(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(60), [&] { return frames >= n; });
  }
};

double throughput(sync::P2pState& a, Sink& sink, std::size_t size, std::size_t count) {
  const sync::Bytes payload(size, 0x5a);
  const std::size_t start = sink.frames;
  const auto began = Clock::now();
  for (std::size_t i = 0; i < count; ++i) sync::send_frame(a, "B", payload);
  if (!sink.wait_frames(start + count)) return 0;
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  return static_cast<double>(size * count) / seconds / 1e6;
}

}  // namespace

int main() {
  Sink sink_a, sink_b;
  sync::P2pState a, b;
  a.set_host(sink_a.host());
  b.set_host(sink_b.host());
  auto port_a = sync::start_p2p_sync_blocking(a, "A", "bench");
  auto port_b = sync::start_p2p_sync_blocking(b, "B", "bench");
  if (!port_a || !port_b) {
    std::fprintf(stderr, "lan bench: the transports did not start\n");
    return 1;
  }
  (*b.subscribers.lock_or_recover())["main"] = shell::Channel{"main", 1};
  if (!sync::dial_peer(a, "B", "127.0.0.1:" + std::to_string(*port_b)).ok()) {
    std::fprintf(stderr, "lan bench: A could not reach B\n");
    return 1;
  }
  for (int i = 0; i < 1000 && b.peers.lock_or_recover()->empty(); ++i) {
    std::unique_lock<std::mutex> lock(sink_b.mutex);
    sink_b.arrived.wait_for(lock, std::chrono::milliseconds(5));
  }

  throughput(a, sink_b, 64 * 1024, 64);  // warm-up
  const double big = throughput(a, sink_b, 4 * 1024 * 1024, 64);
  const double small = throughput(a, sink_b, 64 * 1024, 4096);

  std::vector<double> times;
  const sync::Bytes hundred(100, 1);
  for (int i = 0; i < 1000; ++i) {
    const std::size_t start = sink_b.frames;
    const auto began = Clock::now();
    sync::send_frame(a, "B", hundred);
    sink_b.wait_frames(start + 1);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("lan: 4 MiB frames      %8.1f MB/s (target >= 200)\n", big);
  std::printf("lan: 64 KiB frames     %8.1f MB/s (target >= 100)\n", small);
  std::printf("lan: 100-byte frame    median %.3f ms (target <= 0.3), p99 %.3f ms (target <= 2)\n", times[500],
              times[989]);
  return 0;
}
