/*
 * Finds, fetches, verifies and installs a newer AppImage, then restarts into it. `check` fetches
 * the manifest and answers a Release only when its version is newer and the signed trusted comment
 * names that same version. `download` repeats the signature checks, streams the package into a
 * temporary file while hashing it, and hands out a StagedPackage only once the signature covers
 * the digest. `install` renames that file over the target, and `exec` replaces the process with
 * what `restart_command` built. The signature, not the manifest, decides what may be installed.
 */
#include "shell/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "shell/minisign.hpp"

namespace vondo::shell::updater {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// 1 MiB; append_limited refuses the chunk that would pass it.
constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr std::uint64_t kMaxPackageBytes = 2ull << 30;
constexpr long kConnectSeconds = 15;
constexpr long kStallSeconds = 30;  // a download that moves less than a byte a second this long fails
constexpr auto kProgressEvery = std::chrono::milliseconds(50);
constexpr const char* kNotAppImage =
    "This copy of Vondo was installed by a package manager; update it with your system's software updates (for "
    "example apt or your software centre).";

// The global set-up must be complete before a handle is made; call_once also makes a second thread
// wait for the first to finish it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlPtr = std::unique_ptr<CURL, CurlFree>;

/** A handle that speaks only HTTPS (redirects too) and trusts `ca_file` alone when it is given. */
CurlPtr https_handle(const Config& config, const std::string& url, char* error_buffer) {
  init_curl_once();
  CurlPtr handle(curl_easy_init());
  if (!handle) return handle;
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // Keeps curl from using signals for timeouts, which do not go well with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Turns a status of 400 or more into CURLE_HTTP_RETURNED_ERROR, so an error page is not taken
  // for a manifest or a package.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  // curl keeps this pointer, so the buffer must outlive the handle; the callers declare it first
  // for that reason.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  const std::string agent = "Vondo/" + config.current_version;
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());  // copied by curl
  if (!config.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, config.ca_file.c_str());
    // Without this curl could also look in its default certificate directory, and `ca_file` would
    // not be the only trust.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  return handle;
}

/** Why a transfer failed, as the end of a sentence that begins with what was being done. */
std::string transfer_failure(CURL* handle, CURLcode code, const char* error_buffer, long limit_ms) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // The buffer holds curl's specific text when there is one; otherwise the general text for the
  // code stands in.
  const std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      // `check` passes its overall limit (10000 gives "10 seconds"). `download` has none and
      // passes 0, so a timeout there is put down to a stalled transfer.
      if (limit_ms > 0) {
        return "the update service did not answer within " + std::to_string(limit_ms / 1000) + " seconds.";
      }
      return "the update service stopped sending (" + detail + ").";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
      return "the update service's certificate is not trusted (" + detail + ").";
    case CURLE_HTTP_RETURNED_ERROR:
      return "the update service answered " + std::to_string(status) + ".";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "updates are fetched only over HTTPS.";
    default:
      return "the update service could not be reached (" + detail + ").";
  }
}

struct Version {
  // Holds exactly three numbers once parse_version has succeeded; compare_versions indexes on
  // that.
  std::vector<unsigned long> core;
  std::vector<std::string> pre;  // empty: a release
};

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Answers at least one part and keeps empty ones: "a..b" gives "a", "", "b", and empty text gives
// one empty part. The parts are views into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Drops surrounding spaces, one leading "v" and everything from "+" on, then wants three numbers
// and perhaps a pre-release. " v1.4.0-rc.2+b7" gives core 1, 4, 0 and pre "rc", "2". A failure
// quotes the text as it came in.
Result<Version> parse_version(std::string_view text) {
  const std::string original(text);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  // Cut before the dash is looked for, since the build text may hold dashes of its own.
  text = text.substr(0, text.find('+'));
  const auto dash = text.find('-');
  Version version;
  const auto core = split(text.substr(0, dash), '.');
  if (core.size() != 3) return fail("\"" + original + "\" is not a version");
  for (auto part : core) {
    // Nine digits at most keep stoul in range: 999999999 fits even in 32 bits.
    if (!all_digits(part) || part.size() > 9) return fail("\"" + original + "\" is not a version");
    version.core.push_back(std::stoul(std::string(part)));
  }
  if (dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      if (part.empty()) return fail("\"" + original + "\" is not a version");
      version.pre.emplace_back(part);
    }
  }
  return version;
}

