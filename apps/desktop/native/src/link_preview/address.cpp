// Which addresses the link-preview fetcher may reach, and the bounded system resolver.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "link_preview.hpp"
#include "shell/glib_ptr.hpp"

namespace vondo::link_preview {
namespace {

// Settles for the fetcher which addresses a name has and whether an address may be connected to.
// Literals enter through IpAddress::parse and names through system_resolve; both leave unused
// bytes zero, so plain equality can drop duplicates and match the policy's extra addresses.
// AddressPolicy::allows asks is_public, which tests IPv4 against one range table and IPv6 against
// prefixes, going back to that table for forms that carry an IPv4 address. system_resolve does not
// judge what it finds, so its caller must put each answer through the policy.
struct V4Range {
  std::uint8_t a, b, c, d;
  int prefix;
};

// Addresses that are not on the public internet: this network, private, shared (CGNAT), loopback,
// link-local, IETF protocol assignments, documentation, benchmarking, multicast, reserved/broadcast.
constexpr V4Range kRefusedV4[] = {
    {0, 0, 0, 0, 8},       {10, 0, 0, 0, 8},     {100, 64, 0, 0, 10}, {127, 0, 0, 0, 8},    {169, 254, 0, 0, 16},
    {172, 16, 0, 0, 12},   {192, 0, 0, 0, 24},   {192, 0, 2, 0, 24},  {192, 168, 0, 0, 16}, {198, 18, 0, 0, 15},
    {198, 51, 100, 0, 24}, {203, 0, 113, 0, 24}, {224, 0, 0, 0, 4},   {240, 0, 0, 0, 4},
};

std::uint32_t v4_number(const std::uint8_t* b) {
  return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

bool v4_public_at(const std::uint8_t* b) {
  const std::uint32_t address = v4_number(b);
  for (const auto& range : kRefusedV4) {
    const std::uint8_t base[4] = {range.a, range.b, range.c, range.d};
    const std::uint32_t mask = range.prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - range.prefix);
    if ((address & mask) == (v4_number(base) & mask)) return false;
  }
  return true;
}

bool all_zero(const std::uint8_t* b, std::size_t n) {
  return std::all_of(b, b + n, [](std::uint8_t x) { return x == 0; });
}

// Only the text is lower-cased, so the suffix must be passed in lower case.
bool ends_with_ascii_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const auto tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(),
                    [](char x, char y) { return (x >= 'A' && x <= 'Z' ? char(x - 'A' + 'a') : x) == y; });
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  std::string host(text);
  // Brackets come off before both attempts, so a bracketed dotted quad is read as IPv4 too.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  IpAddress address;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    std::memcpy(address.bytes.data(), &v4, 4);
    return address;
  }
  // inet_pton takes no zone, so fe80::1%eth0 is cut to fe80::1 first. The cut follows the IPv4
  // attempt, so a dotted quad with a zone is not accepted as IPv4.
  if (auto zone = host.find('%'); zone != std::string::npos) host.resize(zone);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    address.v6 = true;
    std::memcpy(address.bytes.data(), &v6, 16);
    return address;
  }
  return std::nullopt;
}

std::string IpAddress::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
  return text;
}

bool is_public_v4(const std::array<std::uint8_t, 4>& address) { return v4_public_at(address.data()); }

bool is_public_v6(const std::array<std::uint8_t, 16>& a) {
  // Forms that carry an IPv4 address are judged by that address alone.
  if (all_zero(a.data(), 10) && ((a[10] == 0 && a[11] == 0) || (a[10] == 0xff && a[11] == 0xff))) {
    return v4_public_at(&a[12]);  // IPv4-compatible (and :: and ::1) or IPv4-mapped
  }
  if (a[0] == 0x20 && a[1] == 0x02) return v4_public_at(&a[2]);                                   // 6to4, 2002::/16
  if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b) return v4_public_at(&a[12]);  // NAT64
  // The mask keeps the top two bits of the second byte, so fe80 through febf match.
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;                                        // fe80::/10
  // Clearing the lowest bit lets one test cover both fc and fd.
  if ((a[0] & 0xfe) == 0xfc) return false;                                                        // fc00::/7
  if (a[0] == 0xff) return false;                                                                 // ff00::/8
  if (a[0] == 0x01 && all_zero(&a[1], 7)) return false;                                           // 100::/64
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0d && a[3] == 0xb8) return false;                 // 2001:db8::/32
  return true;
}

bool is_public(const IpAddress& address) {
  if (!address.v6) return v4_public_at(address.bytes.data());
  return is_public_v6(address.bytes);
}

