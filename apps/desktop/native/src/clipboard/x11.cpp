/*
 * Keeps a locked, process-wide table of the X connections opened here, and turns Xlib's error
 * callbacks into flags in it that callers poll. open_display puts a connection in the table and
 * DisplayCloser takes it out; in between, the handlers set its flags, while connection_lost and
 * take_protocol_error read them. Since a failing Xlib call returns here instead of ending the
 * process, waits and property reads test the lost flag after talking to the server. Property reads
 * gather chunks into one byte vector, whatever the item format.
 */
#include "clipboard/x11.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

namespace vondo::clipboard::x11 {
namespace {

struct ConnectionFlags {
  // Once set it stays set for the life of the entry, unlike protocol_error, which
  // take_protocol_error clears.
  bool lost = false;
  bool protocol_error = false;
};

// The registry is never destroyed: the error handlers it serves stay installed until the process is gone,
// and Xlib may call them while the process ends.
std::mutex& registry_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

/** Our own connections; errors on any other connection go to the handler that was there before. */
std::map<Display*, ConnectionFlags>& registry() {
  static auto* connections = new std::map<Display*, ConnectionFlags>;
  return *connections;
}

XErrorHandler previous_error_handler = nullptr;
XIOErrorHandler previous_io_handler = nullptr;

// The lock is released before the earlier handler is called, so foreign code never runs while the
// registry is held.
int on_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    auto found = registry().find(display);
    if (found != registry().end()) {
      found->second.protocol_error = true;
      return 0;
    }
  }
  return previous_error_handler ? previous_error_handler(display, event) : 0;
}

int on_io_error(Display* display) {
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    auto found = registry().find(display);
    if (found != registry().end()) {
      found->second.lost = true;
      return 0;  // the exit handler below keeps the process alive
    }
  }
  return previous_io_handler ? previous_io_handler(display) : 0;
}

// Xlib's default exit handler ends the process. This one returns, so the Xlib call that failed
// returns to its caller, which has to ask connection_lost before it trusts the result.
void on_io_exit(Display* display, void*) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  auto found = registry().find(display);
  if (found != registry().end()) found->second.lost = true;
}

}  // namespace

void DisplayCloser::operator()(Display* display) const {
  if (!display) return;
  bool lost;
  {
    // Held only for the lookup: XCloseDisplay may run the error handlers, which take this same
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(registry_mutex());
    lost = registry()[display].lost;
  }
  // A broken connection is only released, never talked to again.
  if (!lost) XCloseDisplay(display);
  std::lock_guard<std::mutex> lock(registry_mutex());
  registry().erase(display);
}

// A second installation would save our own handlers as the previous ones, and an error on a
// foreign connection would then recurse without end.
void install_error_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    previous_error_handler = XSetErrorHandler(on_error);
    previous_io_handler = XSetIOErrorHandler(on_io_error);
  });
}

Result<DisplayPtr> open_display() {
  install_error_handlers();
  const char* name = XDisplayName(nullptr);
  Display* display = XOpenDisplay(nullptr);
  if (!display) return fail(std::string("no X11 display (") + (name && *name ? name : "DISPLAY is not set") + ")");
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    // Assigned rather than merely inserted, so flags left under a reused address do not carry
    // over.
    registry()[display] = ConnectionFlags{};
  }
  XSetIOErrorExitHandler(display, on_io_exit, nullptr);
  return DisplayPtr(display);
}

bool connection_lost(Display* display) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  auto found = registry().find(display);
  return found != registry().end() && found->second.lost;
}

bool take_protocol_error(Display* display) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  auto found = registry().find(display);
  if (found == registry().end()) return false;
  // Read and cleared under one lock, so an error recorded by another thread is not wiped unseen.
  // Errors arrive asynchronously: one for a request still in Xlib's buffer is not counted yet.
  return std::exchange(found->second.protocol_error, false);
}

