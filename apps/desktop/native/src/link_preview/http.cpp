// GET over libcurl with every hop checked: resolution answered once and checked, the connection pinned
// to those addresses and refused at the socket for any other, redirects followed here, no proxy.
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "link_preview.hpp"

namespace vondo::link_preview {
namespace {

// The product's web address, named in the User-Agent so site owners can see who reads their pages.
constexpr const char* kUserAgent = "Mozilla/5.0 (compatible; Vondo/0.1; +https://vondo.app)";
// Used by checked_addresses both when a name has no answers and when the policy refuses one of
// them, so the two cases read the same to the caller.
constexpr const char* kPrivateHost = "Refusing to fetch a host that resolves to a private or local address";

// curl_global_init must have finished before other threads use libcurl, and call_once makes
// concurrent first requests wait for it. Later calls cost next to nothing, so exchange calls this
// on every hop.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Accepts tab and the bytes 0x20 to 0x7e. A value holding CR, LF, NUL, DEL or any byte from 0x80
// up is refused whole rather than repaired; an empty value passes.
bool is_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7e);
  });
}

// The result is a view into the caller's buffer, so on_header copies it into a std::string before
// libcurl reuses that buffer.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Sizes are compared first because this form of std::equal reads as many characters from b as a
// has. The casts matter too: std::tolower is undefined for a negative char.
bool equals_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

/** The state of one transfer, shared with libcurl's callbacks. */
struct Exchange {
  // These three are references, so the response, rule and session must outlive the transfer. The
  // callbacks write straight into the response that exchange returns.
  Response& response;
  const BodyRule& rule;
  const AddressPolicy& policy;
  std::vector<IpAddress> allowed;  // the addresses that were checked for this hop
  bool headers_done = false;       // the final answer's headers are complete
  bool stopped = false;            // the transfer was ended here on purpose
};

// Asked once the header block is complete, so rule.wanted can look at the status and the headers.
// A cap of 0 means headers only, and an unset wanted accepts any 2xx answer. Redirects and error
// statuses never have their body read.
bool wants_body(const Exchange& x) {
  if (x.response.status < 200 || x.response.status > 299 || x.rule.cap == 0) return false;
  return !x.rule.wanted || x.rule.wanted(x.response);
}

// libcurl passes one complete header line per call, not NUL-terminated. Returning anything other
// than length makes it abort the transfer with CURLE_WRITE_ERROR, so lines that are ignored still
// return length.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A status line; an interim (1xx) answer's headers are forgotten when the next one starts.
    x.response.headers.clear();
    // Stays 0 when the status line has no readable three-digit code. The blank line then never
    // sets headers_done, and exchange reports the host as unreachable.
    x.response.status = 0;
    // In "HTTP/1.1 200 OK" the first space is at index 8, so the three characters from index 9 are
    // "200". "HTTP/2 200" works the same way, whatever the length of the version.
    if (auto space = line.find(' '); space != std::string_view::npos) {
      std::string_view code = line.substr(space + 1, 3);
      if (code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        x.response.status = std::stoi(std::string(code));
      }
    }
    return length;
  }
  if (line.empty()) {
    // A blank line after a 1xx status only ends the interim answer; the transfer goes on to the
    // next status line.
    if (x.response.status >= 200) {
      x.headers_done = true;
      if (!wants_body(x)) {
        x.stopped = true;
        return 0;  // ends the transfer: nothing more of this answer is read
      }
    }
    return length;
  }
  // A continuation line belongs to the header before it: "a: b" followed by " c" is stored as "b
  // c". With no earlier header there is nothing to extend, and the line is handled like any other.
  if ((line.front() == ' ' || line.front() == '\t') && !x.response.headers.empty()) {
    x.response.headers.back().second += " " + std::string(trim_ows(line));  // obsolete line folding
    return length;
  }
  // Only the first colon separates name from value, so the colons of a URL in a Location header
  // stay in the value. A line without a colon is dropped.
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    x.response.headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                                    std::string(trim_ows(line.substr(colon + 1))));
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  Bytes& body = x.response.body;
  // The std::min keeps this unsigned subtraction from wrapping if the body is ever larger than the
  // cap. With a cap of 10 and 8 bytes held, room is 2: a chunk of 5 adds 2 bytes and marks the
  // response truncated, while a chunk of 2 fits exactly and does not.
  const size_t room = x.rule.cap - std::min(x.rule.cap, body.size());
  if (length <= room) {
    body.insert(body.end(), data, data + length);
    return length;
  }
  body.insert(body.end(), data, data + room);
  x.response.truncated = true;
  // Lets exchange tell this deliberate stop from a real write error, so a truncated body still
  // counts as a successful answer.
  x.stopped = true;
  return 0;  // the rest is not read
}

