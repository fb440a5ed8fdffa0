// Xlib plumbing shared by the clipboard reader, the clipboard owner and the clipboard watcher: our own
// connections with error handlers that never end the process, bounded waits for events, atoms and
// property reads.
//
// A connection opened here is used by one thread at a time. Protocol errors on it are recorded instead
// of ending the process; a lost connection marks it lost and the caller gives up on it.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
// libxdo's header is C without a C++ guard.
extern "C" {
#include <xdo.h>
}
// Xlib's `Status` macro would shadow the back end's Status; every X header is included above.
#undef Status

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace vondo::clipboard::x11 {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
  void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

/** Installs the process's error handlers (once); safe to call again. Call early on the main thread. */
void install_error_handlers();

/** A connection to the default display; error "no X11 display" (with the name) when none can be opened. */
Result<DisplayPtr> open_display();

/** The connection broke (I/O error); nothing more can be done with it. */
bool connection_lost(Display* display);

/** Whether a protocol error arrived since the last call, cleared by the call. */
bool take_protocol_error(Display* display);

enum class Wait { Ready, Timeout, Lost, Stopped };

/**
 * Waits until an event is queued or readable, the deadline passes, the connection breaks or a stop is
 * requested through `stop`.
 */
Wait wait_for_events(Display* display, Clock::time_point deadline, std::stop_token stop = {});

Atom atom(Display* display, const char* name);
std::string atom_name(Display* display, Atom atom);

/** A window property read whole (format 32 items are unpacked to 4 bytes each). */
struct Property {
  Atom type = None;
  int format = 0;
  std::vector<std::uint8_t> bytes;
  unsigned long size_hint() const;  // the INCR announcement's size
};

/** Reads the whole property, deleting it when `remove`; error when it is missing or over `limit` bytes. */
Result<Property> read_property(Display* display, Window window, Atom property, bool remove, std::size_t limit);

/** The largest data the server accepts in one property change. */
std::size_t max_property_bytes(Display* display);

}  // namespace vondo::clipboard::x11