bool is_local_host_name(std::string_view host) {
  // The length test makes the bare name an exact match, and the leading dots below demand a label
  // boundary, so "mylocalhost" is not counted as local.
  return (host.size() == 9 && ends_with_ascii_case(host, "localhost")) || ends_with_ascii_case(host, ".localhost") ||
         ends_with_ascii_case(host, ".local");
}

AddressPolicy AddressPolicy::also_allowing(IpAddress address) const {
  AddressPolicy copy = *this;
  copy.extra_.push_back(address);
  return copy;
}

// The extra addresses only widen the policy; they cannot make it refuse a public address.
bool AddressPolicy::allows(const IpAddress& address) const {
  return is_public(address) || std::find(extra_.begin(), extra_.end(), address) != extra_.end();
}

Result<std::vector<IpAddress>> system_resolve(const std::string& host, std::uint16_t /*port*/,
                                              Clock::time_point deadline) {
  // The lookup cannot be interrupted, so GLib's resolver runs it on its own worker pool while this thread
  // waits on a main context of its own; at the deadline the lookup is cancelled, which answers at once
  // (the worker finishes and drops its answer). No thread of ours outlives the call.
  struct Lookup {
    bool done = false;
    bool timed_out = false;
    GList* addresses = nullptr;
  } lookup;
  const shell::GMainContextPtr context(g_main_context_new());
  // GIO delivers an asynchronous answer to the context that is thread-default when the call
  // starts, so this push must come before the lookup or the loops below would never see it.
  g_main_context_push_thread_default(context.get());
  {
    const shell::GObjectPtr<GResolver> resolver(g_resolver_get_default());
    const shell::GObjectPtr<GCancellable> cancel(g_cancellable_new());
    // The callback writes into lookup on this stack, so the function must not return before the
    // callback has run.
    g_resolver_lookup_by_name_async(
        resolver.get(), host.c_str(), cancel.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* waiting = static_cast<Lookup*>(data);
          shell::GErrorSlot error;  // any failure is "Unable to resolve"
          waiting->addresses = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, error.out());
          waiting->done = true;
        },
        &lookup);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A deadline that passed 300 ms ago gives -300, which is clamped to 0 and fires at once; cast
    // unclamped to an unsigned value it would become a very long wait.
    const shell::AttachedSource timer(
        g_timeout_source_new(static_cast<guint>(std::clamp<long long>(left.count(), 0, G_MAXUINT))));
    g_source_set_callback(
        timer.get(),
        +[](gpointer data) -> gboolean {
          static_cast<Lookup*>(data)->timed_out = true;
          return G_SOURCE_REMOVE;
        },
        &lookup, nullptr);
    g_source_attach(timer.get(), context.get());
    while (!lookup.done && !lookup.timed_out) g_main_context_iteration(context.get(), TRUE);
    // Cancelling only makes the callback come soon, so the loop keeps turning until it has
    // arrived.
    if (!lookup.done) {
      g_cancellable_cancel(cancel.get());
      while (!lookup.done) g_main_context_iteration(context.get(), TRUE);
    }
  }
  // The inner block has ended by now, so the timer is released while its context still exists.
  g_main_context_pop_thread_default(context.get());

  std::vector<IpAddress> found;
  for (GList* node = lookup.addresses; node; node = node->next) {
    auto* address = G_INET_ADDRESS(node->data);
    const auto family = g_inet_address_get_family(address);
    const gsize size = g_inet_address_get_native_size(address);
    IpAddress entry;
    if (family == G_SOCKET_FAMILY_IPV4 && size == 4) {
      std::memcpy(entry.bytes.data(), g_inet_address_to_bytes(address), 4);
    } else if (family == G_SOCKET_FAMILY_IPV6 && size == 16) {
      entry.v6 = true;
      std::memcpy(entry.bytes.data(), g_inet_address_to_bytes(address), 16);
    } else {
      continue;
    }
    // Duplicates are dropped and the resolver's order is kept.
    if (std::find(found.begin(), found.end(), entry) == found.end()) found.push_back(entry);
  }
  // The list is tested and not timed_out, so an answer that arrives together with the timeout
  // still counts. If entries came but none was IPv4 or IPv6, the result is a success with an empty
  // vector.
  const bool answered = lookup.addresses != nullptr;  // none: not found, failed, or cancelled at the deadline
  g_resolver_free_addresses(lookup.addresses);
  if (!answered) return fail("Unable to resolve " + host);
  return found;
}

}  // namespace vondo::link_preview
