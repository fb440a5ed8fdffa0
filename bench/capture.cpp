// Capture benchmark: the latency from a copy made with xclip to the `clipboard://changed` event, and the
// CPU time the clipboard watcher and the capture thread use while the clipboard stays idle.
//
//   cmake --build build --target vondo_bench_capture
//   scripts/desktop-session build/vondo_bench_capture [copies=200] [idle seconds=60]
//
// Latency is measured twice per copy: from the start of the xclip process (what a user's copy costs end
// to end, xclip's own start-up included) and from the moment the X server announced the new owner of
// CLIPBOARD to an independent XFixes listener (the capture path alone: the 40 ms settle, the read and
// the hand-over).
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#undef Status

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture.hpp"
#include "clipboard/x11.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Sink {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, Clock::time_point>> payloads;  // text, arrival
};

/** Times at which the X server announced a new CLIPBOARD owner, from a connection of our own. */
struct OwnerChanges {
  std::mutex mutex;
  std::vector<Clock::time_point> times;

  /** Records each announcement of a new owner until a stop is requested. */
  void listen(const std::stop_token& stop) {
    namespace x11 = vondo::clipboard::x11;
    auto opened = x11::open_display();
    if (!opened.ok()) return;
    Display* d = opened->get();
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(d, &event_base, &error_base)) return;
    XFixesSelectSelectionInput(d, DefaultRootWindow(d), XInternAtom(d, "CLIPBOARD", False),
                               XFixesSetSelectionOwnerNotifyMask);
    XFlush(d);
    for (;;) {
      const auto waited = x11::wait_for_events(d, x11::Clock::now() + std::chrono::hours(1), stop);
      if (waited == x11::Wait::Stopped || waited == x11::Wait::Lost) return;
      if (waited == x11::Wait::Timeout) continue;
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == event_base + XFixesSelectionNotify) {
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(Clock::now());
      }
    }
  }

  std::optional<Clock::time_point> first_after(Clock::time_point t) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto time : times) {
      if (time >= t) return time;
    }
    return std::nullopt;
  }
};

bool xclip_copy(const std::string& text) {
  FILE* pipe = ::popen("xclip -selection clipboard -i >/dev/null 2>&1", "w");
  if (!pipe) return false;
  std::fwrite(text.data(), 1, text.size(), pipe);
  return ::pclose(pipe) == 0;
}

bool wait_for_payload(Sink& sink, const std::string& text, std::chrono::milliseconds limit, Clock::time_point* at) {
  std::unique_lock<std::mutex> lock(sink.mutex);
  return sink.changed.wait_for(lock, limit, [&] {
    for (const auto& [got, when] : sink.payloads) {
      if (got == text) {
        *at = when;
        return true;
      }
    }
    return false;
  });
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void print_summary(const char* what, std::vector<double> values) {
  if (values.empty()) {
    std::printf("%-44s no samples\n", what);
    return;
  }
  std::sort(values.begin(), values.end());
  auto at = [&](double q) {
    return values[std::min(values.size() - 1, static_cast<size_t>(q * (values.size() - 1) + 0.5))];
  };
  std::printf("%-44s median %7.2f ms   p99 %7.2f ms   min %7.2f ms   max %7.2f ms   (n=%zu)\n", what, at(0.5), at(0.99),
              values.front(), values.back(), values.size());
}

/** CPU seconds of every thread of this process (the scheduler's nanosecond count), with their names. */
struct ThreadTimes {
  std::vector<std::tuple<int, std::string, double>> threads;
};

ThreadTimes thread_times() {
  ThreadTimes out;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::string name;
    std::getline(std::ifstream(task + "/comm"), name);
    double nanoseconds = 0;
    std::ifstream(task + "/schedstat") >> nanoseconds;  // first field: time on a CPU
    out.threads.emplace_back(std::atoi(entry->d_name), name, nanoseconds / 1e9);
  }
  ::closedir(dir);
  return out;
}

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const int copies = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "vondo_bench_capture needs an X display: run it under scripts/desktop-session\n");
    return 2;
  }

  vondo::clipboard::ClipboardState clipboard;
  vondo::capture::CaptureService capture;
  Sink sink;
  vondo::capture::Host host;
  host.capture = &capture;
  host.clipboard = &clipboard;
  host.emit = [&sink](const std::optional<std::string>&, const std::string& event,
                      const nlohmann::ordered_json& payload) {
    if (event != "clipboard://changed") return;
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(sink.mutex);
    sink.payloads.emplace_back(payload["text"].is_string() ? payload["text"].get<std::string>() : "", now);
    sink.changed.notify_all();
  };
  vondo::capture::claim_capture_owner(capture, "main");

  OwnerChanges owners;
  std::jthread listener([&owners](std::stop_token stop) { owners.listen(stop); });

  const std::string prefix = "vondo bench " + std::to_string(::getpid()) + " ";
  xclip_copy(prefix + "start");
  vondo::capture::start_monitor(host);
  Clock::time_point at;
  if (!wait_for_payload(sink, prefix + "start", 10s, &at)) {
    std::fprintf(stderr, "the capture thread did not start capturing\n");
    return 1;
  }

  std::vector<double> from_xclip, from_owner;
  int lost = 0;
  for (int i = 0; i < copies; ++i) {
    const std::string text = prefix + std::to_string(i);
    const auto start = Clock::now();
    if (!xclip_copy(text)) {
      ++lost;
      continue;
    }
    Clock::time_point arrived;
    if (!wait_for_payload(sink, text, 5s, &arrived)) {
      ++lost;
      continue;
    }
    from_xclip.push_back(ms(arrived - start));
    if (auto owned = owners.first_after(start)) from_owner.push_back(ms(arrived - *owned));
    std::this_thread::sleep_for(20ms);
  }
  std::printf("capture latency over %d copies (%d lost)\n", copies, lost);
  print_summary("  xclip started -> clipboard://changed", from_xclip);
  print_summary("  owner change announced -> clipboard://changed", from_owner);

  // Idle: nothing is copied; the watcher waits on the X connection, the capture thread wakes each second.
  std::this_thread::sleep_for(1500ms);
  const auto before = thread_times();
  const double process_before = process_cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const auto after = thread_times();
  const double process_after = process_cpu_seconds();
  std::printf("idle clipboard for %d s: process CPU %.4f s (%.4f%% of one core)\n", idle_seconds,
              process_after - process_before, 100.0 * (process_after - process_before) / idle_seconds);
  for (const auto& [tid, name, seconds] : after.threads) {
    double earlier = 0;
    for (const auto& [t, n, s] : before.threads) {
      if (t == tid) earlier = s;
    }
    std::printf("  thread %-6d %-16s CPU %.6f s\n", tid, name.c_str(), seconds - earlier);
  }
  vondo::capture::shut_down(capture);  // the capture thread reads `clipboard`, which ends with this function
  listener.request_stop();
  listener.join();
  return lost == 0 ? 0 : 1;
}
