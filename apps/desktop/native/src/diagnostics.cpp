#include "diagnostics.hpp"

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>

#include "shell/guarded.hpp"

namespace vondo::diagnostics {
namespace {

using Ring = std::deque<std::string>;

// The rings are never destroyed: threads still running while the process exits may log a last line.
Guarded<Ring>& diagnostic_ring() {
  static auto* ring = new Guarded<Ring>();
  return *ring;
}

Guarded<Ring>& support_ring() {
  static auto* ring = new Guarded<Ring>();
  return *ring;
}

std::uint64_t now_epoch_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void append(Guarded<Ring>& ring, std::string line) {
  auto lock = ring.lock();
  if (!lock.ok()) return;  // a poisoned ring stops recording
  auto& lines = *lock.value();
  lines.push_back(std::move(line));
  while (lines.size() > kMaxLines) lines.pop_front();
}

std::vector<std::string> copy(Guarded<Ring>& ring) {
  auto lock = ring.lock();
  if (!lock.ok()) return {};
  const auto& lines = *lock.value();
  return {lines.begin(), lines.end()};
}

}  // namespace

std::string format_line(std::string_view tag, std::uint64_t epoch_ms, std::string_view text) {
  std::string line = "[vondo:";
  line.append(tag);
  line += ' ';
  line += std::to_string(epoch_ms);
  line += "] ";
  line.append(text);
  return line;
}

void debug_line(std::string_view tag, std::string_view text) {
  std::string line = format_line(tag, now_epoch_ms(), text);
  // Printed before the ring is locked; a closed stderr is not an error.
  std::string printed = line + '\n';
  std::fwrite(printed.data(), 1, printed.size(), stderr);
  append(diagnostic_ring(), std::move(line));
}

void record_support_line(std::string line) { append(support_ring(), std::move(line)); }

std::vector<std::string> diagnostic_log_lines() { return copy(diagnostic_ring()); }

std::vector<std::string> support_log_lines() { return copy(support_ring()); }

nlohmann::json p2p_diagnostic_payload(std::string_view event, const nlohmann::json& details) {
  // nlohmann::json keeps object keys sorted, which is the order the windows expect.
  nlohmann::json payload = nlohmann::json::object();
  payload["event"] = std::string(event);
  if (details.is_object()) {
    for (const auto& [key, value] : details.items()) payload[key] = value;
  }
  return payload;
}

}  // namespace vondo::diagnostics
