// The program's owner of the X11 CLIPBOARD selection (or of PRIMARY, for the terminals that paste it):
// a thread with its own connection that takes the selection for our writes and serves the flavours to
// other clients, large ones through INCR, until another client takes the selection. The thread runs until its
// connection breaks or the owner stops
// (`ClipboardOwner::stop` or its destructor, which join it).
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "clipboard.hpp"
#include "clipboard/x11.hpp"
#include "diagnostics.hpp"

namespace vondo::clipboard {
namespace {

constexpr auto kRequestWait = std::chrono::seconds(2);
constexpr auto kTimestampWait = std::chrono::seconds(1);
constexpr auto kTransferStall = std::chrono::seconds(5);
constexpr std::size_t kIncrChunk = 256 * 1024;
constexpr const char* kThreadName = "vondo-clip-own";

/** One INCR transfer to a requestor: the next chunk goes out when it deletes the property. */
struct Transfer {
  Window requestor = None;
  Atom property = None;
  Atom type = None;
  std::shared_ptr<const shell::Bytes> bytes;
  std::size_t offset = 0;
  bool done = false;  // the closing empty chunk was sent
  x11::Clock::time_point last_activity;
};

struct OwnRequest {
  std::vector<Flavor> flavors;
  std::promise<Status> done;
};

}  // namespace

struct ClipboardOwner::Impl {
  explicit Impl(std::string name) : selection_name_(std::move(name)) {}
  ~Impl() { stop(); }  // the thread closes its connection and wake-up pipe as it ends

