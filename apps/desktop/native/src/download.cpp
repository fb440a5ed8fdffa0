// The messages, by step of `fetch_to_file`:
//   "Invalid download path."                                   the target has no parent or no file name
//   "Unable to create <dir>: <cause>"                          the target's directory
//   "Unable to create the download client: <cause>"
//   "Unable to reach the download host: <cause>"               no answer head
//   "The download host returned <code> <reason>."              status outside 2xx (part file kept)
//   "The download host answered 416 Range Not Satisfiable to a download from the first byte."
//                                                              a 416 again right after the restart
//   "Unable to read|open|create <part>: <cause>"               preparing the part file
//   "The download was interrupted: <cause>" / "Unable to write <part>: <cause>"
//   "Unable to install <target>: <cause>"                      the final rename
//   "<name> failed its checksum (expected <as given>, got <hex>). Nothing was installed."
#include "download.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>

namespace vondo::download {
namespace {

namespace fs = std::filesystem;

// Used both for reading a part file back into the hash and as the receive buffer size asked of
// libcurl.
constexpr std::size_t kBufferSize = 65536;
// 4 MiB (4 * 1024 * 1024) must arrive between two progress reports.
constexpr std::uint64_t kReportEvery = 4194304;
// In seconds; limits the connect phase and, separately, a transfer on which nothing arrives.
constexpr long kLimitSeconds = 30;
constexpr long kMaxRedirects = 10;

// Appends the number to the system's text, as in "No such file or directory (os error 2)".
std::string cause_of(int error) {
  return std::generic_category().message(error) + " (os error " + std::to_string(error) + ")";
}
std::string cause_of(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

// libcurl's global setup must not run twice at the same time, so downloads starting on several
// threads share one call.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The phrase is looked up from the code and not taken from the answer, since HTTP/2 and later send
// no phrase. A code outside the table, such as 520, gives "<unknown status code>".
std::string reason_phrase(long status) {
  switch (status) {
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

// stat follows symbolic links, so a link to a regular file counts; a directory or a missing path
// does not.
bool is_regular(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Compares against the maximum minus b before adding, so the sum stops at the maximum instead of
// wrapping round to a small number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

/** One attempt's transfer state, shared with libcurl's write callback. */
struct Transfer {
  // The paths, the sink and the flag are borrowed from attempt(), so a Transfer must not outlive
  // that call.
  Transfer(CURL* curl, const fs::path& part, std::uint64_t existing, std::uint64_t expected_size,
           const ProgressSink& progress, const std::atomic<bool>* cancel)
      : curl(curl), part(part), existing(existing), expected_size(expected_size), progress(progress), cancel(cancel) {}
  // A copy would close the same descriptor a second time in its destructor.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* curl;
  const fs::path& part;
  // Size of the part file before the request; 0 means a download from the first byte.
  std::uint64_t existing;
  std::uint64_t expected_size;
  const ProgressSink& progress;
  const std::atomic<bool>* cancel;

  Sha256 hash;
  // Negative while no file is open. attempt() takes the descriptor out for the final close; on the
  // other paths the destructor closes it.
  int fd = -1;
  bool started = false;  // the answer was accepted and the part file is open
  bool refused = false;  // the status was not 2xx; the body is not read
  bool cancelled = false;
  // Set when a callback stops the transfer for a local reason, because libcurl itself would only
  // report a failed write.
  std::optional<Error> error;
  // Counts the bytes in the part file, including those kept from an earlier download when the
  // answer is a 206.
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  // Starts at 0 even for a resumed download, so one that resumes at 10 MiB reports with its first
  // chunk.
  std::uint64_t last_report = 0;

  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }

  // The code of the last answer, which after redirects is the final one; 0 when no answer came.
  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  bool cancel_requested() const { return cancel != nullptr && cancel->load(); }

  /** Accepts the answer and opens the part file; false when the body must not be read. */
  bool begin() {
    // Set before the checks, so an answer that is refused below is not begun a second time by
    // attempt().
    started = true;
    const long code = status();
    // Returns before a file is opened, which leaves an existing part file whole for a later
    // resume.
    if (code < 200 || code > 299) {
      refused = true;
      return false;
    }
    // Stays -1 when the answer does not state its length.
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // Only a 206 to a ranged request continues the part file. A host that ignores the range
    // answers 200 with the whole file, and appending that would repeat the beginning.
    if (existing > 0 && code == 206) {
      // The checksum covers the whole file, so the bytes already on disk must enter the hash
      // before the first new one.
      if (auto fed = feed_hash(part, hash); !fed.ok()) {
        error = fed.error();
        return false;
      }
      fd = ::open(part.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0) {
        error = fail("Unable to open " + part.string() + ": " + cause_of(errno));
        return false;
      }
      received = existing;
      // The length of a 206 covers only the remaining bytes. With 400 bytes on disk and a length
      // of 600 the total is 1000; without a length, an expected size of 1000 gives the same rest
      // of 600.
      const std::uint64_t rest = length >= 0                ? static_cast<std::uint64_t>(length)
                                 : expected_size > existing ? expected_size - existing
                                                            : 0;
      total = saturating_add(existing, rest);
    } else {
      // Truncating drops old part data that this answer does not continue; hash and count start
      // from nothing as well.
      fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) {
        error = fail("Unable to create " + part.string() + ": " + cause_of(errno));
        return false;
      }
      received = 0;
      total = length >= 0 ? static_cast<std::uint64_t>(length) : expected_size;
    }
    // Reading back a large part file can take a while, so a cancel made meanwhile is seen before
    // any new byte is written.
    if (cancel_requested()) {
      cancelled = true;
      return false;
    }
    return true;
  }

  // Hashes the chunk and then writes it out completely. The kernel may take fewer bytes than
  // asked, so the loop goes on from where the last write ended.
  bool write(const char* data, std::size_t size) {
    hash.update(data, size);
    for (std::size_t written = 0; written < size;) {
      const ssize_t n = ::write(fd, data + written, size - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that returns 0 sets no errno, so EIO stands in for the cause.
        error = fail("Unable to write " + part.string() + ": " + cause_of(n < 0 ? errno : EIO));
        return false;
      }
      written += static_cast<std::size_t>(n);
    }
    received += size;
    if (received - last_report >= kReportEvery) {
      // The total is raised to the received count when it is unknown or too low, so a report never
      // shows more received than the total.
      if (progress) progress(Progress{received, std::max(total, received), false});
      last_report = received;
    }
    // Checked after the chunk is on disk, so a cancelled download keeps what it received and can
    // resume.
    if (cancel_requested()) {
      cancelled = true;
      return false;
    }
    return true;
  }

  // libcurl's second argument is always 1, so the third is the byte count. The first body bytes
  // trigger begin(); bodies of followed redirects do not come here. Returning fewer bytes than
  // were given makes libcurl stop the transfer.
  static std::size_t on_body(char* data, std::size_t, std::size_t size, void* self) {
    auto& x = *static_cast<Transfer*>(self);
    if (!x.started && !x.begin()) return 0;
    return x.write(data, size) ? size : 0;
  }

  /** Called about once a second even while no byte comes: a cancel ends a stalled connect or wait too. */
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& x = *static_cast<Transfer*>(self);
    if (!x.cancel_requested()) return 0;
    // The flag is set before the non-zero return ends the transfer, so attempt() can tell a cancel
    // from a network failure.
    x.cancelled = true;
    return 1;
  }
};

enum class Attempt { Finished, RangeRefused };

// The result is empty only for RangeRefused; with Finished it holds a value, which fetch_to_file
// relies on.
struct AttemptResult {
  Attempt kind = Attempt::Finished;
  std::optional<Result<Outcome>> result;
};

// Makes one request: it resumes from a part file if there is one, checks the digest of the whole,
// and moves the file to its final name. Everything except a 416 is final for the caller.
AttemptResult attempt(const std::string& url, const fs::path& target, std::string_view expected_sha256,
                      std::uint64_t expected_size, const ProgressSink& progress, const std::atomic<bool>* cancel) {
  auto finished = [](Result<Outcome> result) { return AttemptResult{Attempt::Finished, std::move(result)}; };
  // A regular file already at the target ends the attempt before any request; its contents are not
  // hashed again.
  if (is_regular(target)) return finished(Outcome::Done);
  const fs::path parent = target.parent_path();
  // A bare file name such as "a.zip" has no parent path and is rejected here.
  if (parent.empty()) return finished(fail("Invalid download path."));
  std::error_code made;
  fs::create_directories(parent, made);
  if (made) return finished(fail("Unable to create " + parent.string() + ": " + cause_of(made)));
  const fs::path name = target.filename();
  if (name.empty()) return finished(fail("Invalid download path."));
  // The part file sits beside the target, so the final rename stays within one directory and does
  // not copy data.
  const fs::path part = parent / (name.string() + ".part");
  struct stat info {};
  // A missing part file counts as 0 bytes, which leads to a request without a range.
  const std::uint64_t existing = ::stat(part.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;

  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return finished(fail("Unable to create the download client: the HTTP client could not be initialised"));
  Transfer x(curl.get(), part, existing, expected_size, progress, cancel);
  char errors[CURL_ERROR_SIZE] = {0};
  // An open-ended range: "400-" asks for everything from byte 400, counted from 0, which is the
  // first byte not yet on disk.
  const std::string range = std::to_string(existing) + "-";
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process when
  // downloads run on several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are limited separately from the first URL, so a host cannot send the download on to
  // another scheme such as file.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kLimitSeconds);
  // No byte for 30 seconds, while waiting for the head or reading the body, ends the transfer.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLimitSeconds);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kBufferSize));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
  // libcurl calls the progress function only when this is switched off; without it a stalled
  // transfer would not notice a cancel.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (existing > 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());

  const CURLcode code = curl_easy_perform(h);
  // The error buffer has the more detailed text but can stay empty, in which case the general text
  // for the code is used.
  auto cause = [&] { return errors[0] != '\0' ? std::string(errors) : std::string(curl_easy_strerror(code)); };
  // Cancel and local errors are looked at first: both stop the transfer from a callback, so the
  // libcurl code would only describe the abort and hide the real reason.
  if (x.cancelled) return finished(Outcome::Cancelled);
  if (x.error) return finished(*x.error);
  const long status = x.status();
  // Refusing an answer also aborts the transfer, so that code is not a network failure. Otherwise
  // a 2xx status without body bytes still counts as a head seen, and the text says "interrupted"
  // rather than "unable to reach".
  if (!x.refused && code != CURLE_OK) {
    const bool head_seen = x.started || (status >= 200 && status <= 299);
    return finished(
        fail((head_seen ? "The download was interrupted: " : "Unable to reach the download host: ") + cause()));
  }
  // An answer without a body never reaches on_body, so it is accepted or refused here. An empty
  // file thus still gets its part file and digest check, and a 404 with no body is still refused.
  if (!x.started && !x.begin()) {
    if (x.cancelled) return finished(Outcome::Cancelled);
    if (x.error) return finished(*x.error);
  }
  if (x.refused) {
    // Left to fetch_to_file, which drops the part file and tries again.
    if (status == 416) return {Attempt::RangeRefused, std::nullopt};
    return finished(fail("The download host returned " + std::to_string(status) + " " + reason_phrase(status) + "."));
  }
  // Taking the descriptor out of the transfer keeps the destructor from closing it again. It is
  // closed by hand because some file systems report a failed write only at close.
  const int fd = std::exchange(x.fd, -1);
  if (::close(fd) != 0 && errno != EINTR) {
    return finished(fail("Unable to write " + part.string() + ": " + cause_of(errno)));
  }
  // Sent once, after the last byte and before the digest is compared; the flag marks it, and its
  // zero counts are not amounts.
  if (progress) progress(Progress{0, 0, true});
  const std::string computed = x.hash.finish_hex();
  // The rename comes after the match, so the downloaded bytes appear under the target's name only
  // when their digest agrees.
  if (digest_matches(computed, expected_sha256)) {
    std::error_code moved;
    fs::rename(part, target, moved);
    if (moved) return finished(fail("Unable to install " + target.string() + ": " + cause_of(moved)));
    return finished(Outcome::Done);
  }
  std::error_code ignored;
  // A part file with the wrong digest must go, or the next call would resume from it and fail
  // again.
  fs::remove(part, ignored);
  std::string label = name.string();
  if (label.empty()) label = "The download";
  return finished(fail(label + " failed its checksum (expected " + std::string(expected_sha256) + ", got " + computed +
                       "). Nothing was installed."));
}

}  // namespace

struct Sha256::Impl {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(context); }
};

// The context is ready for update() as soon as the object exists.
Sha256::Sha256() : impl_(std::make_unique<Impl>()) { EVP_DigestInit_ex(impl_->context, EVP_sha256(), nullptr); }
// Defaulted here because unique_ptr can delete Impl only where its full definition is known.
Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(impl_->context, data, size); }

// Ends the hash, so it is called once, after the last update(). SHA-256 gives 32 bytes and so 64
// hex digits.
std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(impl_->context, digest, &length);
  return hex_lower(digest, length);
}

