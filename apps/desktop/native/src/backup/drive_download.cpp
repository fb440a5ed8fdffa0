// The download of a Drive file into a new archive: the body streamed into the file through a 1 MiB
// buffer, the exchange ended when no byte arrives for the idle limit (however long a steady one takes).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "backup.hpp"
#include "backup/drive.hpp"
#include "backup/files.hpp"
#include "backup/http.hpp"

namespace vondo::backup {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kWriteBuffer = 1'048'576;
constexpr const char* kUnreachable = "Google Drive could not be reached: ";
constexpr const char* kDownloadFailed = "The download from Google Drive failed: ";
constexpr const char* kSaveFailed = "Unable to save the backup: ";

/** One download in progress, shared with the library's callbacks. */
struct Download {
  std::chrono::milliseconds idle_limit{0};
  Clock::time_point last_bytes = Clock::now();
  curl_off_t seen = 0;
  bool idle = false;

  CURL* handle = nullptr;
  long status = 0;
  bool head_done = false;
  bool success() const { return status >= 200 && status <= 299; }

  std::optional<NewArchive> archive;
  std::unique_ptr<files::Fd> file;
  std::vector<std::uint8_t> buffer;
  std::uint64_t written = 0;
  std::string refusal;
  std::optional<std::string> failure;  // our own text, when a callback ended the exchange

  int flush() {
    if (buffer.empty()) return 0;
    const int error = files::write_all(file->get(), buffer);
    written += buffer.size();
    buffer.clear();
    return error;
  }
  /** Removes the new archive, if one was made; a failure to remove is ignored. */
  void discard() {
    if (!archive) return;
    file.reset();
    std::error_code ignored;
    std::filesystem::remove(archive->path, ignored);
    archive.reset();
  }
};

std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  const std::string_view line(data, size * count);
  d->last_bytes = Clock::now();
  if (line.starts_with("HTTP/")) {  // a new answer: after an interim one, or a redirect followed
    d->head_done = false;
    d->refusal.clear();
  }
  if (line != "\r\n" && line != "\n") return size * count;
  curl_easy_getinfo(d->handle, CURLINFO_RESPONSE_CODE, &d->status);
  if (d->status < 200) return size * count;  // an interim answer; the real one follows
  d->head_done = true;
  if (!d->success() || d->archive) return size * count;
  auto fresh = new_archive();
  if (!fresh.ok()) {
    d->failure = fresh.message();
    return 0;
  }
  const int fd = ::open(fresh->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    d->failure = kSaveFailed + files::cause(errno);
    return 0;
  }
  d->archive = std::move(*fresh);
  d->file = std::make_unique<files::Fd>(fd);
  d->buffer.reserve(kWriteBuffer);
  return size * count;
}

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  const std::size_t bytes = size * count;
  if (!d->head_done || !d->success()) return http::collect_text(data, size, count, &d->refusal);
  for (std::size_t done = 0; done < bytes;) {
    const std::size_t take = std::min(bytes - done, kWriteBuffer - d->buffer.size());
    d->buffer.insert(d->buffer.end(), data + done, data + done + take);
    done += take;
    if (d->buffer.size() == kWriteBuffer) {
      if (const int error = d->flush(); error != 0) {
        d->failure = kDownloadFailed + files::cause(error);
        return 0;
      }
    }
  }
  return bytes;
}

int watch_idle(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto* d = static_cast<Download*>(user);
  const auto at = Clock::now();
  if (now != d->seen) {
    d->seen = now;
    d->last_bytes = at;
    return 0;
  }
  if (at - d->last_bytes > d->idle_limit) {
    d->idle = true;
    return 1;
  }
  return 0;
}

}  // namespace

Result<DriveDownload> download_archive(const DriveLink& link, std::string_view file_id,
                                       const std::string& access_token) {
  if (!is_drive_file_id(file_id)) return fail("Not a Google Drive file.");
  auto client = http_client(link.api_base, link.ca_file);
  if (!client.ok()) return client.error();
  if (!http::header_value_ok(access_token)) {
    return fail(std::string(kUnreachable) + "a header value holds a control character");
  }
  CURL* h = client->get();
  Download d;
  d.idle_limit = link.idle_limit;
  d.handle = h;
  http::Headers headers;
  headers.add("Authorization: Bearer " + access_token);
  const std::string url = link.api_base + "/drive/v3/files/" + std::string(file_id) + "?alt=media";
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // The service may send the file from another address; the token goes only to its own host (libcurl
  // leaves the Authorization header behind on a redirect to another one), on the base's scheme only.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &read_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &d);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &watch_idle);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &d);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  const CURLcode code = curl_easy_perform(h);

  if (code != CURLE_OK) {
    const bool body_started = d.archive.has_value();
    d.discard();
    if (d.failure) return fail(*d.failure);
    const std::string cause = d.idle ? "no data arrived for " + std::to_string(link.idle_limit.count() / 1000) +
                                           " seconds (operation timed out)"
                                     : http::failure_text(code, detail);
    return fail((body_started ? kDownloadFailed : kUnreachable) + cause);
  }
  if (!d.success()) {
    return DriveDownload{static_cast<std::uint16_t>(d.status), http::readable_text(std::move(d.refusal)), std::nullopt,
                         0};
  }
  if (!d.archive) {  // a success without a head we saw cannot happen; keep the rule anyway
    return fail(std::string(kDownloadFailed) + "the answer had no body");
  }
  int error = d.flush();
  if (error == 0 && ::fsync(d.file->get()) != 0) error = errno;
  if (error == 0) error = d.file->close();
  if (error != 0) {
    d.discard();
    return fail(kDownloadFailed + files::cause(error));
  }
  return DriveDownload{static_cast<std::uint16_t>(d.status), std::nullopt, d.archive->name, d.written};
}

}  // namespace vondo::backup
