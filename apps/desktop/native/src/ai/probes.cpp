// Hardware and power probes: total memory, graphics adapters, the battery, and the capture thread's
// cached on-battery test.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "ai.hpp"
#include "ai/text.hpp"
#include "paths.hpp"

// Reads hardware facts from the proc and sys trees and from `lspci`, and turns them into JSON
// profiles and a yes-or-no battery answer. The readers take their root directories or listing
// function as parameters, so they can run against prepared data. Absent or malformed input yields
// zero, an empty list or a default state instead of an error. `on_battery()` goes through a
// process-wide cache guarded by a mutex, which keeps frequent callers from reading the sys tree
// each time.
extern char** environ;

namespace vondo::ai {
namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

constexpr auto kBatteryCacheLife = std::chrono::seconds(10);

// A final line feed adds no empty last line, and a carriage return before a line feed is removed:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::uint64_t total_memory(const fs::path& proc_root) {
  auto text = paths::read_text_file(proc_root / "meminfo");
  if (!text) return 0;
  for (const auto& line : lines_of(*text)) {
    // The position argument 0 makes `rfind` test the start of the line only.
    if (line.rfind("MemTotal:", 0) != 0) continue;
    std::istringstream fields(line);
    std::string label, number;
    fields >> label >> number;
    std::uint64_t kib = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), kib);
    // The whole field must be digits that fit in 64 bits. A sound line such as "MemTotal: 16384
    // kB" goes on to give 16384 * 1024 = 16777216 bytes.
    if (number.empty() || error != std::errc() || end != number.data() + number.size()) return 0;
    return kib * 1024;
  }
  return 0;
}

/** Invalid UTF-8 sequences become U+FFFD. */
std::string valid_utf8(const std::string& text) {
  // Goes through JSON because `dump` can replace bad sequences; parsing the result removes the
  // quotes and escapes again. Left as they are, such bytes would make a later default `dump` of
  // the profile throw.
  const std::string quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

}  // namespace

ordered PowerState::to_json() const {
  return ordered{{"hasBattery", has_battery},
                 {"batteryPercent", battery_percent ? ordered(*battery_percent) : ordered(nullptr)},
                 {"charging", charging}};
}

// Returns the first entry, by sorted path, that is a battery with a usable capacity. Without a
// supply directory the list stays empty and the default state comes back.
PowerState read_power_state(const fs::path& sys_root) {
  const fs::path supplies = sys_root / "class" / "power_supply";
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(supplies, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes a machine with several batteries report the same
  // one every time.
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    if (trim_space(paths::read_text_file(entry / "type").value_or("")) != "Battery") continue;
    auto capacity = paths::read_text_file(entry / "capacity");
    if (!capacity) continue;
    const std::string number = trim_space(*capacity);
    unsigned value = 0;
    const auto [end, parsed] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Values above 255 or with stray characters skip this entry. Those from 101 to 255 are
    // accepted and capped below, so "104" reads as 100 while "300" moves on to the next supply.
    if (number.empty() || parsed != std::errc() || end != number.data() + number.size() || value > 255) continue;
    PowerState state;
    state.has_battery = true;
    state.battery_percent = static_cast<std::uint8_t>(std::min(value, 100u));
    // Anything but "Discharging" counts as charging, including "Full", "Not charging" and a
    // missing status file.
    state.charging = trim_space(paths::read_text_file(entry / "status").value_or("")) != "Discharging";
    return state;
  }
  return PowerState{};
}

std::optional<std::string> run_lspci() {
  int out[2];
  // Close-on-exec keeps the child from inheriting the original pipe ends; the duplicate made on
  // its standard output does not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char program[] = "lspci";
  char* argv[] = {program, nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawnp(&child, "lspci", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  // Reads to the end before waiting: a child blocked on a full pipe would never exit. The end
  // arrives only because the parent has closed its own write end above.
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // Reaps the child so that no zombie remains. Its exit status is not examined, so whatever text
  // was read is returned.
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return text;
}

ordered llm_hardware_profile(const fs::path& proc_root, const AdapterListing& adapters) {
  ordered gpus = ordered::array();
  if (auto listing = adapters ? adapters() : std::nullopt) {
    for (const auto& line : lines_of(valid_utf8(*listing))) {
      if (line.find("VGA") == std::string::npos && line.find("3D controller") == std::string::npos) continue;
      // The space in the pattern skips the colon inside the bus address: "01:00.0 VGA compatible
      // controller: Example Card" gives "Example Card".
      const auto colon = line.find(": ");
      gpus.push_back(ordered{{"name", colon == std::string::npos ? line : line.substr(colon + 2)}, {"memoryBytes", 0}});
    }
  }
  return ordered{
      {"memoryBytes", total_memory(proc_root)}, {"gpus", gpus}, {"accelerationAvailable", true}, {"backend", "Vulkan"}};
}

ordered fallback_hardware_profile() {
  return ordered{{"memoryBytes", 0}, {"gpus", ordered::array()}, {"accelerationAvailable", false}, {"backend", "CPU"}};
}

bool BatteryCache::on_battery() {
  // Held during the read as well, so callers arriving with a stale value wait for one refresh
  // instead of each starting their own.
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = now_();
  // A reading taken at 0 s still serves at 9 s and is replaced at 10 s; before the first call
  // `read_at_` is empty, which forces a read.
  if (!read_at_ || now - *read_at_ >= kBatteryCacheLife) {
    const PowerState state = read_();
    // A machine without a battery counts as not being on battery.
    on_battery_ = state.has_battery && !state.charging;
    read_at_ = now;
  }
  return on_battery_;
}

bool on_battery() {
  // Never destroyed: AI work on worker threads asks until the process ends.
  static auto* cache =
      new BatteryCache([] { return read_power_state(); }, [] { return std::chrono::steady_clock::now(); });
  return cache->on_battery();
}

}  // namespace vondo::ai
