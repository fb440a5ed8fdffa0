// The resumable upload of an archive: the starting POST, then one PUT of the whole file with its
// length declared, driven on a thread of its own and watched for stalls from the calling thread.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "backup.hpp"
#include "backup/drive.hpp"
#include "backup/files.hpp"
#include "backup/http.hpp"

namespace vondo::backup {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kReadBuffer = 1'048'576;
constexpr const char* kStartQuery = "/upload/drive/v3/files?uploadType=resumable&fields=id,createdTime,appProperties";
constexpr const char* kUnreachable = "Google Drive could not be reached: ";
constexpr const char* kNotStarted = "Google Drive did not start the upload.";
constexpr const char* kUploadFailed = "The upload to Google Drive failed: ";
constexpr const char* kUploadGone = "The upload to Google Drive failed.";
constexpr const char* kStalled =
    "The upload to Google Drive stopped making progress. Check your connection and try again.";
constexpr const char* kOpenFailed = "Unable to open the backup: ";

std::uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(Clock::now() - since).count());
}

/**
 * The upload body: the archive read through a 1 MiB buffer. Every read that succeeds, the empty read at
 * the end included, stores the milliseconds since the upload began in `last_progress`, which the
 * watchdog reads; a failed read leaves it and reports the system's text.
 */
class ProgressReader {
 public:
  ProgressReader(int fd, Clock::time_point began, std::shared_ptr<std::atomic<std::uint64_t>> last_progress)
      : fd_(fd), began_(began), last_progress_(std::move(last_progress)), buffer_(kReadBuffer) {}

  /** Up to `size` bytes into `out`: their count, 0 at the end, or -1 with `error()` set. */
  long read(char* out, std::size_t size) {
    if (next_ == filled_) {
      ssize_t n = 0;
      do {
        n = ::read(fd_.get(), buffer_.data(), buffer_.size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        error_ = files::cause(errno);
        return -1;
      }
      next_ = 0;
      filled_ = static_cast<std::size_t>(n);
    }
    const std::size_t count = std::min(size, filled_ - next_);
    std::copy_n(buffer_.data() + next_, count, out);
    next_ += count;
    last_progress_->store(elapsed_ms(began_));
    return static_cast<long>(count);
  }
  const std::string& error() const { return error_; }

 private:
  files::Fd fd_;
  Clock::time_point began_;
  std::shared_ptr<std::atomic<std::uint64_t>> last_progress_;
  std::vector<char> buffer_;
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  std::string error_;
};

/** The one-message channel from the upload thread to the watchdog. */
struct UploadChannel {
  std::mutex mutex;
  std::condition_variable posted;
  std::optional<Result<HttpReply>> result;
  bool closed = false;
  /** Set by a watchdog that gave up: the upload thread ends its request at its next progress call. */
  std::atomic<bool> abandoned{false};

  void post(Result<HttpReply> value) {
    std::lock_guard<std::mutex> lock(mutex);
    result = std::move(value);
    posted.notify_all();
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    posted.notify_all();
  }
};

struct UploadJob {
  CurlHandle client;
  std::string address;
  std::string content_type;
  std::uint64_t size = 0;
  std::unique_ptr<ProgressReader> reader;
  std::shared_ptr<UploadChannel> channel;
};

std::size_t read_body(char* out, std::size_t size, std::size_t count, void* user) {
  const long n = static_cast<ProgressReader*>(user)->read(out, size * count);
  return n < 0 ? CURL_READFUNC_ABORT : static_cast<std::size_t>(n);
}

int keep_going(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<UploadChannel*>(user)->abandoned.load() ? 1 : 0;
}

/** Sends the PUT; the thread's whole work. */
Result<HttpReply> put_archive(UploadJob& job) {
  CURL* h = job.client.get();
  http::Headers headers;
  headers.add("Content-Type: " + job.content_type);
  headers.add("Content-Length: " + std::to_string(job.size));
  headers.add("Expect:");  // send at once, without waiting for a "100 Continue"
  std::string answer;
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, job.address.c_str());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(job.size));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &read_body);
  curl_easy_setopt(h, CURLOPT_READDATA, job.reader.get());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &http::collect_text);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &keep_going);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, job.channel.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    const std::string cause = code == CURLE_ABORTED_BY_CALLBACK && !job.reader->error().empty()
                                  ? job.reader->error()
                                  : http::failure_text(code, detail);
    return fail(kUploadFailed + cause);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return HttpReply{static_cast<std::uint16_t>(status), http::readable_text(std::move(answer))};
}

