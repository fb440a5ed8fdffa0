// Helpers for tests that use the X display of scripts/desktop-session: xclip as the other application,
// bounded waits, fixture files and a recording event sink.
#pragma once

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/picture_files.hpp"
#include "capture.hpp"
#include "diagnostics.hpp"

namespace vondo::testing {

inline bool have_display() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

#define VONDO_REQUIRE_DISPLAY() \
  if (!::vondo::testing::have_display()) GTEST_SKIP() << "needs an X display (run under scripts/desktop-session)"

/** A JPEG of 8x2 pixels whose EXIF orientation tag (1–8) says how to turn it upright. */
inline std::string oriented_jpeg(std::uint8_t orientation) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 8, 2);
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return {};
  std::string jpeg(buffer, size);
  g_free(buffer);
  std::string exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 32);
  exif[24] = static_cast<char>(orientation);
  jpeg.insert(2, std::string("\xff\xe1\0\x22", 4) + exif);
  return jpeg;
}

inline std::string testdata(const std::string& relative) { return std::string(VONDO_TESTDATA_DIR) + "/" + relative; }

inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline nlohmann::json read_json(const std::string& relative) {
  std::ifstream in(testdata(relative));
  return nlohmann::json::parse(in);
}

/** Whether a diagnostic line written so far contains `part`. */
inline bool logged(const std::string& part) {
  for (const auto& line : diagnostics::diagnostic_log_lines()) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

/** Polls `done` every 20 ms until it holds or `limit` passes; false on time-out. */
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

/** Puts bytes on CLIPBOARD through xclip (which stays behind serving them) under a target. */
inline void xclip_copy(const std::string& target, const std::vector<std::uint8_t>& bytes) {
  // xclip stays behind serving the data: it must not hold the test's output open.
  const std::string command = "xclip -selection clipboard -t " + shell_quote(target) + " -i >/dev/null 2>&1";
  FILE* pipe = ::popen(command.c_str(), "w");
  ASSERT_NE(pipe, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), pipe), bytes.size());
  ASSERT_EQ(::pclose(pipe), 0);
}

inline void xclip_copy_text(const std::string& text) {
  xclip_copy("UTF8_STRING", std::vector<std::uint8_t>(text.begin(), text.end()));
}

/** What xclip reads from CLIPBOARD for a target. */
inline std::vector<std::uint8_t> xclip_read(const std::string& target) {
  const std::string command = "timeout 10 xclip -selection clipboard -o -t " + shell_quote(target) + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::vector<std::uint8_t> out;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
  ::pclose(pipe);
  return out;
}

inline std::string xclip_read_text(const std::string& target = "UTF8_STRING") {
  auto bytes = xclip_read(target);
  return std::string(bytes.begin(), bytes.end());
}

/**
 * The test X client (tests/desktop/x_client.cpp) running with `args` until this is destroyed; the
 * constructor returns once it has set itself up (`ready`), or after 5 s without that.
 */
class XClient {
 public:
  explicit XClient(const std::vector<std::string>& args) {
    int in[2], out[2];
    // Close-on-exec: the xclip owners a test starts later must not keep this client's input open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> argv_text = {VONDO_X_CLIENT};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, VONDO_X_CLIENT, &actions, nullptr, argv.data(), ::environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    pollfd fd{out[0], POLLIN, 0};
    char line[8] = {};
    ready_ = pid_ > 0 && ::poll(&fd, 1, 5000) == 1 && ::read(out[0], line, 6) == 6 && std::string(line) == "ready\n";
    stdout_ = out[0];
  }
  ~XClient() {
    stop();
    if (stdout_ >= 0) ::close(stdout_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool ready() const { return ready_; }

  /** Waits until a reader has asked it for `target` (its "request TARGET" line); false on timeout. */
  bool wait_request(const std::string& target, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const std::string wanted = "request " + target + "\n";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(wanted) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{stdout_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) != 1) return false;
      char chunk[256];
      const ssize_t got = ::read(stdout_, chunk, sizeof chunk);
      if (got <= 0) return false;
      output_.append(chunk, static_cast<size_t>(got));
    }
    return true;
  }

  /** Closes its standard input, which ends it, and waits for it. */
  void stop() {
    if (stdin_ >= 0) ::close(std::exchange(stdin_, -1));
    if (pid_ > 0) ::waitpid(std::exchange(pid_, -1), nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string output_;  // what it printed after "ready"
  bool ready_ = false;
};

/** Events the capture code emitted, in order. */
struct Recorder {
  struct Event {
    std::optional<std::string> window;
    std::string name;
    nlohmann::ordered_json payload;
  };

  std::mutex mutex;
  std::vector<Event> events;

  capture::EventSink sink() {
    return [this](const std::optional<std::string>& window, const std::string& name,
                  const nlohmann::ordered_json& payload) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back({window, name, payload});
    };
  }

  std::vector<Event> named(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Event> out;
    for (const auto& e : events) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    events.clear();
  }
};

}  // namespace vondo::testing
