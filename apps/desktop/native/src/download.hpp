// Resumable, verified download of one large model file, and two small helpers of the model store.
//
// `fetch_to_file` receives into "<target>.part" beside the target, resumes a part file left by an
// earlier attempt with an open-ended `Range`, hashes while it writes, and renames the part file onto
// the target only when the whole file's SHA-256 matches. A part file survives every failure except a
// checksum mismatch (deleted) and a 416 answer (deleted, then one fresh start).
//
// Threads: everything here blocks on disk and network; call it from a thread of your own or the
// blocking pool, never from the event-loop thread. Two downloads of the same target must not overlap
// (they would share the part file); callers keep them apart.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace vondo::download {

/** A running SHA-256. Not copyable; any thread, one at a time. */
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  /** The digest as 64 lowercase hexadecimal digits; the state is spent afterwards. */
  std::string finish_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/** Two lowercase hexadecimal digits per byte, in order. */
std::string hex_lower(const unsigned char* bytes, std::size_t size);

/** Whether a computed lowercase digest equals `expected` trimmed of white space, ignoring ASCII case. */
bool digest_matches(std::string_view computed, std::string_view expected);

/** One report of `fetch_to_file`: received/total bytes, or the turn to verifying (counts then 0). */
struct Progress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  bool verifying = false;
};
using ProgressSink = std::function<void(const Progress&)>;

enum class Outcome { Done, Cancelled };

/**
 * Fetches `url` into `target` unless a regular file is already there (then Done at once, unchecked).
 * `expected_size` only estimates the total when the answer has no length (0: unknown). Progress is
 * reported every 4 MiB and once on verifying; `cancel`, when given, is read before the first read and
 * after every written piece. Failures are one message text (see the module's source for the list).
 */
Result<Outcome> fetch_to_file(const std::string& url, const std::filesystem::path& target,
                              std::string_view expected_sha256, std::uint64_t expected_size,
                              const ProgressSink& progress, const std::atomic<bool>* cancel = nullptr);

/** Adds the whole file to `state` in 64 KiB pieces; "Unable to read <path>: <cause>" on failure. */
Status feed_hash(const std::filesystem::path& file, Sha256& state);

/** Total size of everything below `dir` that is not a directory, links not followed; 0 when unlistable. */
std::uint64_t dir_size(const std::filesystem::path& dir);

}  // namespace vondo::download
