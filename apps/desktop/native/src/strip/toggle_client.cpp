// The "--strip" role: a later launch asks the running instance to toggle the strip through the local
// endpoint, before it would start a desktop role of its own.
#include <cstring>
#include <variant>

#include "mcp_proxy.hpp"
#include "strip.hpp"

namespace vondo::strip {

bool run_strip_toggle(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--strip") != 0) return false;
  const auto outcome = mcp_proxy::bridge_call("strip.toggle", nlohmann::json::object(), mcp_proxy::kStripLimit);
  return std::holds_alternative<nlohmann::json>(outcome);
}

}  // namespace vondo::strip