std::string hex_lower(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high half of the byte goes first, so 0xa3 becomes "a3".
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

// Forgives white space around the expected digest and upper-case hex, so " AB\n" matches "ab". The
// computed side is not trimmed, and an expected digest that is empty or cut short fails on length.
bool digest_matches(std::string_view computed, std::string_view expected) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!expected.empty() && space(expected.front())) expected.remove_prefix(1);
  while (!expected.empty() && space(expected.back())) expected.remove_suffix(1);
  return computed.size() == expected.size() &&
         std::equal(computed.begin(), computed.end(), expected.begin(), [](char a, char b) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(a) == lower(b);
         });
}

// Runs attempt() at most twice. An interrupted or cancelled download leaves its part file, and a
// later call with the same target continues from it.
Result<Outcome> fetch_to_file(const std::string& url, const fs::path& target, std::string_view expected_sha256,
                              std::uint64_t expected_size, const ProgressSink& progress,
                              const std::atomic<bool>* cancel) {
  // A 416 means the part file starts at or past the end of the remote file: drop it and start over once.
  // A host that refuses the fresh request too would otherwise be asked again without end.
  for (int restarts = 0;; ++restarts) {
    AttemptResult result = attempt(url, target, expected_sha256, expected_size, progress, cancel);
    if (result.kind == Attempt::Finished) return std::move(*result.result);
    // The second attempt sent no range unless the part file was still there, so another 416 ends
    // the download with an error.
    if (restarts > 0) {
      return fail("The download host answered 416 Range Not Satisfiable to a download from the first byte.");
    }
    std::error_code ignored;
    // Must form the same name as attempt() does; with that file gone, the next attempt finds 0
    // bytes and asks for the whole file.
    fs::remove(fs::path(target).replace_filename(target.filename().string() + ".part"), ignored);
  }
}

