// vondo_x_client: another X client for the tests, the kind of program the clipboard and capture code
// meet on a real desktop. It sets itself up, prints "ready", and runs until its standard input closes.
//
//   vondo_x_client focus INSTANCE CLASS
//       a window with that WM_CLASS and our _NET_WM_PID, named by the root's _NET_ACTIVE_WINDOW as a
//       window manager would (the test display has none)
//   vondo_x_client own [--silent | --stall | --drip MS] TARGET VALUE [TARGET VALUE ...]
//       owns CLIPBOARD and serves each TARGET with VALUE; --silent never answers, --stall announces an
//       incremental transfer and never sends a chunk, --drip sends one byte of it every MS milliseconds
//       (and goes on after losing the selection, as such an owner does); each request it receives
//       is announced as a line "request TARGET" on standard output
//   vondo_x_client grab KEYSYM MODIFIER...
//       grabs the key with those modifiers (control, shift, mod1, mod4) on the root window, as another
//       program's global shortcut would
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Mode { Serve, Silent, Stall, Drip };

struct Drip {
  Window requestor;
  Atom property;
  Atom type;
  bool waiting_for_delete = true;  // the next byte goes out once the requestor took the last one
  Clock::time_point next;
};

int usage() {
  std::fprintf(
      stderr,
      "usage: vondo_x_client focus INSTANCE CLASS | own [--silent|--stall|--drip MS] TARGET VALUE... | grab KEYSYM "
      "MODIFIER...\n");
  return 2;
}

void ready() {
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
}

/** Waits for X events or the end of standard input (true) for at most `ms`. */
bool stdin_closed(Display* d, int ms) {
  if (XPending(d) > 0) return false;
  pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  ::poll(fds, 2, ms);
  if (fds[1].revents & (POLLIN | POLLHUP)) {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return true;
  }
  return false;
}

int focus(Display* d, const std::string& instance, const std::string& class_name) {
  const Window root = DefaultRootWindow(d);
  const Window window = XCreateSimpleWindow(d, root, 0, 0, 100, 100, 0, 0, 0);
  std::string wm_class = instance + '\0' + class_name + '\0';
  XChangeProperty(d, window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(wm_class.data()), static_cast<int>(wm_class.size()));
  long pid = ::getpid();
  XChangeProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(d, window);
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  long value = static_cast<long>(window);
  XChangeProperty(d, root, active, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
  XSync(d, False);
  ready();
  while (!stdin_closed(d, 1000)) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
    }
  }
  XDeleteProperty(d, root, active);
  XSync(d, False);
  return 0;
}

int grab(Display* d, const char* keysym_name, char** modifier_names, int count) {
  const KeySym keysym = XStringToKeysym(keysym_name);
  const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(d, keysym);
  if (keycode == 0) return usage();
  unsigned int modifiers = 0;
  for (int i = 0; i < count; ++i) {
    const std::string name = modifier_names[i];
    if (name == "control")
      modifiers |= ControlMask;
    else if (name == "shift")
      modifiers |= ShiftMask;
    else if (name == "mod1")
      modifiers |= Mod1Mask;
    else if (name == "mod4")
      modifiers |= Mod4Mask;
    else
      return usage();
  }
  XGrabKey(d, keycode, modifiers, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  ready();
  while (!stdin_closed(d, 1000)) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
    }
  }
  return 0;
}

// Tells the test which target was asked for, so it can wait for the read instead of sleeping.
void announce_request(Display* d, Atom target) {
  char* name = XGetAtomName(d, target);
  std::printf("request %s\n", name ? name : "");
  std::fflush(stdout);
  if (name) XFree(name);
}

int own(Display* d, Mode mode, int drip_ms, const std::map<std::string, std::string>& values) {
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom targets = XInternAtom(d, "TARGETS", False);
  const Atom incr = XInternAtom(d, "INCR", False);
  XSetSelectionOwner(d, clipboard, window, CurrentTime);
  XSync(d, False);
  if (XGetSelectionOwner(d, clipboard) != window) {
    std::fputs("vondo_x_client: could not take the clipboard\n", stderr);
    return 1;
  }
  ready();
  std::list<Drip> drips;
  for (;;) {
    const int wait_ms = drips.empty() ? 1000 : std::max(1, drip_ms / 4);
    if (stdin_closed(d, wait_ms)) return 0;
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
        for (auto& drip : drips) {
          if (drip.requestor == event.xproperty.window && drip.property == event.xproperty.atom &&
              drip.waiting_for_delete) {
            drip.waiting_for_delete = false;
            drip.next = Clock::now() + std::chrono::milliseconds(drip_ms);
          }
        }
        continue;
      }
      if (event.type != SelectionRequest) continue;
      const XSelectionRequestEvent& request = event.xselectionrequest;
      announce_request(d, request.target);
      if (mode == Mode::Silent) continue;
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = request.requestor;
      reply.selection = request.selection;
      reply.target = request.target;
      reply.time = request.time;
      reply.property = None;
      char* raw_name = XGetAtomName(d, request.target);
      const std::string name = raw_name ? raw_name : "";
      if (raw_name) XFree(raw_name);
      if (request.target == targets) {
        std::vector<Atom> list = {targets};
        for (const auto& [target, value] : values) list.push_back(XInternAtom(d, target.c_str(), False));
        XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        reply.property = request.property;
      } else if (auto found = values.find(name); found != values.end()) {
        if (mode == Mode::Serve) {
          XChangeProperty(d, request.requestor, request.property, request.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(found->second.data()),
                          static_cast<int>(found->second.size()));
        } else {
          XSelectInput(d, request.requestor, PropertyChangeMask);
          long size = 1 << 20;  // announced; the bytes never all come
          XChangeProperty(d, request.requestor, request.property, incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          if (mode == Mode::Drip) drips.push_back({request.requestor, request.property, request.target, true, {}});
        }
        reply.property = request.property;
      }
      XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    }
    const auto now = Clock::now();
    for (auto& drip : drips) {
      if (drip.waiting_for_delete || now < drip.next) continue;
      const unsigned char byte = 'x';
      XChangeProperty(d, drip.requestor, drip.property, drip.type, 8, PropModeReplace, &byte, 1);
      drip.waiting_for_delete = true;
    }
    XSync(d, False);
  }
}

int on_error(Display*, XErrorEvent*) { return 0; }  // a requestor that went away mid-transfer

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fputs("vondo_x_client: no display\n", stderr);
    return 1;
  }
  XSetErrorHandler(on_error);
  const std::string command = argv[1];
  if (command == "focus" && argc == 4) return focus(d, argv[2], argv[3]);
  if (command == "grab" && argc >= 3) return grab(d, argv[2], argv + 3, argc - 3);
  if (command != "own") return usage();
  Mode mode = Mode::Serve;
  int drip_ms = 0;
  int at = 2;
  if (at < argc && std::strcmp(argv[at], "--silent") == 0) {
    mode = Mode::Silent;
    ++at;
  } else if (at < argc && std::strcmp(argv[at], "--stall") == 0) {
    mode = Mode::Stall;
    ++at;
  } else if (at + 1 < argc && std::strcmp(argv[at], "--drip") == 0) {
    mode = Mode::Drip;
    drip_ms = std::atoi(argv[at + 1]);
    at += 2;
  }
  if (at >= argc || (argc - at) % 2 != 0) return usage();
  std::map<std::string, std::string> values;
  for (; at < argc; at += 2) values[argv[at]] = argv[at + 1];
  return own(d, mode, drip_ms, values);
}
