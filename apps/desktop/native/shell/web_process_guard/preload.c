// The guard library that the program names in LD_PRELOAD for the processes it starts (see
// shell/web_process_guard.hpp). Before their main runs, WebKit's helpers (the web and network processes)
// turn their dumpable flag off, so that no other process of the user can attach to them or read their
// memory, which holds copied text; every process then takes the library out of its LD_PRELOAD, so that
// the programs it starts in turn do not load it.
//
// Built on its own, without the sanitizers of a test build: it is loaded into programs built without them.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

static int is_webkit_helper(void) {
  char exe[4096];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return 0;
  exe[length] = '\0';
  const char* name = strrchr(exe, '/');
  name = name ? name + 1 : exe;
  return strncmp(name, "WebKit", 6) == 0;  // WebKitWebProcess, WebKitNetworkProcess, WebKitGPUProcess
}

/** LD_PRELOAD without `self`: its entries are separated by colons or blanks. */
static void forget_self(const char* self) {
  const char* list = getenv("LD_PRELOAD");
  if (!list || !self) return;
  char* kept = malloc(strlen(list) + 1);
  if (!kept) return;
  size_t used = 0;
  for (const char* at = list; *at;) {
    const size_t length = strcspn(at, ": ");
    if (length > 0 && !(strlen(self) == length && strncmp(at, self, length) == 0)) {
      if (used > 0) kept[used++] = ':';
      memcpy(kept + used, at, length);
      used += length;
    }
    at += length;
    if (*at) ++at;
  }
  kept[used] = '\0';
  if (used == 0) {
    unsetenv("LD_PRELOAD");
  } else {
    setenv("LD_PRELOAD", kept, 1);
  }
  free(kept);
}

__attribute__((constructor)) static void guard(void) {
  if (is_webkit_helper()) prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  Dl_info info;
  if (dladdr((void*)&guard, &info) != 0) forget_self(info.dli_fname);
}
