// Where the shell's own diagnostic lines go. The application points it at its diagnostic log; until
// then lines go to standard error.
#pragma once

#include <functional>
#include <string_view>

namespace vondo::shell {

using LogSink = std::function<void(std::string_view tag, std::string_view text)>;

/** Set once, before the event loop starts. */
void set_log_sink(LogSink sink);
void log(std::string_view tag, std::string_view text);

}  // namespace vondo::shell
