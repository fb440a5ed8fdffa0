// The link-preview fetcher: reads a public web page that a link clip points to and answers its title,
// description, site name, hero picture (a JPEG at most 640 pixels wide) and icon.
//
// Outside addresses are hostile until checked. Every request — the page, each redirect hop, the icon
// and the picture — passes the guard (http or https, a host, no local names, no refused literal), and
// a host name is resolved once per hop with every answer checked; the connection is then pinned to the
// checked addresses and the socket itself is refused for any other address, so a name cannot be made
// to point elsewhere between the check and the connection. Redirects are followed here, one checked
// hop at a time; proxies configured in the environment are ignored (they would defeat the checks).
// Every request has its own time limit and the whole preview one more, so a preview never holds its
// blocking-pool worker for long; bodies are read only up to their caps.
//
// All functions block and may be called from any thread (not the event-loop thread); they share no
// state, so several previews may run at once. Failures are `Result` errors whose texts reach the
// front end unchanged.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.hpp"

namespace vondo::commands {
class CommandTable;
}

namespace vondo::link_preview {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------------
// Limits

struct Limits {
  std::chrono::milliseconds request_time{6000};   // one HTTP exchange, connection to end of body
  std::chrono::milliseconds preview_time{20000};  // the page, its redirects, the icon and the picture
  int max_redirects = 5;                          // the next one fails
  std::size_t page_bytes = 512 * 1024;            // the rest of a page is not read
  std::size_t icon_bytes = 64 * 1024;             // a larger icon is dropped
  std::size_t picture_bytes = 2 * 1024 * 1024;    // a larger picture is dropped
  int picture_width = 640;                        // wider pictures are scaled down to this width
  std::uint64_t max_picture_pixels = 32'000'000;  // canvases or frames above this are never decoded
};

// ---------------------------------------------------------------------------------------------------
// Addresses

/** An IPv4 or IPv6 address (IPv4 in the first four bytes). */
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  /** A literal: a dotted quad, or IPv6 with or without brackets (a zone suffix is dropped). */
  static std::optional<IpAddress> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const IpAddress&) const = default;
};

/** False for the refused IPv4 ranges (this network, private, shared, loopback, link-local, ...). */
bool is_public_v4(const std::array<std::uint8_t, 4>& address);
/** False for the refused IPv6 ranges, judging mapped, compatible, 6to4 and NAT64 forms by their IPv4. */
bool is_public_v6(const std::array<std::uint8_t, 16>& address);
bool is_public(const IpAddress& address);

/** "localhost" and names ending in ".localhost" or ".local", in any letter case. */
bool is_local_host_name(std::string_view host);

/** Which addresses the fetcher may connect to. The production policy allows only public ones. */
class AddressPolicy {
 public:
  static AddressPolicy public_only() { return AddressPolicy(); }
  /** A copy that also allows `address` (tests serve pages on loopback). */
  AddressPolicy also_allowing(IpAddress address) const;
  bool allows(const IpAddress& address) const;

 private:
  std::vector<IpAddress> extra_;
};

/**
 * Resolves a host name for a port; the answer may be empty. Gives up at `deadline` with the fetcher's
 * "Unable to resolve <host>" text. Called once per request hop.
 */
using Resolver = std::function<Result<std::vector<IpAddress>>(const std::string& host, std::uint16_t port,
                                                              Clock::time_point deadline)>;

/**
 * The system resolver (GLib's, over getaddrinfo), bounded by `deadline`: a lookup still running then is
 * cancelled and gives "Unable to resolve <host>". The port plays no part in a name lookup.
 */
Result<std::vector<IpAddress>> system_resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline);

// ---------------------------------------------------------------------------------------------------
// Addresses of pages

/** An absolute URL as the fetcher uses it: parsed, with its host lower-cased and in ASCII. */
class Url {
 public:
  /** Parses an absolute URL; the error is the parser's message. */
  static Result<Url> parse(std::string_view text);
  /** `reference` resolved against this address; nullopt when it does not resolve. */
  std::optional<Url> join(std::string_view reference) const;

  const std::string& text() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  /** The host as written in the URL: IPv6 literals keep their brackets; empty when there is none. */
  const std::string& host() const { return host_; }
  /** The host without IPv6 brackets, as a resolver or an address parser takes it. */
  std::string bare_host() const;
  /** The explicit port, else the scheme's default (80, 443); nullopt for other schemes without one. */
  std::optional<std::uint16_t> port() const;
  /** The same address without user name and password. */
  Url without_credentials() const;
  /** The address with user name, password, query and fragment removed, for messages. */
  std::string safe() const;