// Orders two pre-release parts as -1, 0 or 1: numbers by value ("2" before "10"), text byte by
// byte, and a number before text. More than nine digits count as text, which keeps stoul in range.
int compare_identifiers(const std::string& left, const std::string& right) {
  const bool left_number = all_digits(left) && left.size() <= 9;
  const bool right_number = all_digits(right) && right.size() <= 9;
  if (left_number && right_number) {
    const auto a = std::stoul(left);
    const auto b = std::stoul(right);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  if (left_number != right_number) return left_number ? -1 : 1;  // numbers sort first
  return left.compare(right) < 0 ? -1 : (left == right ? 0 : 1);
}

// Looks at the member names of this one object, ignoring case, and not at values or nested
// objects; "pubKey" and "keys" both match. parse_manifest therefore calls it for the manifest and
// for the platform entry.
bool carries_key(const json& object) {
  for (const auto& [name, value] : object.items()) {
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("key") != std::string::npos) return true;
  }
  return false;
}

/** The version the release key signed: the "version:" field among the trusted comment's tab-separated fields. */
std::optional<std::string_view> signed_version(std::string_view comment) {
  constexpr std::string_view kField = "version:";
  for (auto field : split(comment, '\t')) {
    // The prefix must open the field, so "minversion:1" does not match. The first match wins, and
    // the result is a view into the comment.
    if (field.rfind(kField, 0) == 0) return field.substr(kField.size());
  }
  return std::nullopt;
}

/**
 * What the signature says about the release, checked before any byte of the package is fetched: it is
 * the release key's, and the version it names is the manifest's and newer than the running one. A
 * manifest is not signed, so without this an older signed package could be offered as a newer version.
 */
Status verify_release_claims(const Config& config, const Release& release) {
  auto key = minisign::parse_public_key(config.public_key);
  if (!key.ok()) return key.error();
  auto signature = minisign::parse_signature(release.signature);
  if (!signature.ok()) return signature.error();
  // Must come before the comment is read: until the global signature is checked, its text proves
  // nothing.
  if (auto signed_comment = minisign::verify_trusted_comment(*key, *signature); !signed_comment.ok()) {
    return signed_comment;
  }
  const auto version = signed_version(signature->trusted_comment);
  // Comparing a version with itself is the test of whether it parses.
  if (!version || !compare_versions(*version, *version).ok()) {
    return fail("The update's signature names no version. Nothing was installed.");
  }
  auto newer = compare_versions(*version, config.current_version);
  if (!newer.ok()) return fail("Vondo's own version " + newer.message() + ".");
  // Equal counts as not newer, so the running version is not installed again.
  if (*newer <= 0) return fail("This update is older than the installed Vondo.");
  // Compared by order and not by text: "v1.4.0" and "1.4.0+b2" count as the same version.
  if (auto same = compare_versions(*version, release.version); !same.ok() || *same != 0) {
    return fail("The update's signature is for version " + std::string(*version) + ", not the offered " +
                release.version + ". Nothing was installed.");
  }
  return ok_status();
}

// Holds the package while it is incomplete: an early return from `download` closes and removes the
// file, until keep() hands the path on.
class TempFile {
 public:
  explicit TempFile(const fs::path& dir) {
    std::string pattern = (dir / ".vondo-update-XXXXXX").string();
    // mkostemp makes the file with mode 0600 and writes its real name into `pattern`; O_CLOEXEC
    // closes the descriptor in a program started by exec.
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ >= 0) path_ = pattern;
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  /** Closes the file and gives up removing it. */
  fs::path keep() {
    ::close(fd_);
    fd_ = -1;
    return std::exchange(path_, {});
  }

 private:
  int fd_ = -1;
  fs::path path_;
};

// The state of one package transfer. curl hands each chunk to on_data, which writes, hashes and
// counts it. `fd`, `handle` and `events` are borrowed and must stay valid until the transfer and
// the last report are over.
struct Receiver {
  int fd = -1;
  CURL* handle = nullptr;
  const DownloadEvents* events = nullptr;
  minisign::Blake2b512 hash;
  std::uint64_t received = 0;
  // Bytes since the last progress event: the events carry increments, not totals.
  std::uint64_t unreported = 0;
  bool started = false;
  std::chrono::steady_clock::time_point last_report{};
  // Why on_data stopped the transfer; curl itself reports only a write error.
  std::string failure;

