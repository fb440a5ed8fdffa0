// The responder of an installed program: avahi-daemon, reached through its client library. The service
// is announced under the daemon's own host name, whose records carry this machine's addresses.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>

#include "sync/avahi_support.hpp"

namespace vondo::sync {
namespace {

/** The client library's functions, looked up in the loaded library. */
struct ClientApi {
  // The types are taken from the library's own headers with decltype, so a call through the table
  // is checked like a direct one. A slot is null until client_api fills it.
  decltype(&avahi_client_new) client_new = nullptr;
  decltype(&avahi_client_free) client_free = nullptr;
  decltype(&avahi_client_errno) client_errno = nullptr;
  decltype(&avahi_entry_group_new) group_new = nullptr;
  decltype(&avahi_entry_group_add_service_strlst) add_service = nullptr;
  decltype(&avahi_entry_group_commit) group_commit = nullptr;
  decltype(&avahi_service_browser_new) browser_new = nullptr;
  decltype(&avahi_service_resolver_new) resolver_new = nullptr;
  decltype(&avahi_service_resolver_free) resolver_free = nullptr;
};

// Returns either a table with all nine functions or an error, so the responder can call through it
// without testing for null.
Result<ClientApi> client_api() {
  auto handle = avahi::load_library(avahi::Library::Client);
  if (!handle) return handle.error();
  ClientApi api;
  bool found = true;
  // The function type is deduced from the slot, so only the name has to match. One missing symbol
  // makes found false for good, while the remaining lookups still run.
  const auto bind = [&](auto& slot, const char* name) {
    slot = avahi::symbol<std::remove_reference_t<decltype(slot)>>(*handle, name);
    found = found && slot != nullptr;
  };
  bind(api.client_new, "avahi_client_new");
  bind(api.client_free, "avahi_client_free");
  bind(api.client_errno, "avahi_client_errno");
  bind(api.group_new, "avahi_entry_group_new");
  bind(api.add_service, "avahi_entry_group_add_service_strlst");
  bind(api.group_commit, "avahi_entry_group_commit");
  bind(api.browser_new, "avahi_service_browser_new");
  bind(api.resolver_new, "avahi_service_resolver_new");
  bind(api.resolver_free, "avahi_service_resolver_free");
  if (!found) return fail("the mDNS client library lacks a function it needs");
  return api;
}

// Used in the order construct, begin once, shutdown; the destructor calls shutdown too. The browse
// and resolve callbacks carry the object's address, so it must not be copied or moved while the
// client lives.
class DaemonResponder final : public Responder {
 public:
  DaemonResponder(ClientApi api, std::shared_ptr<BrowseEvents> events) : api_(api), services_(std::move(events)) {}
  DaemonResponder(const DaemonResponder&) = delete;
  DaemonResponder& operator=(const DaemonResponder&) = delete;
  ~DaemonResponder() override { shutdown(); }

  /** Connects, registers and browses; the daemon's error text on failure. Before the poll thread runs. */
  Status begin(const DiscoveryStart& start) {
    if (!poll_.ok()) return fail("the mDNS poll could not be created");
    int error = 0;
    // No pointer to this object is passed for on_client, since the library may call it before
    // client_new returns, when client_ is not yet set.
    client_ = api_.client_new(poll_.api(), AvahiClientFlags(0), on_client, nullptr, &error);
    if (!client_) return fail(avahi_strerror(error));
    // The group belongs to the client. The error returns below leave everything in place, and the
    // shutdown run by the destructor frees it together.
    AvahiEntryGroup* group = api_.group_new(client_, on_group, nullptr);
    if (!group) return last_error();
    AvahiStringList* txt = avahi::txt_list(start);
    // The unspecified interface and protocol announce the service on all of them. The null domain
    // and host select the daemon's defaults, its own host name among them.
    const int added =
        api_.add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), start.instance.c_str(),
                         avahi::kAvahiServiceType, nullptr, nullptr, start.port, txt);
    // The list remains this program's property, so it is freed before the result is looked at, on
    // success and failure alike.
    avahi_string_list_free(txt);
    // Adding only collects the service in the group; the commit announces it, and it is not tried
    // when adding failed.
    if (added < 0 || api_.group_commit(group) < 0) return last_error();
    if (!api_.browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, avahi::kAvahiServiceType, nullptr,
                          AvahiLookupFlags(0), on_browse, this))
      return last_error();
    // Started last: the client library expects its calls and its event loop not to run at the same
    // time on different threads, and all calls above are made on the caller's thread.
    if (!poll_.start()) return fail("the mDNS poll thread could not be started");
    return ok_status();
  }

  void shutdown() override {
    // The poll has to stop first, since its callbacks use client_, which is freed next.
    poll_.stop();
    if (client_) api_.client_free(client_);  // frees the group, the browser and the resolvers
    // Makes a second shutdown, such as the destructor's after an explicit one, skip the free.
    client_ = nullptr;
    // Sent after the client is gone, so that no browse event follows the end.
    services_.events().end();
  }

 private:
  // A daemon that goes away or a name taken later are not acted on: the next restart starts afresh.
  static void on_client(AvahiClient*, AvahiClientState, void*) {}
  static void on_group(AvahiEntryGroup*, AvahiEntryGroupState, void*) {}

  // Needs a live client, so it may be used only after client_new has succeeded.
  Status last_error() { return fail(avahi_strerror(api_.client_errno(client_))); }

  // A new service is only a name here; its address, port and TXT data come later through
  // on_resolve. The resolver's pointer is not kept, because on_resolve frees it and client_free
  // takes care of those still waiting. Browser events other than new and remove are ignored.
  static void on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                        const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* data) {
    auto* self = static_cast<DaemonResponder*>(data);
    if (event == AVAHI_BROWSER_NEW) {
      self->api_.resolver_new(self->client_, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                              AvahiLookupFlags(0), on_resolve, self);
    } else if (event == AVAHI_BROWSER_REMOVE) {
      self->services_.removed(name, type, domain);
    }
  }

  // Each resolver is good for one answer: it is freed after the first event, whether found or
  // failed, so later changes of the same record are not followed. The free comes last because the
  // name, address and TXT list passed in belong to the library.
  static void on_resolve(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                         const char* name, const char* type, const char* domain, const char*,
                         const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                         void* data) {
    auto* self = static_cast<DaemonResponder*>(data);
    if (event == AVAHI_RESOLVER_FOUND) self->services_.resolved(name, type, domain, address, port, txt);
    self->api_.resolver_free(resolver);
  }

  ClientApi api_;
  avahi::PollThread poll_;
  AvahiClient* client_ = nullptr;
  avahi::ResolvedServices services_;
};

}  // namespace

// Each call of the factory looks the functions up and builds a fresh responder. If begin fails,
// the unique_ptr destroys the half-built object, whose shutdown frees the client and also ends the
// events. If the library lookup fails, no responder exists yet and the events are left alone.
ResponderFactory daemon_responder() {
  return [](const DiscoveryStart& start, std::shared_ptr<BrowseEvents> events) -> Result<std::unique_ptr<Responder>> {
    auto api = client_api();
    if (!api) return api.error();
    auto responder = std::make_unique<DaemonResponder>(*api, std::move(events));
    auto begun = responder->begin(start);
    if (!begun) return begun.error();
    return std::unique_ptr<Responder>(std::move(responder));
  };
}

}  // namespace vondo::sync