/**
 * Starts the PUT on the upload thread and waits for its result in steps, failing once more than the
 * stall limit passed since the last read of the body (or since the start, before the first). A stalled
 * upload is told to end and left to do so; its later result is dropped.
 */
Result<HttpReply> send_watching_progress(const DriveLink& link, UploadJob job, int fd) {
  const Clock::time_point began = Clock::now();
  auto last_progress = std::make_shared<std::atomic<std::uint64_t>>(0);
  job.reader = std::make_unique<ProgressReader>(fd, began, last_progress);
  auto channel = std::make_shared<UploadChannel>();
  job.channel = channel;
  std::thread([job = std::move(job)]() mutable {
    try {
      job.channel->post(put_archive(job));
    } catch (...) {
      job.channel->close();
    }
  }).detach();

  std::unique_lock<std::mutex> lock(channel->mutex);
  while (true) {
    if (channel->posted.wait_for(lock, link.watch_step, [&] { return channel->result || channel->closed; })) {
      if (channel->result) return std::move(*channel->result);
      return fail(kUploadGone);
    }
    const std::uint64_t idle = elapsed_ms(began) - last_progress->load();
    if (idle > static_cast<std::uint64_t>(link.stall_limit.count())) {
      channel->abandoned = true;
      return fail(kStalled);
    }
  }
}

/** The `Location` of the starting answer, seen by the header callback (the last response's only). */
struct StartHead {
  std::optional<std::string> location;
};

std::size_t read_start_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* head = static_cast<StartHead*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) head->location.reset();  // a new response (after a 100) starts over
  constexpr std::string_view kName = "location:";
  if (line.size() >= kName.size() && g_ascii_strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
    std::string_view value = line.substr(kName.size());
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    head->location = std::string(value);
  }
  return size * count;
}

}  // namespace

Result<HttpReply> upload_archive(const DriveLink& link, std::string_view name, const std::string& access_token,
                                 const std::string& metadata, const std::string& content_type) {
  auto path = archive_path(name);
  if (!path.ok()) return path.error();
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0) return fail(kOpenFailed + files::cause(errno));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  auto client = http_client(link.upload_base, link.ca_file);
  if (!client.ok()) return client.error();
  if (!http::header_value_ok(content_type) || !http::header_value_ok(access_token)) {
    return fail(std::string(kUnreachable) + "a header value holds a control character");
  }

  CURL* h = client->get();
  http::Headers headers;
  headers.add("Authorization: Bearer " + access_token);
  headers.add("Content-Type: application/json; charset=UTF-8");
  headers.add("X-Upload-Content-Type: " + content_type);
  headers.add("X-Upload-Content-Length: " + std::to_string(size));
  headers.add("Expect:");
  const std::string url = link.upload_base + kStartQuery;
  std::string answer;
  StartHead head;
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(metadata.size()));
  curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, metadata.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(link.request_limit.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &http::collect_text);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &read_start_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) return fail(kUnreachable + http::failure_text(code, detail));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    return HttpReply{static_cast<std::uint16_t>(status), http::readable_text(std::move(answer))};
  }
  if (!head.location || head.location->empty() || !http::visible_ascii(*head.location)) return fail(kNotStarted);

  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(kOpenFailed + files::cause(errno));
  auto put_client = http_client(link.upload_base, link.ca_file);
  if (!put_client.ok()) {
    ::close(fd);
    return put_client.error();
  }
  UploadJob job;
  job.client = std::move(*put_client);
  job.address = std::move(*head.location);
  job.content_type = content_type;
  job.size = size;
  return send_watching_progress(link, std::move(job), fd);
}

}  // namespace vondo::backup
