#include "mcp_proxy.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vondo::mcp_proxy {

bool run_mcp_proxy(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "mcp") != 0) return false;
  // The agent forwarder is not part of this build yet; answer on stderr, never on the protocol stream.
  std::fprintf(stderr, "Vondo's agent forwarder is not available in this build.\n");
  std::exit(1);
}

}  // namespace vondo::mcp_proxy
