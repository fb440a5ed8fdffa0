// The responder inside this process (libavahi-core), for the network namespaces of tests: it announces
// the host "vondo-<device id>.local" with the namespace's own interface addresses.
#include <avahi-common/malloc.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/lookup.h>
#include <avahi-core/publish.h>

#include "sync/avahi_support.hpp"

namespace vondo::sync {
namespace {

/** The embeddable responder's functions, looked up in the loaded library. */
struct CoreApi {
  // Types come from the Avahi headers by decltype; the slots are null until core_api has filled
  // them.
  decltype(&avahi_server_config_init) config_init = nullptr;
  decltype(&avahi_server_config_free) config_free = nullptr;
  decltype(&avahi_server_new) server_new = nullptr;
  decltype(&avahi_server_free) server_free = nullptr;
  decltype(&avahi_server_errno) server_errno = nullptr;
  decltype(&avahi_s_entry_group_new) group_new = nullptr;
  decltype(&avahi_server_add_service_strlst) add_service = nullptr;
  decltype(&avahi_s_entry_group_commit) group_commit = nullptr;
  decltype(&avahi_s_service_browser_new) browser_new = nullptr;
  decltype(&avahi_s_service_resolver_new) resolver_new = nullptr;
  decltype(&avahi_s_service_resolver_free) resolver_free = nullptr;
  decltype(&avahi_set_log_function) set_log_function = nullptr;
};

/** The responder's own log (probing, interfaces, goodbyes) is not this program's to print. */
void quiet(AvahiLogLevel, const char*) {}

// All twelve functions are found or the call fails, so a returned table has no null slot.
Result<CoreApi> core_api() {
  auto handle = avahi::load_library(avahi::Library::Core);
  if (!handle) return handle.error();
  CoreApi api;
  bool found = true;
  // Deduces the function type from the slot it fills; a single missing name turns found false for
  // the whole table.
  const auto bind = [&](auto& slot, const char* name) {
    slot = avahi::symbol<std::remove_reference_t<decltype(slot)>>(*handle, name);
    found = found && slot != nullptr;
  };
  bind(api.config_init, "avahi_server_config_init");
  bind(api.config_free, "avahi_server_config_free");
  bind(api.server_new, "avahi_server_new");
  bind(api.server_free, "avahi_server_free");
  bind(api.server_errno, "avahi_server_errno");
  bind(api.group_new, "avahi_s_entry_group_new");
  bind(api.add_service, "avahi_server_add_service_strlst");
  bind(api.group_commit, "avahi_s_entry_group_commit");
  bind(api.browser_new, "avahi_s_service_browser_new");
  bind(api.resolver_new, "avahi_s_service_resolver_new");
  bind(api.resolver_free, "avahi_s_service_resolver_free");
  bind(api.set_log_function, "avahi_set_log_function");
  if (!found) return fail("the embedded mDNS library lacks a function it needs");
  // Called only after the check above, as the pointer could be null before it. The log function is
  // global to the library, so it is replaced before a server exists that could log.
  api.set_log_function(quiet);
  return api;
}

// Runs a whole mDNS server in place of a client connection, but has the same life as the daemon's
// responder: construct, begin once, shutdown, with the destructor repeating the shutdown.
// Callbacks hold its address, so it is neither copied nor moved.
class EmbeddedResponder final : public Responder {
 public:
  EmbeddedResponder(CoreApi api, std::shared_ptr<BrowseEvents> events) : api_(api), services_(std::move(events)) {}
  EmbeddedResponder(const EmbeddedResponder&) = delete;
  EmbeddedResponder& operator=(const EmbeddedResponder&) = delete;
  ~EmbeddedResponder() override { shutdown(); }

