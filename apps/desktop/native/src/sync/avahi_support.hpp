// What both Avahi responders share: the announced TXT list, the reading of a resolved service into a
// browse event, and the responder's poll thread. Used only by the two responders.
#pragma once

#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <map>
#include <set>
#include <string>

#include "sync.hpp"

namespace vondo::sync::avahi {

/**
 * The one Avahi library of this process, loaded on first use: avahi-daemon's client or the embeddable
 * responder. Both export `avahi_entry_group_free` (each its own), so one process never loads both: the
 * first choice stays and the other fails with an error text. Any thread.
 */
enum class Library { Client, Core };
/** A handle on the library (never closed), or the error text. */
Result<void*> load_library(Library library);
void* symbol_address(void* handle, const char* name);
/** The function `name` of a loaded library, cast to `Function`; null when absent. */
template <typename Function>
Function symbol(void* handle, const char* name) {
  return reinterpret_cast<Function>(symbol_address(handle, name));
}

/** The service type as Avahi names it (without the domain). */
inline constexpr const char* kAvahiServiceType = "_vondo-sync._tcp";

/** The TXT list of `start`, in its order; the caller frees it with `avahi_string_list_free`. */
AvahiStringList* txt_list(const DiscoveryStart& start);

/**
 * Collects the addresses resolved for each service (one per interface and protocol) so that each
 * resolved event carries every address the service was seen at. Poll thread only.
 */
class ResolvedServices {
 public:
  explicit ResolvedServices(std::shared_ptr<BrowseEvents> events) : events_(std::move(events)) {}
  /** A resolution of `name` at `address`: one resolved event with all its addresses so far. */
  void resolved(const char* name, const char* type, const char* domain, const AvahiAddress* address, std::uint16_t port,
                AvahiStringList* txt);
  /** The service left: its addresses are forgotten and a non-resolved event is passed on. */
  void removed(const char* name, const char* type, const char* domain);
  BrowseEvents& events() { return *events_; }

 private:
  std::shared_ptr<BrowseEvents> events_;
  std::map<std::string, std::vector<std::string>> addresses_;
};

/** Owns a threaded poll: stops its thread and frees it. */
class PollThread {
 public:
  PollThread() : poll_(avahi_threaded_poll_new()) {}
  PollThread(const PollThread&) = delete;
  PollThread& operator=(const PollThread&) = delete;
  ~PollThread() {
    stop();
    if (poll_) avahi_threaded_poll_free(poll_);
  }
  bool ok() const { return poll_ != nullptr; }
  const AvahiPoll* api() const { return avahi_threaded_poll_get(poll_); }
  /** Starts the thread, which names itself "vondo-p2p-avahi" first. */
  bool start() {
    timeval now{};
    avahi_elapse_time(&now, 0, 0);
    api()->timeout_new(api(), &now, name_thread, const_cast<AvahiPoll*>(api()));
    started_ = avahi_threaded_poll_start(poll_) == 0;
    return started_;
  }
  /** Ends the thread, waiting for it; the responder's objects may then be freed from this thread. */
  void stop() {
    if (started_) avahi_threaded_poll_stop(poll_);
    started_ = false;
  }

 private:
  static void name_thread(AvahiTimeout* timeout, void*);

  AvahiThreadedPoll* poll_;
  bool started_ = false;
};

}  // namespace vondo::sync::avahi