// libcurl calls this for every connection it is about to open, with the address it has really
// chosen. CURL_SOCKET_BAD refuses that address before any packet is sent.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& x = *static_cast<Exchange*>(user);
  IpAddress ip;
  if (address->family == AF_INET) {
    // The address bytes are copied as they stand, in network order: 4 for IPv4 and 16 for IPv6.
    // The comparison with the allowed list depends on IpAddress using that same layout.
    std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in*>(&address->addr)->sin_addr, 4);
  } else if (address->family == AF_INET6) {
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in6*>(&address->addr)->sin6_addr, 16);
  } else {
    return CURL_SOCKET_BAD;
  }
  // The last line of defence: only an address this hop checked, and only one the policy allows.
  if (std::find(x.allowed.begin(), x.allowed.end(), ip) == x.allowed.end() || !x.policy.allows(ip)) {
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the descriptor from being inherited by programs this process starts. A
  // failed socket call returns -1, which libcurl takes as CURL_SOCKET_BAD.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Lets unique_ptr release the libcurl handle on every early return in exchange.
struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

/** One request to `url`, connecting only to `addresses`. */
Result<Response> exchange(const Url& url, const std::vector<IpAddress>& addresses, Session& session,
                          const BodyRule& rule) {
  const auto now = Clock::now();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(session.deadline - now);
  // The smaller of the per-request limit and what is left of the session. With a limit of 5000 ms
  // and 1200 ms left, this hop gets 1200 ms, so a chain of redirects cannot outlast the session
  // deadline.
  const auto budget = std::min(session.options.limits.request_time, left);
  // Zero must not reach libcurl, where a timeout of 0 means no limit. Since the cast rounds down,
  // less than a millisecond left also ends here.
  if (budget.count() <= 0) return fail("Unable to reach " + url.safe());

  init_curl_once();
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return fail("Unable to build HTTP client: out of memory");

  Response response;
  // Each hop records its own URL, so after redirects the caller sees the address that really
  // answered.
  response.url = url;
  Exchange x{response, rule, session.options.policy, addresses};
  std::unique_ptr<curl_slist, ListFree> pins;
  // Only names need a pin; a literal address involves no lookup. The entry has the form
  // "name:443:A,[B]", with IPv6 addresses in brackets. It stops libcurl from resolving the name a
  // second time and getting answers that were never checked. The port is dereferenced unchecked
  // because public_get has already made sure there is one.
  if (!IpAddress::parse(url.host())) {
    std::string entry = url.host() + ":" + std::to_string(*url.port()) + ":";
    for (size_t i = 0; i < addresses.size(); ++i) {
      if (i) entry += ",";
      entry += addresses[i].v6 ? "[" + addresses[i].to_string() + "]" : addresses[i].to_string();
    }
    pins.reset(curl_slist_append(nullptr, entry.c_str()));
    if (!pins) return fail("Unable to build HTTP client: out of memory");
  }
  const std::string agent = session.options.user_agent.empty() ? kUserAgent : session.options.user_agent;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  // Credentials written into a link are not sent: a preview is an anonymous background read.
  const std::string target = url.without_credentials().text();
  CURLcode set = CURLE_OK;
  // Remembers only the first failure, so the whole list of options can be set and tested once at
  // the end. No transfer starts unless every option was accepted; a libcurl that lacks one of them
  // gives an error instead of running without it.
  auto option = [&](CURLcode rc) {
    if (set == CURLE_OK) set = rc;
  };
  option(curl_easy_setopt(e, CURLOPT_URL, target.c_str()));
  option(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"));
  // public_get follows redirects itself so that each target is guarded and resolved anew. The L
  // matters: curl_easy_setopt is variadic and reads a long here, which is also why the timeouts
  // are cast.
  option(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
  // Through a proxy, open_socket would see the proxy's address instead of the site's.
  option(curl_easy_setopt(e, CURLOPT_PROXY, ""));  // no proxy, whatever the environment says
  // Keeps libcurl from using signals for its timeouts, which is unsafe in a process with several
  // threads.
  option(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
  option(curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str()));
  option(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(budget.count())));
  option(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(budget.count())));
  // libcurl does not copy this list, so pins has to live until curl_easy_perform returns.
  if (pins) option(curl_easy_setopt(e, CURLOPT_RESOLVE, pins.get()));
  option(curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket));
  option(curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &x));
  option(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header));
  option(curl_easy_setopt(e, CURLOPT_HEADERDATA, &x));
  option(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body));
  option(curl_easy_setopt(e, CURLOPT_WRITEDATA, &x));
  option(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text));
  if (set != CURLE_OK) return fail(std::string("Unable to build HTTP client: ") + curl_easy_strerror(set));

  const CURLcode rc = curl_easy_perform(e);
  // A write error is accepted only if a callback here asked for the stop. Even then the final
  // headers must be complete, or there is no answer to return.
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && x.stopped)) {
    if (!x.headers_done) return fail("Unable to reach " + url.safe());
    return response;
  }
  // Once the headers have arrived the host was plainly reachable, so a later failure is reported
  // as a reading error with libcurl's own text where it gave one.
  if (x.headers_done) {
    return fail(std::string("Unable to read response: ") + (error_text[0] ? error_text : curl_easy_strerror(rc)));
  }
  return fail("Unable to reach " + url.safe());
}