 private:
  std::string text_, scheme_, host_;
  std::optional<std::uint16_t> explicit_port_;
};

inline std::string safe_url(const Url& url) { return url.safe(); }

/** Scheme, host, local names and refused literals; the texts of the fetcher's refusals. */
Status guard_public_http(const Url& url, const AddressPolicy& policy);

// ---------------------------------------------------------------------------------------------------
// HTTP

struct Options {
  AddressPolicy policy = AddressPolicy::public_only();
  Resolver resolve = system_resolve;
  Limits limits;
  std::string user_agent;  // empty: the product's own
};

/** One preview's settings and its overall deadline. */
struct Session {
  explicit Session(const Options& options) : options(options), deadline(Clock::now() + options.limits.preview_time) {}
  const Options& options;
  Clock::time_point deadline;
};

struct Response {
  Url url;  // the address that answered (after redirects)
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, values trimmed
  Bytes body;                                                // empty unless the caller wanted it
  bool truncated = false;                                    // the body went on past its cap

  /** The first header of that name (any letter case), or nullptr. */
  const std::string* header(std::string_view name) const;
};

/** What to do with the body of a final 2xx answer: read it up to `cap`, or not at all. */
struct BodyRule {
  std::size_t cap = 0;
  std::function<bool(const Response&)> wanted;  // unset: always
};

/**
 * GET with checked, pinned hops and redirects followed by hand (at most `max_redirects`). Redirect
 * answers and answers outside 200..299 come back without a body. Errors: the guard's texts, "URL has
 * no usable port", "Unable to resolve <host>", "Refusing to fetch a host that resolves to a private or
 * local address", "Unable to build HTTP client: …", "Unable to reach <safe url>", "Unable to read
 * response: …", "Too many link-preview redirects", "Redirect has no valid location", "Redirect
 * location is invalid".
 */
Result<Response> public_get(const Url& url, Session& session, const BodyRule& rule);

/** The Content-Type header lower-cased; empty when absent or holding anything but tabs and visible ASCII. */
std::string content_type(const Response& response);

/** "404 Not Found": the code and its standard reason (the code alone when it has none). */
std::string status_text(int status);

// ---------------------------------------------------------------------------------------------------
// Pages

/** A page's body as UTF-8: its BOM, else the Content-Type charset, else a <meta> charset, else UTF-8;
 *  undecodable bytes become U+FFFD. */
std::string decode_page(const Bytes& body, std::string_view content_type);

/** Bytes as UTF-8 with each invalid sequence replaced by U+FFFD. */
std::string utf8_lossy(std::string_view bytes);

struct PageFields {
  std::optional<std::string> title, description, site_name, image_url;
  std::optional<std::string> icon_href;  // the chosen icon link's href, unresolved
};

/** Title, description, site name, hero picture address and icon reference of a page. */
PageFields parse_html(std::string_view html, const Url& page);

/** White-space runs to one space, ends trimmed, then the six common entities decoded in order. */
std::string clean(std::string_view text);

// ---------------------------------------------------------------------------------------------------
// Pictures

struct Picture {
  Bytes bytes;
  std::string mime;
};

/** The page's icon (or /favicon.ico of its host), as served; nullopt on any failure. */
std::optional<Picture> fetch_favicon(const Url& page, const std::optional<std::string>& icon_href, Session& session);

/** The hero picture as JPEG, scaled to the width limit; nullopt on any failure. */
std::optional<Bytes> fetch_hero_image(const std::string& image_url, Session& session);

/** Decodes PNG, JPEG, GIF, WebP or BMP bytes (every frame's size checked first), scales, encodes JPEG. */
std::optional<Bytes> picture_to_jpeg(const Bytes& data, const Limits& limits);

// ---------------------------------------------------------------------------------------------------
// The preview

struct LinkPreview {
  std::string url;
  std::optional<std::string> title, description, site_name, image_url, image_mime, favicon_mime;
  Bytes image, favicon;
};

/** Fetches a preview; the error is one of the texts above or "Not a URL: …", "<url> returned <status>",
 *  "<url> is not an HTML page", "Unable to read response: …". */
Result<LinkPreview> fetch(std::string_view url, const Options& options = {});

/** The command's reply: three parts, each a 32-bit big-endian length and its bytes (JSON, picture, icon). */
Result<Bytes> encode_reply(const LinkPreview& preview);

/** Registers `fetch_link_preview`. */
void register_commands(commands::CommandTable& table);
/** The same with other options (tests reach a loopback server this way). */
void register_commands(commands::CommandTable& table, Options options);

}  // namespace vondo::link_preview
