// The cloud-drive HTTP client and the text helpers of its exchanges.
#include <glib.h>

#include <mutex>

#include "backup/drive.hpp"
#include "backup/http.hpp"
#include "manifest/google.hpp"

namespace vondo::backup {
namespace {

constexpr const char* kUserAgent = "Vondo/0.6.0";
// Typed long because curl_easy_setopt is variadic and reads numeric options as long; an int
// constant would be passed with the wrong type.
constexpr long kConnectSeconds = 30;
constexpr long kKeepAliveSeconds = 30;

// Global set-up must not run twice at once; call_once makes concurrent first callers wait until it
// has finished.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

namespace http {

// libcurl takes a returned count other than the one it passed as a write error, so the 0 past the
// cap ends the transfer; a body of exactly kMaxTextBody bytes still fits.
std::size_t collect_text(char* data, std::size_t size, std::size_t count, void* user) {
  auto* text = static_cast<std::string*>(user);
  const std::size_t bytes = size * count;
  if (text->size() + bytes > kMaxTextBody) return 0;
  text->append(data, bytes);
  return bytes;
}

// All or nothing: one bad sequence, or a zero byte, empties the whole text.
std::string readable_text(std::string bytes) {
  if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return {};
  return bytes;
}

std::string failure_text(CURLcode code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') {
    std::string text(detail);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  return curl_easy_strerror(code);
}

bool header_value_ok(std::string_view value) {
  for (const char c : value) {
    // Through unsigned char, since a signed char would make UTF-8 bytes negative and so below 32;
    // here they pass as 128 and up.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && byte != '\t') || byte == 127) return false;
  }
  return true;
}

bool visible_ascii(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  return true;
}

}  // namespace http

Result<CurlHandle> http_client(std::string_view base, const std::string& ca_file) {
  init_curl_once();
  CurlHandle handle(curl_easy_init());
  if (!handle) return fail("the HTTP client could not be created");
  CURL* h = handle.get();
  // Only the scheme the configured base uses: an address the service hands back cannot turn an HTTPS
  // exchange into plain HTTP, or into a file or another protocol.
  const char* scheme = base.starts_with("http://") ? "http" : "https";
  // The options are all set before a result is looked at, and the first failure in list order
  // becomes the error. Redirects are not followed, so a 3xx reply reaches the caller as it is.
  const CURLcode codes[] = {
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, scheme),
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, scheme),
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L),
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds),
      curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L),
      curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds),
      curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds),
      curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent),
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L),
      ca_file.empty() ? CURLE_OK : curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str()),
  };
  for (const CURLcode code : codes) {
    if (code != CURLE_OK) return fail(curl_easy_strerror(code));
  }
  return handle;
}

// An allowlist of ASCII letters, digits, '-' and '_', so an id cannot bring a '/', '?' or '%'
// along; empty is refused, unlike in the two character checks above.
bool is_drive_file_id(std::string_view id) {
  if (id.empty()) return false;
  for (const char c : id) {
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

DriveLink configured_drive_link() {
  const auto endpoints = manifest::google_endpoints();
  DriveLink link;
  link.upload_base = endpoints.upload;
  link.api_base = endpoints.drive_api;
  return link;
}

}  // namespace vondo::backup