  void start() {
    if (started) return;
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // A length of -1 means the server announced none. It can be asked for now because the headers
    // arrive before the first chunk.
    if (events->started) events->started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    last_report = std::chrono::steady_clock::now();
  }
  void report(bool last) {
    const auto now = std::chrono::steady_clock::now();
    // Chunks of 100 bytes at 10, 30 and 60 ms after the last report give one event of 300 at 60
    // ms. `last` skips the wait, and without new bytes no event is sent.
    if (unreported == 0 || (!last && now - last_report < kProgressEvery)) return;
    if (events->progress) events->progress(unreported);
    unreported = 0;
    last_report = now;
  }

  static size_t on_data(char* data, size_t size, size_t count, void* self_pointer) {
    auto* self = static_cast<Receiver*>(self_pointer);
    const std::size_t length = size * count;
    self->start();
    // Checked before the write, so the file never grows past the limit, whatever length the server
    // announced.
    if (self->received + length > kMaxPackageBytes) {
      self->failure = "the package is larger than " + std::to_string(kMaxPackageBytes >> 30) + " GiB.";
      // An answer other than the chunk's length makes curl stop with CURLE_WRITE_ERROR.
      return 0;
    }
    for (std::size_t written = 0; written < length;) {
      // write may take only part of the chunk, so the loop goes on from `written`; an interrupting
      // signal is no failure.
      const ssize_t n = ::write(self->fd, data + written, length - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        self->failure = "it could not be written (" + std::string(std::strerror(errno)) + ").";
        return 0;
      }
      written += static_cast<std::size_t>(n);
    }
    // Reached only when the whole chunk is written, so the digest and the file cover the same
    // bytes in the same order.
    self->hash.update(data, length);
    self->received += length;
    self->unreported += length;
    self->report(false);
    return length;
  }
};

size_t append_limited(char* data, size_t size, size_t count, void* text_pointer) {
  auto* text = static_cast<std::string*>(text_pointer);
  const std::size_t length = size * count;
  // curl turns this 0 into CURLE_WRITE_ERROR, which `check` reports as a manifest that is too
  // large.
  if (text->size() + length > kMaxManifestBytes) return 0;
  text->append(data, length);
  return length;
}

}  // namespace

fs::path running_appimage() {
  const char* value = std::getenv("APPIMAGE");
  if (!value || value[0] != '/') return {};
  std::error_code error;
  // Follows links, so the answer is the file itself; a rename onto a link would replace the link
  // and leave the file as it was.
  fs::path resolved = fs::canonical(value, error);
  if (error || !fs::is_regular_file(resolved, error)) return {};
  return resolved;
}

// The answer must match a member name under "platforms" in the manifest, or parse_manifest finds
// no package.
std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

Result<int> compare_versions(std::string_view left, std::string_view right) {
  auto a = parse_version(left);
  if (!a.ok()) return a.error();
  auto b = parse_version(right);
  if (!b.ok()) return b.error();
  for (std::size_t i = 0; i < 3; ++i) {
    if (a->core[i] != b->core[i]) return a->core[i] < b->core[i] ? -1 : 1;
  }
  // A release ranks above its own pre-releases: 1.4.0 comes after 1.4.0-rc.1.
  if (a->pre.empty() || b->pre.empty()) return a->pre.empty() == b->pre.empty() ? 0 : (a->pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < std::min(a->pre.size(), b->pre.size()); ++i) {
    if (int order = compare_identifiers(a->pre[i], b->pre[i]); order != 0) return order;
  }
  // The shared parts are equal here, so the shorter list is the earlier: "rc" comes before "rc.1".
  return a->pre.size() == b->pre.size() ? 0 : (a->pre.size() < b->pre.size() ? -1 : 1);
}

