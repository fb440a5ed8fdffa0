#include "shell/log.hpp"

#include <cstdio>
#include <string>

namespace vondo::shell {
namespace {

// Never destroyed: threads still running while the process exits may log.
LogSink& sink() {
  static auto* value = new LogSink();
  return *value;
}

}  // namespace

void set_log_sink(LogSink value) { sink() = std::move(value); }

void log(std::string_view tag, std::string_view text) {
  if (sink()) {
    sink()(tag, text);
    return;
  }
  std::string line = "[vondo:" + std::string(tag) + "] " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace vondo::shell
