// Pieces the cloud-drive exchanges share on top of libcurl: header lists that free themselves, bodies
// collected as text up to a cap, and the checks of values that go into request headers.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace vondo::backup::http {

/** The most of a refusal or answer body kept as text (the rest fails the exchange). */
inline constexpr std::size_t kMaxTextBody = 4 * 1024 * 1024;

class Headers {
 public:
  Headers() = default;
  Headers(const Headers&) = delete;
  Headers& operator=(const Headers&) = delete;
  ~Headers() { curl_slist_free_all(list_); }
  void add(const std::string& line) { list_ = curl_slist_append(list_, line.c_str()); }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

/** A CURLOPT_WRITEFUNCTION that appends to the std::string behind `user`, refusing past kMaxTextBody. */
std::size_t collect_text(char* data, std::size_t size, std::size_t count, void* user);

/** `bytes` when they are UTF-8, else empty: the body "as text" of a reply. */
std::string readable_text(std::string bytes);

/** The library's description of a failed exchange: its detail when it gave one, else its code's text. */
std::string failure_text(CURLcode code, const char* detail);

/** True when a header may carry `value`: no control character but tab, no byte 127. */
bool header_value_ok(std::string_view value);

/** True when `value` holds only tabs and visible ASCII (a usable upload address). */
bool visible_ascii(std::string_view value);

}  // namespace vondo::backup::http