Wait wait_for_events(Display* display, Clock::time_point deadline, std::stop_token stop) {
  // A stop request writes to this descriptor, so that the poll below ends with it.
  int wake = -1;
  if (stop.stop_possible()) {
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return Wait::Lost;
  }
  // Declared before the stop callback and so destroyed after it. The callback's destructor waits
  // for a call running on another thread, so the descriptor is not closed under a write.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{wake};
  std::stop_callback on_stop(stop, [wake] {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
  });
  for (;;) {
    if (stop.stop_requested()) return Wait::Stopped;
    if (connection_lost(display)) return Wait::Lost;
    // XPending also flushes our requests and reads the socket, so it comes before the poll, which
    // cannot see events Xlib has already queued. It can itself find the connection broken, hence
    // the second check after it.
    if (XPending(display) > 0) return Wait::Ready;
    if (connection_lost(display)) return Wait::Lost;
    const auto now = Clock::now();
    if (now >= deadline) return Wait::Timeout;
    // Rounded up: with 0.4 ms left the cast gives 0, and poll would return at once and spin until
    // the deadline; the added 1 makes it sleep.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready =
        ::poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max())));
    if (ready < 0 && errno != EINTR) return Wait::Lost;
    // A hang-up with data still readable goes round again, so that XPending can take in the last
    // events first.
    if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLIN)) return Wait::Lost;
  }
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::string atom_name(Display* display, Atom value) {
  if (value == None) return {};
  char* name = XGetAtomName(display, value);
  if (!name) return {};
  std::string out(name);
  XFree(name);
  return out;
}

unsigned long Property::size_hint() const {
  if (bytes.size() < 4) return 0;
  std::uint32_t value;
  std::memcpy(&value, bytes.data(), 4);
  return value;
}

// The limit is checked after each chunk is appended, so up to one chunk beyond it may be held for
// a moment. Every error return comes before the deletion and leaves the property in place. A
// property that exists but is empty succeeds with no bytes.
Result<Property> read_property(Display* display, Window window, Atom property, bool remove, std::size_t limit) {
  Property out;
  long offset = 0;                       // in 32-bit units
  constexpr long kChunkUnits = 1 << 20;  // 4 MiB a request
  for (;;) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Deleting only with the last chunk keeps the rest readable.
    int status = XGetWindowProperty(display, window, property, offset, kChunkUnits, False, AnyPropertyType, &type,
                                    &format, &items, &after, &data);
    if (status != Success || connection_lost(display)) {
      if (data) XFree(data);
      return fail("the clipboard property could not be read");
    }
    if (type == None) {
      if (data) XFree(data);
      return fail("the clipboard owner gave no data");
    }
    out.type = type;
    out.format = format;
    if (format == 32) {
      // Xlib hands 32-bit items over as longs.
      const auto* longs = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < items; ++i) {
        // A long has 8 bytes on 64-bit Linux, so copying the array raw would put 4 extra bytes
        // after each item.
        std::uint32_t v = static_cast<std::uint32_t>(longs[i]);
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        out.bytes.insert(out.bytes.end(), p, p + 4);
      }
    } else {
      const size_t n = items * static_cast<size_t>(format / 8);
      out.bytes.insert(out.bytes.end(), data, data + n);
    }
    if (data) XFree(data);
    if (out.bytes.size() > limit) return fail("the clipboard data is larger than " + std::to_string(limit) + " bytes");
    if (after == 0) break;
    // The offset counts 32-bit units whatever the format: a full chunk of 4194304 single bytes
    // advances it by 1048576, as do 1048576 items of format 32.
    offset += static_cast<long>((format == 32 ? items * 4 : items * static_cast<unsigned long>(format / 8)) / 4);
  }
  if (remove) XDeleteProperty(display, window, property);
  return out;
}

std::size_t max_property_bytes(Display* display) {
  // Both calls count in 4-byte units, and the extended one gives 0 when the server lacks big
  // requests. With 65535 units the result is 262140 - 1024 = 261116 bytes.
  long units = XExtendedMaxRequestSize(display);
  if (units == 0) units = XMaxRequestSize(display);
  // Leave room for the request's own header.
  return static_cast<std::size_t>(std::max<long>(units * 4 - 1024, 4096));
}

}  // namespace vondo::clipboard::x11