  /** Creates the server, registers and browses; Avahi's error text on failure. Before the poll runs. */
  Status begin(const DiscoveryStart& start) {
    if (!poll_.ok()) return fail("the mDNS poll could not be created");
    AvahiServerConfig config;
    api_.config_init(&config);
    // Avahi joins host and domain itself, so the suffix is cut off: "vondo-ab12.local." has 17
    // characters, minus 7 for ".local." leaves "vondo-ab12". A name without that exact ending,
    // final dot included, is used as it is.
    std::string host = start.host;
    const std::string suffix = ".local.";
    if (host.ends_with(suffix)) host.resize(host.size() - suffix.size());
    // config_free releases these strings with Avahi's allocator, so they must be allocated by it
    // as well; a pointer into host would not do.
    config.host_name = avahi_strdup(host.c_str());
    config.domain_name = avahi_strdup("local");
    // Turns off the records Avahi would publish besides the service (workstation entry, host info,
    // browse domain) and lookups through unicast DNS.
    config.publish_workstation = 0;
    config.publish_hinfo = 0;
    config.publish_domain = 0;
    config.enable_wide_area = 0;
    int error = 0;
    server_ = api_.server_new(poll_.api(), &config, nullptr, nullptr, &error);
    // The server keeps its own copy of the configuration, so this one is freed before the result
    // is checked and both outcomes release it.
    api_.config_free(&config);
    if (!server_) return fail(avahi_strerror(error));
    // Without a callback, a later change of the group's state, such as a name collision, is not
    // reported here. The group belongs to the server and is freed with it.
    AvahiSEntryGroup* group = api_.group_new(server_, nullptr, nullptr);
    if (!group) return last_error();
    AvahiStringList* txt = avahi::txt_list(start);
    // The null host stands for the server's own host name, the one set in the configuration above.
    const int added =
        api_.add_service(server_, group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                         start.instance.c_str(), avahi::kAvahiServiceType, nullptr, nullptr, start.port, txt);
    // Freed at once on both outcomes, since the list stays with the caller.
    avahi_string_list_free(txt);
    // The service becomes visible only with the commit, which is skipped if it could not be added.
    if (added < 0 || api_.group_commit(group) < 0) return last_error();
    if (!api_.browser_new(server_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, avahi::kAvahiServiceType, nullptr,
                          AvahiLookupFlags(0), on_browse, this))
      return last_error();
    // The thread comes last because the server is not made for use from two threads at once; until
    // here only the caller touches it.
    if (!poll_.start()) return fail("the mDNS poll thread could not be started");
    return ok_status();
  }

  void shutdown() override {
    // Once the poll has stopped, no callback can reach the server while it is being freed.
    poll_.stop();
    if (server_) api_.server_free(server_);  // withdraws the records and frees the browser and resolvers
    // Keeps a repeated shutdown from freeing the server twice.
    server_ = nullptr;
    // Comes after the server is freed, so the end is the last thing the receiver hears from this
    // responder.
    services_.events().end();
  }

 private:
  // Reads the error stored in the server, so server_ must not be null.
  Status last_error() { return fail(avahi_strerror(api_.server_errno(server_))); }

  // Static because Avahi takes plain C function pointers; the object travels in data. Only new and
  // remove matter, other browser events are ignored.
  static void on_browse(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                        const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* data) {
    auto* self = static_cast<EmbeddedResponder*>(data);
    if (event == AVAHI_BROWSER_NEW) {
      // The lookup stays on the interface and protocol where the service was seen, while the
      // address it returns may be of either family. A resolver that never answers is freed with
      // the server.
      self->api_.resolver_new(self->server_, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                              AvahiLookupFlags(0), on_resolve, self);
    } else if (event == AVAHI_BROWSER_REMOVE) {
      self->services_.removed(name, type, domain);
    }
  }

  // The first event, found or failed, uses the resolver up. It is freed after resolved() has run,
  // because the strings, the address and the TXT list are the library's.
  static void on_resolve(AvahiSServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                         const char* name, const char* type, const char* domain, const char*,
                         const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                         void* data) {
    auto* self = static_cast<EmbeddedResponder*>(data);
    if (event == AVAHI_RESOLVER_FOUND) self->services_.resolved(name, type, domain, address, port, txt);
    self->api_.resolver_free(resolver);
  }

  CoreApi api_;
  avahi::PollThread poll_;
  AvahiServer* server_ = nullptr;
  avahi::ResolvedServices services_;
};

}  // namespace

// Nothing is shared between calls except the loaded library. A failed begin destroys the
// responder, which frees the server and ends the events; a failed core_api returns before the
// events are handed over.
ResponderFactory embedded_responder() {
  return [](const DiscoveryStart& start, std::shared_ptr<BrowseEvents> events) -> Result<std::unique_ptr<Responder>> {
    auto api = core_api();
    if (!api) return api.error();
    auto responder = std::make_unique<EmbeddedResponder>(*api, std::move(events));
    auto begun = responder->begin(start);
    if (!begun) return begun.error();
    return std::unique_ptr<Responder>(std::move(responder));
  };
}

}  // namespace vondo::sync
