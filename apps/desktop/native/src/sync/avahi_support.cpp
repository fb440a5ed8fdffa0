// The shared pieces of the Avahi responders and the choice of responder by VONDO_MDNS.
#include "sync/avahi_support.hpp"

#include <avahi-common/malloc.h>
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vondo::sync {
namespace avahi {
namespace {

// Loads one Avahi library per process and turns what Avahi reports into browse events. A responder
// gets its handle from load_library, builds its announced records with txt_list and reports
// through ResolvedServices, which remembers addresses under the full service name from one
// callback to the next and pushes each result to the event stream. The factories at the end decide
// which responder discovery gets, including one that does nothing but end its stream.
struct Loaded {
  std::mutex mutex;
  std::optional<Library> library;
  void* handle = nullptr;
};

Loaded& loaded() {
  static Loaded instance;
  return instance;
}

// Both resolved() and removed() use this text as the address map's key, so they must build it
// alike: "a", "_vondo-sync._tcp" and "local" give "a._vondo-sync._tcp.local.".
std::string full_name(const char* name, const char* type, const char* domain) {
  return std::string(name ? name : "") + "." + (type ? type : "") + "." + (domain ? domain : "") + ".";
}

}  // namespace

Result<void*> load_library(Library library) {
  Loaded& one = loaded();
  // Held across dlopen, so two first callers cannot each load a different library.
  std::lock_guard<std::mutex> lock(one.mutex);
  if (one.library) {
    if (*one.library == library) return one.handle;
    return fail("another mDNS responder is already in use by this process");
  }
  const char* file = library == Library::Client ? "libavahi-client.so.3" : "libavahi-core.so.7";
  void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  // A failed load leaves `library` unset, so a later call may try again with either one.
  if (!handle) {
    const char* why = ::dlerror();
    return fail(std::string("the mDNS library could not be loaded: ") + (why ? why : file));
  }
  one.library = library;
  one.handle = handle;
  return handle;
}

void* symbol_address(void* handle, const char* name) { return ::dlsym(handle, name); }

void PollThread::name_thread(AvahiTimeout* timeout, void* api) {
  // Runs as a timeout on the poll thread, so pthread_self() is that thread. The name has 15
  // characters, the most Linux accepts; a longer one would be refused.
  pthread_setname_np(pthread_self(), "vondo-p2p-avahi");
  static_cast<const AvahiPoll*>(api)->timeout_free(timeout);
}

AvahiStringList* txt_list(const DiscoveryStart& start) {
  AvahiStringList* list = nullptr;
  // Avahi keeps the list newest first and writes it oldest first: added in order, announced in order.
  for (const auto& [key, value] : start.txt) list = avahi_string_list_add_pair(list, key.c_str(), value.c_str());
  return list;
}

void ResolvedServices::resolved(const char* name, const char* type, const char* domain, const AvahiAddress* address,
                                std::uint16_t port, AvahiStringList* txt) {
  BrowseEvent event;
  event.resolved = true;
  event.service.name = full_name(name, type, domain);
  event.service.port = port;
  // The entry stays between calls: a second interface adds its address to it, and a null address
  // still sends those already known.
  auto& known = addresses_[event.service.name];
  if (address) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    if (std::find(known.begin(), known.end(), text) == known.end()) known.emplace_back(text);
  }
  event.service.addresses = known;
  for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
    char* key = nullptr;
    char* value = nullptr;
    std::size_t size = 0;
    // Avahi allocates key and value, which are freed below. A key without a value is kept as
    // nullopt, distinct from an empty value.
    if (avahi_string_list_get_pair(item, &key, &value, &size) != 0) continue;
    // The first of a repeated key counts.
    if (!event.service.txt.contains(key))
      event.service.txt.emplace(key, value ? std::optional<std::string>(std::string(value, size)) : std::nullopt);
    avahi_free(key);
    avahi_free(value);
  }
  events_->push(std::move(event));
}

void ResolvedServices::removed(const char* name, const char* type, const char* domain) {
  BrowseEvent event;
  event.service.name = full_name(name, type, domain);
  addresses_.erase(event.service.name);
  events_->push(std::move(event));
}

}  // namespace avahi

namespace {

/** Announces and browses nothing; its stream ends at shutdown. */
class OffResponder final : public Responder {
 public:
  explicit OffResponder(std::shared_ptr<BrowseEvents> events) : events_(std::move(events)) {}
  // Also runs after shutdown(), so ending the stream twice has to be harmless.
  ~OffResponder() override { events_->end(); }
  void shutdown() override { events_->end(); }

 private:
  std::shared_ptr<BrowseEvents> events_;
};

}  // namespace

ResponderFactory off_responder() {
  return [](const DiscoveryStart&, std::shared_ptr<BrowseEvents> events) -> Result<std::unique_ptr<Responder>> {
    return std::unique_ptr<Responder>(std::make_unique<OffResponder>(std::move(events)));
  };
}

ResponderFactory responder_from_environment() {
  const char* chosen = std::getenv("VONDO_MDNS");
  // The match is exact: unset, "OFF" or an unknown word falls through to the daemon responder.
  if (chosen && std::strcmp(chosen, "off") == 0) return off_responder();
  if (chosen && std::strcmp(chosen, "embedded") == 0) return embedded_responder();
  return daemon_responder();
}

}  // namespace vondo::sync
