#include "linux_hud.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vondo::linux_hud {

bool run_if_requested(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--linux-hud-helper") != 0) return false;
  // The popup is not part of this build yet.
  std::fprintf(stderr, "Vondo's HUD helper is not available in this build.\n");
  std::exit(1);
}

}  // namespace vondo::linux_hud