  Status ensure_started() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (running_) return ok_status();
    if (stopped_) return fail("the program is quitting");
    // A thread that ended with its connection is joined before the next one starts.
    if (thread_.joinable()) thread_.join();
    auto display = x11::open_display();
    if (!display.ok()) return display.error();
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail("no wake-up pipe");
    display_ = std::move(display.value());
    Display* d = display_.get();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, window_, PropertyChangeMask);
    atoms_.clipboard = x11::atom(d, selection_name_.c_str());
    atoms_.targets = x11::atom(d, "TARGETS");
    atoms_.timestamp = x11::atom(d, "TIMESTAMP");
    atoms_.incr = x11::atom(d, "INCR");
    atoms_.utf8 = x11::atom(d, "UTF8_STRING");
    atoms_.text = x11::atom(d, "TEXT");
    atoms_.stamp_property = x11::atom(d, "VONDO_CLIPBOARD_STAMP");
    XSync(d, False);
    chunk_ = std::min(kIncrChunk, x11::max_property_bytes(d));
    running_ = true;
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return ok_status();
  }

  void stop() {
    std::jthread thread;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
      thread = std::move(thread_);
      if (thread.joinable()) {
        thread.request_stop();
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
      }
    }
    if (thread.joinable()) thread.join();
  }

  Status own(std::vector<Flavor> flavors) {
    auto request = std::make_shared<OwnRequest>();
    request->flavors = std::move(flavors);
    auto answer = request->done.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_) return fail("the clipboard connection was lost");
      requests_.push_back(request);
      const char byte = 1;
      [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);  // the pipe stays open while running
    }
    if (answer.wait_for(kRequestWait) != std::future_status::ready) return fail("the clipboard owner did not answer");
    return answer.get();
  }

 private:
  struct Atoms {
    Atom clipboard, targets, timestamp, incr, utf8, text, stamp_property;
  };

  void run(std::stop_token stop) {
    pthread_setname_np(pthread_self(), kThreadName);
    Display* d = display_.get();
    for (;;) {
      take_requests();
      if (x11::connection_lost(d) || stop.stop_requested()) break;
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        handle(event);
      }
      XFlush(d);
      drop_stalled_transfers();
      // Events Xlib read in while it wrote wait in its queue, where a poll of the socket cannot see them.
      if (XEventsQueued(d, QueuedAlready) > 0) continue;
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // Requests and the stop come through the wake pipe: only a transfer that may stall needs a clock.
      ::poll(fds, 2, transfers_.empty() ? -1 : 1000);
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    const bool lost = x11::connection_lost(d);
    if (lost) diagnostics::debug_line("clipboard", "owner stopped: the X11 connection was lost");
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    for (auto& request : requests_) request->done.set_value(fail("the clipboard connection was lost"));
    requests_.clear();
    ::close(wake_[0]);
    ::close(wake_[1]);
    wake_[0] = wake_[1] = -1;
    transfers_.clear();
    flavors_.clear();
    if (lost) {
      (void)display_.release();  // a broken connection is not closed
    } else {
      display_.reset();
    }
  }

  void take_requests() {
    std::deque<std::shared_ptr<OwnRequest>> taken;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      taken.swap(requests_);
    }
    for (auto& request : taken) request->done.set_value(take_selection(std::move(request->flavors)));
  }

  /** The server's time now, from a property change on our own window. Other events stay queued. */
  std::optional<Time> server_time() {
    Display* d = display_.get();
    XChangeProperty(d, window_, atoms_.stamp_property, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XFlush(d);
    const auto deadline = x11::Clock::now() + kTimestampWait;
    struct Match {
      Window window;
      Atom atom;
    } match{window_, atoms_.stamp_property};
    auto is_stamp = [](Display*, XEvent* event, XPointer arg) -> Bool {
      auto* m = reinterpret_cast<Match*>(arg);
      return event->type == PropertyNotify && event->xproperty.window == m->window && event->xproperty.atom == m->atom;
    };
    for (;;) {
      XEvent event;
      if (XCheckIfEvent(d, &event, is_stamp, reinterpret_cast<XPointer>(&match))) return event.xproperty.time;
      const auto now = x11::Clock::now();
      if (now >= deadline || x11::connection_lost(d)) return std::nullopt;
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
  }

  Status take_selection(std::vector<Flavor> flavors) {
    Display* d = display_.get();
    auto time = server_time();
    if (!time) return fail("the X server did not answer");
    flavors_ = std::move(flavors);
    owned_since_ = *time;
    XSetSelectionOwner(d, atoms_.clipboard, window_, *time);
    if (XGetSelectionOwner(d, atoms_.clipboard) != window_) {
      flavors_.clear();
      return fail("another program kept the clipboard");
    }
    return ok_status();
  }

  const Flavor* flavor_for(Atom target) {
    const std::string name = x11::atom_name(display_.get(), target);
    for (const auto& flavor : flavors_) {
      if (flavor.target == name) return &flavor;
    }
    return nullptr;
  }

  /** The property type a target's data is announced with. */
  Atom type_for(Atom target) {
    if (target == atoms_.text) return atoms_.utf8;
    return target;
  }

  void handle(const XEvent& event) {
    switch (event.type) {
      case SelectionRequest:
        serve(event.xselectionrequest);
        break;
      case SelectionClear:
        if (event.xselectionclear.selection == atoms_.clipboard) flavors_.clear();
        break;
      case PropertyNotify:
        if (event.xproperty.state == PropertyDelete) {
          continue_transfer(event.xproperty.window, event.xproperty.atom);
        }
        break;
      default:
        break;
    }
  }

  void serve(const XSelectionRequestEvent& request) {
    Display* d = display_.get();
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    const Atom property = request.property != None ? request.property : request.target;  // obsolete requestors
    const bool ours = request.selection == atoms_.clipboard && !flavors_.empty() &&
                      (request.time == CurrentTime || request.time >= owned_since_);
    if (ours && request.target == atoms_.targets) {
      std::vector<Atom> list = {atoms_.targets, atoms_.timestamp};
      for (const auto& flavor : flavors_) list.push_back(x11::atom(d, flavor.target.c_str()));
      XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
      reply.property = property;
    } else if (ours && request.target == atoms_.timestamp) {
      long stamp = static_cast<long>(owned_since_);
      XChangeProperty(d, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&stamp), 1);
      reply.property = property;
    } else if (const Flavor* flavor = ours ? flavor_for(request.target) : nullptr) {
      const Atom type = type_for(request.target);
      if (flavor->bytes->size() > chunk_) {
        // INCR: announce the size; each deletion by the requestor asks for the next chunk.
        XSelectInput(d, request.requestor, PropertyChangeMask);
        long size = static_cast<long>(flavor->bytes->size());
        XChangeProperty(d, request.requestor, property, atoms_.incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        transfers_.push_back(Transfer{request.requestor, property, type, flavor->bytes, 0, false, x11::Clock::now()});
      } else {
        XChangeProperty(d, request.requestor, property, type, 8, PropModeReplace, flavor->bytes->data(),
                        static_cast<int>(flavor->bytes->size()));
      }
      reply.property = property;
    }
    XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
  }

  void continue_transfer(Window requestor, Atom property) {
    Display* d = display_.get();
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != requestor || it->property != property) continue;
      if (it->done) {
        finish(it);
        return;
      }
      const std::size_t n = std::min(chunk_, it->bytes->size() - it->offset);
      XChangeProperty(d, requestor, property, it->type, 8, PropModeReplace, it->bytes->data() + it->offset,
                      static_cast<int>(n));
      it->offset += n;
      it->done = n == 0;  // the empty chunk ends the transfer
      it->last_activity = x11::Clock::now();
      XFlush(d);
      return;
    }
  }

  void finish(std::list<Transfer>::iterator it) {
    const Window requestor = it->requestor;
    transfers_.erase(it);
    for (const auto& other : transfers_) {
      if (other.requestor == requestor) return;
    }
    XSelectInput(display_.get(), requestor, NoEventMask);
  }

  void drop_stalled_transfers() {
    const auto now = x11::Clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      auto next = std::next(it);
      if (now - it->last_activity > kTransferStall) {
        diagnostics::debug_line("clipboard", "incremental transfer abandoned by its requestor");
        finish(it);
      }
      it = next;
    }
    x11::take_protocol_error(display_.get());  // a requestor that went away mid-transfer
  }

  const std::string selection_name_;  // CLIPBOARD, or PRIMARY
  std::mutex mutex_;
  bool running_ = false;
  bool stopped_ = false;  // the program is quitting: no thread starts again
  std::jthread thread_;
  std::deque<std::shared_ptr<OwnRequest>> requests_;
  int wake_[2] = {-1, -1};

  // Owner thread only.
  x11::DisplayPtr display_;
  Window window_ = None;
  Atoms atoms_{};
  std::size_t chunk_ = kIncrChunk;
  std::vector<Flavor> flavors_;
  Time owned_since_ = CurrentTime;
  std::list<Transfer> transfers_;
};

ClipboardOwner::ClipboardOwner(std::string selection) : impl_(std::make_unique<Impl>(std::move(selection))) {}

ClipboardOwner::~ClipboardOwner() = default;

Status ClipboardOwner::ensure_started() { return impl_->ensure_started(); }

void ClipboardOwner::stop() { impl_->stop(); }

Status ClipboardOwner::own(std::vector<Flavor> flavors) {
  auto started = impl_->ensure_started();
  if (!started.ok()) return started;
  return impl_->own(std::move(flavors));
}

}  // namespace vondo::clipboard