// Adds a file's bytes to a hash without finishing it, so begin() can go on feeding new bytes
// afterwards. After a failed read the state may hold part of the file and is of no further use.
Status feed_hash(const fs::path& file, Sha256& state) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("Unable to read " + file.string() + ": " + cause_of(errno));
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBufferSize]);
  Status result = ok_status();
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), kBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = fail("Unable to read " + file.string() + ": " + cause_of(errno));
      // Leaves the loop instead of returning, so the descriptor is still closed.
      break;
    }
    if (n == 0) break;
    state.update(buffer.get(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return result;
}

// Adds up the file sizes below a directory, subdirectories included. One that cannot be opened
// counts as 0, and entries whose details cannot be read are left out, so the result can be too low
// but is never an error.
std::uint64_t dir_size(const fs::path& dir) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return 0;
  const int dir_fd = ::dirfd(listing);
  std::uint64_t total = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    // Following these two would lead back to this directory and its parent and never end.
    if (name == "." || name == "..") continue;
    struct stat info {};
    // Links are not followed: a link counts with its own small size, so a link to a parent
    // directory cannot cause a loop and files outside the tree are not added.
    const bool known = ::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (known && S_ISDIR(info.st_mode)) {
      total += dir_size(dir / entry->d_name);
    } else if (known) {
      total += static_cast<std::uint64_t>(info.st_size);
    }
  }
  ::closedir(listing);
  return total;
}

}  // namespace vondo::download