/** The checked addresses of a hop: a literal as it is, a name resolved with every answer public. */
Result<std::vector<IpAddress>> checked_addresses(const Url& url, std::uint16_t port, Session& session) {
  // A literal skips the resolver and the policy loop below; open_socket still puts it to the
  // policy before connecting.
  if (auto literal = IpAddress::parse(url.host())) return std::vector<IpAddress>{*literal};
  const auto deadline = std::min(session.deadline, Clock::now() + session.options.limits.request_time);
  auto resolved = session.options.resolve(url.bare_host(), port, deadline);
  if (!resolved.ok()) return resolved.error();
  if (resolved->empty()) return fail(kPrivateHost);
  // One refused address rejects the whole host, even if the others are public. Dropping just the
  // bad ones would still let a name with mixed answers through.
  for (const auto& address : *resolved) {
    if (!session.options.policy.allows(address)) return fail(kPrivateHost);
  }
  return resolved;
}

}  // namespace

// Returns the first match, ignoring case, or nullptr. The pointer refers into headers and is good
// only while that list is unchanged.
const std::string* Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ascii_case(key, name)) return &value;
  }
  return nullptr;
}

// Lower-cased whole with its parameters kept, so "Text/HTML; Charset=UTF-8" becomes "text/html;
// charset=utf-8". A missing header and one with unexpected bytes both give an empty string.
std::string content_type(const Response& response) {
  const std::string* value = response.header("content-type");
  if (!value || !is_header_text(*value)) return "";
  std::string lower = *value;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// Every hop goes through the same steps in the same order: guard the URL, get checked addresses,
// then connect to those only. Any status outside 300 to 399 is returned as a success, including
// 404 or 500, so callers must look at the status themselves.
Result<Response> public_get(const Url& url, Session& session, const BodyRule& rule) {
  Url current = url;
  for (int followed = 0;; ++followed) {
    if (auto guard = guard_public_http(current, session.options.policy); !guard.ok()) return guard.error();
    const auto port = current.port();
    if (!port) return fail("URL has no usable port");
    auto addresses = checked_addresses(current, *port, session);
    if (!addresses.ok()) return addresses.error();
    auto response = exchange(current, *addresses, session, rule);
    if (!response.ok() || response->status < 300 || response->status > 399) return response;

    // Tested only once another redirect has arrived: with max_redirects at 3, three are followed
    // and the fourth fails, which makes four requests at most.
    if (followed >= session.options.limits.max_redirects) return fail("Too many link-preview redirects");
    const std::string* location = response->header("location");
    if (!location || !is_header_text(*location)) return fail("Redirect has no valid location");
    // Location may be relative, so it is resolved against the hop that sent it, not the URL first
    // asked for. The result goes back through the guard at the top of the loop.
    auto next = current.join(*location);
    if (!next) return fail("Redirect location is invalid");
    current = std::move(*next);
  }
}

std::string status_text(int status) {
  static const std::pair<int, const char*> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A listed code gives, for example, "404 Not Found"; one that is not in the table gives the bare
  // number, such as "599".
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return std::to_string(status) + " " + reason;
  }
  return std::to_string(status);
}

}  // namespace vondo::link_preview
