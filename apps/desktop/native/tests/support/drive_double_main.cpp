// The cloud-drive double as a process of its own, for the page suites and the whole-app checks:
// prints its origin ("http://127.0.0.1:PORT") on one line, then serves until its standard input ends.
// Behaviours are chosen through POST /__double/control (drive_double.hpp).
#include <unistd.h>

#include <cstdio>

#include "drive_double.hpp"

int main() {
  vondo::testing::DriveDouble drive;
  std::printf("%s\n", drive.origin().c_str());
  std::fflush(stdout);
  char sink[256];
  while (::read(STDIN_FILENO, sink, sizeof sink) > 0) {
  }
  return 0;
}