Result<Release> parse_manifest(std::string_view text, std::string_view platform) {
  // With exceptions turned off, broken text gives a discarded value instead of a throw.
  const auto manifest = json::parse(text.begin(), text.end(), nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return fail("The update manifest is not valid JSON.");
  // `contains` goes before `[]` throughout: on a constant object, `[]` with an absent name is
  // undefined.
  if (!manifest.contains("version") || !manifest["version"].is_string()) {
    return fail("The update manifest names no version.");
  }
  Release release;
  release.version = manifest["version"].get<std::string>();
  if (auto valid = compare_versions(release.version, release.version); !valid.ok()) {
    return fail("The update manifest's version " + valid.message() + ".");
  }
  const auto* platforms =
      manifest.contains("platforms") && manifest["platforms"].is_object() ? &manifest["platforms"] : nullptr;
  const std::string key(platform);
  if (!platforms || !platforms->contains(key) || !(*platforms)[key].is_object()) {
    return fail("The update manifest offers no package for " + key + ".");
  }
  const json& entry = (*platforms)[key];
  // Only the key built into Vondo verifies updates; a manifest that brings its own is not trusted.
  if (carries_key(manifest) || carries_key(entry)) {
    return fail("The update manifest carries a signing key of its own; Vondo trusts only its built-in key.");
  }
  const std::string url = entry.contains("url") && entry["url"].is_string() ? entry["url"].get<std::string>() : "";
  if (url.rfind("https://", 0) != 0) return fail("The update manifest gives no HTTPS address for the package.");
  const std::string signature =
      entry.contains("signature") && entry["signature"].is_string() ? entry["signature"].get<std::string>() : "";
  // The manifest carries the signature file's text as base64; what it says is parsed later, in
  // verify_release_claims.
  auto decoded = minisign::decode_base64(signature);
  if (!decoded.ok()) return fail("The update manifest gives no signature for the package.");
  release.url = url;
  release.signature.assign(decoded->begin(), decoded->end());
  if (manifest.contains("notes") && manifest["notes"].is_string()) release.notes = manifest["notes"];
  if (manifest.contains("pub_date") && manifest["pub_date"].is_string()) release.date = manifest["pub_date"];
  release.raw = std::string(text);
  return release;
}

// Cuts a message that opens with kUnreachable down to that text and drops the transfer detail;
// others pass unchanged. `check` and `download` must therefore keep the constant at the front.
std::string shown_failure(const std::string& message) {
  return message.rfind(kUnreachable, 0) == 0 ? std::string(kUnreachable) : message;
}

Result<std::optional<Release>> check(const Config& config, std::chrono::milliseconds limit) {
  // A zero, negative or overlong limit becomes kCheckLimit; curl would take 0 as no limit at all.
  if (limit <= std::chrono::milliseconds::zero() || limit > kCheckLimit) limit = kCheckLimit;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  auto handle = https_handle(config, config.endpoint, error_buffer);
  if (!handle) return fail("Vondo could not check for updates: no network client.");
  std::string body;
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, append_limited);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(handle.get());
  if (code == CURLE_WRITE_ERROR) return fail("Vondo could not check for updates: the manifest is too large.");
  if (code != CURLE_OK) {
    return fail(std::string(kUnreachable) + " Checking for updates: " +
                transfer_failure(handle.get(), code, error_buffer, static_cast<long>(limit.count())));
  }
  long status = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  // The service has no update to offer. Tested before parsing, since a 204 has no body and empty
  // text is not JSON.
  if (status == 204) return std::optional<Release>();
  auto release = parse_manifest(body, platform_key());
  if (!release.ok()) return release.error();
  auto order = compare_versions(release->version, config.current_version);
  if (!order.ok()) return fail("Vondo's own version " + order.message() + ".");
  // Nothing newer is a success without a release, and the signature is then not looked at.
  if (*order <= 0) return std::optional<Release>();
  if (auto claims = verify_release_claims(config, *release); !claims.ok()) return claims.error();
  release->current_version = config.current_version;
  return std::optional<Release>(std::move(*release));
}

