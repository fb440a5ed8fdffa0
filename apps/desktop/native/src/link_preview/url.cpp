// Absolute page addresses (parsed by libcurl's URL parser) and the guard every request passes.
#include <curl/curl.h>
#include <glib.h>

#include <memory>

#include "link_preview.hpp"
#include "shell/glib_ptr.hpp"

namespace vondo::link_preview {
namespace {

// An unknown scheme still parses under these flags, so it is the guard that refuses it, and
// characters such as spaces are percent-encoded instead of failing the parse.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// With no flags a port missing from the text gives nothing, not the scheme's default. The text is
// copied before CurlText frees libcurl's buffer.
std::optional<std::string> get_part(CURLU* handle, CURLUPart part) {
  CurlText out;
  if (curl_url_get(handle, part, &out.text, 0) != CURLUE_OK || !out.text) return std::nullopt;
  return std::string(out.text);
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, count as
// below 0x20 and be stripped.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

/** What a browser strips from a typed or linked address: C0 and spaces at the ends, tabs and newlines inside. */
std::string tidy_reference(std::string_view text) {
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

std::string without_fragment(const std::string& text) { return text.substr(0, text.find('#')); }

}  // namespace

Result<Url> Url::parse(std::string_view input) {
  const std::string text = tidy_reference(input);
  UrlHandle handle(curl_url());
  if (!handle) return fail("out of memory");
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), kParseFlags); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  Url url;
  url.scheme_ = get_part(handle.get(), CURLUPART_SCHEME).value_or("");
  if (auto host = get_part(handle.get(), CURLUPART_HOST)) {
    std::string name = *host;
    // A bracketed host is an IPv6 literal and skips the name conversion.
    if (name.empty() || name.front() != '[') {
      // Host names are compared, resolved and pinned in one form: ASCII (IDNA) and lower case.
      if (!g_str_is_ascii(name.c_str())) {
        const shell::GCharPtr ascii(g_hostname_to_ascii(name.c_str()));
        if (!ascii) return fail("invalid international domain name");
        name = ascii.get();
      }
      for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
      if (curl_url_set(handle.get(), CURLUPART_HOST, name.c_str(), 0) != CURLUE_OK) return fail("invalid host");
    }
    url.host_ = name;
  }
  if (auto port = get_part(handle.get(), CURLUPART_PORT)) {
    // libcurl has already refused ports that are not numbers or exceed 65535, so neither the
    // conversion nor the narrowing loses anything.
    url.explicit_port_ = static_cast<std::uint16_t>(std::stoul(*port));
  }
  auto full = get_part(handle.get(), CURLUPART_URL);
  if (!full) return fail("invalid URL");
  url.text_ = *full;
  return url;
}

std::optional<Url> Url::join(std::string_view reference) const {
  const std::string ref = tidy_reference(reference);
  // An empty reference or a bare fragment keeps the whole address (libcurl would drop the last segment).
  if (ref.empty()) {
    auto same = parse(without_fragment(text_));
    return same.ok() ? std::optional<Url>(std::move(same.value())) : std::nullopt;
  }
  if (ref.front() == '#') {
    auto same = parse(without_fragment(text_) + ref);
    return same.ok() ? std::optional<Url>(std::move(same.value())) : std::nullopt;
  }
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text_.c_str(), kParseFlags) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, ref.c_str(), kParseFlags) != CURLUE_OK) {
    return std::nullopt;
  }
  auto joined = get_part(handle.get(), CURLUPART_URL);
  if (!joined) return std::nullopt;
  auto url = parse(*joined);
  return url.ok() ? std::optional<Url>(std::move(url.value())) : std::nullopt;
}

std::string Url::bare_host() const {
  // [::1] becomes ::1. The size test comes first because front() needs a non-empty string.
  if (host_.size() >= 2 && host_.front() == '[' && host_.back() == ']') return host_.substr(1, host_.size() - 2);
  return host_;
}

std::optional<std::uint16_t> Url::port() const {
  if (explicit_port_) return explicit_port_;
  if (scheme_ == "http") return 80;
  if (scheme_ == "https") return 443;
  return std::nullopt;
}

namespace {

std::string strip_parts(const std::string& text, std::initializer_list<CURLUPart> parts) {
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), kParseFlags) != CURLUE_OK) return text;
  // Setting a part to null removes it from the handle.
  for (CURLUPart part : parts) curl_url_set(handle.get(), part, nullptr, 0);
  return get_part(handle.get(), CURLUPART_URL).value_or(text);
}

}  // namespace

Url Url::without_credentials() const {
  Url copy = *this;
  // Only the text changes; scheme, host and port do not depend on the removed parts.
  copy.text_ = strip_parts(text_, {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS});
  return copy;
}

std::string Url::safe() const {
  return strip_parts(text_,
                     {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT});
}

// No name is resolved here: the address policy is asked only when the host itself is a literal
// address.
Status guard_public_http(const Url& url, const AddressPolicy& policy) {
  if (url.scheme() != "http" && url.scheme() != "https") return fail("Refusing to fetch a " + url.scheme() + " URL");
  if (url.host().empty()) return fail("URL has no host");
  if (is_local_host_name(url.host())) return fail("Refusing to fetch a private or local address");
  if (auto literal = IpAddress::parse(url.host()); literal && !policy.allows(*literal)) {
    return fail("Refusing to fetch a private or local address");
  }
  return ok_status();
}

}  // namespace vondo::link_preview
