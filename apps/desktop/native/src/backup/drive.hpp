// The two cloud-drive exchanges whose body is a whole archive: a resumable upload of an archive of the
// backups folder, and the download of a Drive file by id into a new archive. The page's cloud-drive
// client owns everything else (sign-in, tokens, metadata, listing, deleting) and reads every answer;
// these only move the bytes, streamed through 1 MiB buffers, and hand back the status and text of what
// the service said. A refusal (a status outside 200 to 299) is a reply, never a failure.
//
// Threads: both block for the whole exchange; command bodies run them on the blocking pool. An upload
// drives its PUT on a thread of its own and watches it from the calling thread. Access tokens and
// upload addresses are secrets: they go into requests and nowhere else (no log line holds one).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace vondo::backup {

/** What the service answered: its status and its body as text (empty when not UTF-8). */
struct HttpReply {
  std::uint16_t status = 0;
  std::string body;
};

/** A download's answer: the new archive on success, else the service's text. */
struct DriveDownload {
  std::uint16_t status = 0;
  std::optional<std::string> body;
  std::optional<std::string> archive_name;
  std::uint64_t archive_size = 0;
};

/** Where the exchanges go, and their clocks (tests shorten them). */
struct DriveLink {
  std::string upload_base;                           // origin of "/upload/drive/v3/files"
  std::string api_base;                              // origin of "/drive/v3/files/…"
  std::string ca_file;                               // a PEM authority to trust instead of the system's (tests only)
  std::chrono::milliseconds request_limit{120'000};  // the starting request, whole
  std::chrono::milliseconds stall_limit{120'000};    // an upload without progress
  std::chrono::milliseconds watch_step{1'000};       // how often the watchdog looks
  std::chrono::milliseconds idle_limit{120'000};     // a download without bytes
};

/** The link of the running program: the configured (or test) bases, the service's clocks. */
DriveLink configured_drive_link();

struct CurlFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlFree>;

/**
 * A fresh blocking client for `base`'s scheme (only that scheme is followed): connecting within 30 s,
 * TCP keep-alive every 30 s, no limit of its own on the whole exchange, User-Agent "Vondo/0.6.0",
 * redirects not followed (a caller may allow them, on that scheme only), and `ca_file` as the only
 * authority when given. Fails with the library's text.
 */
Result<CurlHandle> http_client(std::string_view base, const std::string& ca_file);

/** Letters, digits, "-" and "_", at least one: the only Drive file ids a download accepts. */
bool is_drive_file_id(std::string_view id);

/**
 * Uploads the archive `name` as a new file with `metadata` (compact JSON text) and body type
 * `content_type`: the starting POST, then a PUT of exactly the archive's size to the address it gave,
 * watched for stalls. Its failures are whole sentences (see drive.cpp).
 */
Result<HttpReply> upload_archive(const DriveLink& link, std::string_view name, const std::string& access_token,
                                 const std::string& metadata, const std::string& content_type);

/** Downloads the Drive file `file_id` into a new archive; a failed download leaves no file behind. */
Result<DriveDownload> download_archive(const DriveLink& link, std::string_view file_id,
                                       const std::string& access_token);

}  // namespace vondo::backup