StagedPackage::~StagedPackage() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<std::unique_ptr<StagedPackage>> download(const Config& config, const Release& release,
                                                const DownloadEvents& events) {
  const std::string prefix = "Vondo could not download the update: ";
  // The key and the signature are read first: a release that cannot verify is not fetched at all.
  if (auto claims = verify_release_claims(config, release); !claims.ok()) return claims.error();
  auto key = minisign::parse_public_key(config.public_key);
  if (!key.ok()) return key.error();
  auto signature = minisign::parse_signature(release.signature);
  if (!signature.ok()) return signature.error();

  // The package is staged beside the target, because install's rename fails across file systems.
  const fs::path dir = config.target.empty() ? config.staging_dir : config.target.parent_path();
  std::error_code error;
  fs::create_directories(dir, error);
  TempFile file(dir);
  if (file.fd() < 0) return fail(prefix + "no room for it in " + dir.string() + " (" + std::strerror(errno) + ").");

  char error_buffer[CURL_ERROR_SIZE] = {0};
  auto handle = https_handle(config, release.url, error_buffer);
  if (!handle) return fail(prefix + "no network client.");
  Receiver receiver;
  receiver.fd = file.fd();
  receiver.handle = handle.get();
  receiver.events = &events;
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, Receiver::on_data);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &receiver);
  curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(handle.get(), CURLOPT_BUFFERSIZE, 512L * 1024L);
  const CURLcode code = curl_easy_perform(handle.get());
  if (code == CURLE_OK) receiver.start();  // an empty body still starts
  // Sends the bytes that the spacing of events held back, also after a failed transfer.
  receiver.report(true);
  if (code == CURLE_WRITE_ERROR && !receiver.failure.empty()) return fail(prefix + receiver.failure);
  if (code == CURLE_PARTIAL_FILE) return fail(prefix + "the transfer ended before the whole package arrived.");
  if (code != CURLE_OK) {
    return fail(std::string(kUnreachable) +
                " Downloading the update: " + transfer_failure(handle.get(), code, error_buffer, 0));
  }
  // The data must be on disk before install's rename, or a power loss could leave the target's
  // name on an incomplete file.
  if (::fdatasync(file.fd()) != 0) return fail(prefix + "it could not be written (" + std::strerror(errno) + ").");

  // The digest was built as the chunks arrived, so the file is not read again. On a mismatch
  // `file` goes out of scope and removes it.
  if (auto verified = minisign::verify_prehashed(*key, *signature, receiver.hash.finish()); !verified.ok()) {
    return verified.error();
  }
  return std::make_unique<StagedPackage>(file.keep());
}

Status install(StagedPackage& package, const Config& config) {
  if (config.target.empty()) return fail(kNotAppImage);
  if (package.path().empty()) return fail("The update was installed already.");
  struct stat target_info {};
  // The staged file has mode 0600 and could not be started; it takes the mode of the file it
  // replaces, or 0755 when that cannot be read.
  const mode_t mode = ::stat(config.target.c_str(), &target_info) == 0 ? (target_info.st_mode & 07777) : 0755;
  const std::string prefix = "Vondo could not install the update: ";
  if (::chmod(package.path().c_str(), mode) != 0) return fail(prefix + std::strerror(errno) + ".");
  // rename swaps the name in one step, so it leads to the old file or the new one, never to a
  // half-written one.
  if (::rename(package.path().c_str(), config.target.c_str()) != 0) {
    return fail(prefix + "it could not replace " + config.target.string() + " (" + std::strerror(errno) + ").");
  }
  package.release();
  // Syncing the folder lets the new name survive a power loss. The update is already in place, so
  // a failure here is not reported.
  if (const int dir = ::open(config.target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok_status();
}

RestartCommand restart_command(const fs::path& target) {
  RestartCommand command;
  std::error_code error;
  // A target is started by its own path; without one, the link to the running executable is
  // followed.
  command.program = target.empty() ? fs::read_symlink("/proc/self/exe", error).string() : target.string();
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  // Each argument ends with a zero byte, so a, 0, 0, b, 0 gives "a", "", "b" and keeps the empty
  // one. Text without a final zero still yields its last argument.
  for (std::size_t start = 0; start < all.size();) {
    const auto end = all.find('\0', start);
    command.arguments.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (command.arguments.empty()) command.arguments.push_back(command.program);
  // Argument 0 names the program to start; the other arguments stay as this process got them.
  command.arguments.front() = command.program;
  return command;
}

// Returns only on failure: a successful execv replaces the process without running destructors.
Status exec(const RestartCommand& command) {
  std::vector<char*> argv;
  for (const auto& argument : command.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  // execv finds the end of the list by this null. The pointers before it borrow from `command`.
  argv.push_back(nullptr);
  ::execv(command.program.c_str(), argv.data());
  return fail("Vondo could not restart " + command.program + ": " + std::strerror(errno) + ".");
}

}  // namespace vondo::shell::updater
