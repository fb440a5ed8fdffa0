// The blob store: pictures, files, large bodies and thumbnails kept outside the database, one sealed
// file per blob in `blobs` beside the library database.
//
// A blob file is the AES-256-GCM ciphertext of the plaintext followed by the 16-byte tag: no header, no
// stored IV, no associated data, so it is exactly 16 bytes longer than the plaintext. It is named by the
// lower-case hex SHA-256 of the plaintext. The IV lives only in the records that reference the blob. The
// back end keeps no key of its own: the front end passes the group key with every seal and open.
//
// The deterministic IV (HMAC-SHA-256 of `kBlobIvLabel` and the plaintext under the key, first 12 bytes)
// is a contract with the front end's key module: both sides must seal one plaintext under one key to
// byte-identical files (vectors in testdata/blob-seal.json).
//
// Threads: every function may run on any thread. Writers serialise on one process-wide lock (existence
// test, part file, rename); readers and deletion take no lock and see either the whole old file or the
// whole new one, because a write replaces the file by a rename.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aead.hpp"
#include "shell/panic.hpp"
#include "shell/result.hpp"
#include "shell/runtime.hpp"

namespace vondo::commands {
class CommandTable;
}

namespace vondo::blob_crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Key = aead::Key;
using Iv = aead::Iv;

inline constexpr std::size_t kTagSize = aead::kTagSize;

/** Mixed into the deterministic IV; the front end uses the same 17 bytes. */
inline constexpr std::string_view kBlobIvLabel = "vondo-blob-iv-v1:";
static_assert(kBlobIvLabel.size() == 17);

// ---- Sealing (pure; no files) ----

/** 64 lower-case hex digits of the SHA-256 of the plaintext. */
std::string blob_id(ByteView plaintext);

/** Exactly 64 characters of "0"-"9" and "a"-"f". */
bool is_blob_id(std::string_view text);

/** Standard base64 with padding. */
std::string encode_base64(ByteView bytes);

/**
 * Strict standard base64: padding present where the length needs it, nothing after it, no stray bits in
 * the last character. Nothing for any other text.
 */
std::optional<Bytes> decode_base64_canonical(std::string_view text);

/** "blob key is not base64" / "blob key is not 32 bytes" (an empty text is not 32 bytes). */
Result<Key> parse_key(std::string_view text);

/** "blob IV is not base64" / "blob IV is not 12 bytes". */
Result<Iv> parse_iv(std::string_view text);

/** The same key and plaintext always give the same IV, and so byte-identical blob files. */
Iv deterministic_iv(const Key& key, ByteView plaintext);

/** 12 bytes from the operating system, or "no randomness for a blob IV: " and the cause. */
Result<Iv> random_iv();

/** Ciphertext followed by the tag, or "blob encryption failed". */
Result<Bytes> seal(const Key& key, const Iv& iv, ByteView plaintext);

/** The plaintext, or "blob does not decrypt under this key" (also for input shorter than the tag). */
Result<Bytes> open(const Key& key, const Iv& iv, ByteView sealed);

/**
 * `open` into a buffer the caller made, of exactly `sealed.size() - kTagSize` bytes (the caller checks
 * the size first). What the buffer holds after a failure is undefined.
 */
Status open_into(const Key& key, const Iv& iv, ByteView sealed, std::span<std::uint8_t> plaintext);

// ---- Files ----

/**
 * `blobs` beside the library database, without creating it. The database path's errors pass through;
 * "Unable to resolve blob directory" when it has no parent.
 */
Result<std::filesystem::path> blob_directory();

/**
 * The file of a blob: "Not a blob id: " and the id as given for a malformed id; otherwise creates the
 * blob directory (mode 0700) and gives the path, or "Unable to create blob directory: " and the cause
 * (the storage failure of a full disk, when it is one).
 */
Result<std::filesystem::path> vondo_blob_path(std::string_view id);

/**
 * Writes the bytes to the blob file through `<id>.part` and a rename, under the process-wide write lock:
 * the part file is flushed to the disk before the rename and the directory after it. An existing file is
 * kept as it is unless `overwrite`. "Unable to write blob: " and the cause, or the storage failure of a
 * full disk (storage.hpp); a failed write removes its part file and leaves the old file, if any, as it
 * was.
 */
Status write_blob(const std::filesystem::path& path, ByteView bytes, bool overwrite);

/** The file's bytes, nothing when it does not exist, or "Unable to read blob: " and the cause. */
Result<std::optional<Bytes>> read_blob(const std::filesystem::path& path);

/** Whether an entry exists at the path (symbolic links followed). */
bool blob_file_exists(const std::filesystem::path& path);

/** A stored blob file: its id and when its bytes last changed (milliseconds since the epoch). */
struct StoredBlob {
  std::string id;
  std::int64_t modified_ms = 0;
};

/**
 * The stored blobs, in directory order: regular files (links followed) named by a blob id; part files
 * and everything else are skipped. Empty when the directory does not exist; never creates it.
 * "Unable to list blobs: " and the cause when it exists but cannot be listed.
 */
Result<std::vector<StoredBlob>> list_blobs();

/**
 * Runs `step` holding the process-wide write lock that `write_blob` takes, for writers of blob files
 * that do not go through `write_blob` (the restore of pictures from a backup). `step` must not call
 * `write_blob`.
 */
Status with_blob_write_lock(const std::function<Status()>& step);

/** Removes the blob file; an absent file counts as removed. "Unable to delete blob: " and the cause. */
Status delete_blob_file(const std::filesystem::path& path);

/**
 * Runs blob work on the blocking pool and waits for it. Call from an asynchronous command body, never
 * from the event-loop thread. A task that throws gives "blob task failed: " and the exception's text.
 */
template <typename T>
Result<T> on_blob_pool(std::function<Result<T>()> work) {
  return shell::on_blocking_pool(std::move(work), "blob task failed: ");
}

// ---- Commands ----

/**
 * `blob_put`, `blob_get`, `blob_list`, `blob_open`, `blob_seal` (asynchronous; file work on the blocking
 * pool) and `blob_has`, `blob_delete` (synchronous). Call during assembly.
 */
void register_commands(commands::CommandTable& table);

}  // namespace vondo::blob_crypto
