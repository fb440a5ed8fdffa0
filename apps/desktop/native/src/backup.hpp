// Backup archives on disk: a private folder "backups" in the application cache, archive files named by
// 32 random lower-case hex digits and ".vondo" (the name is the page's only handle), the commands that
// create, import, read, save and discard them, and the picture files appended to and restored from them.
//
// The back end treats an archive's contents as opaque bytes; the front end builds and checks the format.
// Every name a page sends is checked before the folder is touched, and no path is ever taken from a page
// or an archive: archives live only in the backups folder, pictures only at the blob store's paths, and
// saved backups only in the Downloads folder under a checked name.
//
// Threads: every function here may run on any thread, but all of them do file work; command bodies run
// them on the blocking pool. Nothing is kept in memory between calls. The restore of pictures holds the
// blob store's write lock for each picture (existence test, part file, rename).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace vondo::commands {
class CommandTable;
}

namespace vondo::backup {

/** The largest range one read answers (256 MiB). */
inline constexpr std::uint64_t kMaxReadBytes = 268'435'456;

/** 32 lower-case hex digits followed by ".vondo" (38 bytes). */
bool is_archive_name(std::string_view name);

/**
 * "backups" in the application cache, created with its parents and set to 0700 on every call.
 * "Unable to find the cache folder: " or "Unable to create the backup folder: " and the cause.
 */
Result<std::filesystem::path> backups_dir();

struct NewArchive {
  std::string name;
  std::filesystem::path path;
};

/** A fresh random name and its path; "No randomness for a backup name: " and the cause, or a folder error. */
Result<NewArchive> new_archive();

/** The archive's path: "Not a backup archive." for a malformed name (before the folder is touched). */
Result<std::filesystem::path> archive_path(std::string_view name);

/**
 * 13 to 96 bytes of ASCII letters, digits, ".", "_" and "-", beginning "vondo-backup-" and ending
 * ".vondo".
 */
bool valid_export_filename(std::string_view filename);

/**
 * The first path in `dir` whose metadata cannot be read (links followed): `filename` itself, else the
 * name without its trailing ".vondo" suffixes followed by "-2.vondo", "-3.vondo" and so on. `from` skips
 * the candidates before it (1 is `filename` itself); `chosen`, when given, receives the number taken.
 */
std::filesystem::path unused_path(const std::filesystem::path& dir, std::string_view filename, std::uint64_t from = 1,
                                  std::uint64_t* chosen = nullptr);

/** Deletes every archive-named entry of the backups folder; reports nothing. The setup hook's phase. */
void sweep();

// ---- Archive files (the commands' file work) ----

/** A new archive holding `bytes`. "Unable to create the backup: " / "Unable to write the backup: ". */
Result<std::string> create_archive(std::span<const std::uint8_t> bytes);

/** At most `length` bytes from `offset`; fewer at the end, none past it. */
Result<std::vector<std::uint8_t>> read_archive(std::string_view name, std::uint64_t offset, std::uint64_t length);

/** A new, empty archive for an import. "Unable to copy the backup: " and the cause. */
Result<std::string> begin_import();

/** Appends a chunk to an existing archive (never creating one); answers its size after the append. */
Result<std::uint64_t> append_import(std::string_view name, std::span<const std::uint8_t> chunk);

/**
 * Moves the archive into `downloads` under `filename` or its next free "-N" variant, never replacing
 * an entry (a file or link that appears meanwhile makes it take the next name). A rename across file
 * systems becomes a copy to a newly created file; the archive is deleted after it. `before_place` runs
 * with each chosen target just before it is placed (tests use it to race the move). Answers the target.
 */
Result<std::filesystem::path> save_archive(std::string_view name, const std::optional<std::filesystem::path>& downloads,
                                           std::string_view filename,
                                           const std::function<void(const std::filesystem::path&)>& before_place = {});

/**
 * Copies `source` to `target`, which must not exist: created exclusively, links not followed, with the
 * source's permission bits, flushed to the disk. A failed copy removes what it created.
 */
Status copy_to_new_file(const std::filesystem::path& source, const std::filesystem::path& target);

/** Deletes the archive; a missing one counts as deleted. "Unable to remove the backup: " and the cause. */
Status discard_archive(std::string_view name);

// ---- Pictures ----

/** A picture file of an archive, as the manifest lists it. */
struct ArchiveBlob {
  std::string id;
  std::uint64_t size = 0;
  std::string sha256;
};

/** An `ArchiveBlob` with its byte position from the start of the archive. */
struct LocatedBlob {
  std::string id;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::string sha256;
};

struct BlobDigest {
  std::uint64_t size = 0;
  std::string sha256;
};

struct RestoredBlobs {
  std::uint32_t written = 0;
  std::uint32_t present = 0;
};

/** The stored size and SHA-256 of each blob file, nullopt where the file does not exist. */
Result<std::vector<std::optional<BlobDigest>>> blob_digests(const std::vector<std::string>& ids);

/**
 * Appends the blob files to the archive in list order, each checked again against its size and digest,
 * then flushes the archive to the disk. Answers the archive's size. A failure leaves what was appended.
 */
Result<std::uint64_t> append_blobs(std::string_view name, const std::vector<ArchiveBlob>& blobs);

/**
 * Copies each picture out of the archive into the blob store through a part file, checked against its
 * digest before it is renamed into place; pictures already stored are counted as present and not read.
 * Pictures restored before a failure stay; the failing one leaves no part file.
 */
Result<RestoredBlobs> restore_blobs(std::string_view name, const std::vector<LocatedBlob>& blobs);

// ---- Commands ----

/**
 * `backup_archive_create`, `backup_archive_read`, `backup_archive_import_begin`,
 * `backup_archive_import_append`, `backup_archive_save`, `backup_blob_digests`,
 * `backup_archive_append_blobs`, `backup_archive_restore_blobs` (asynchronous; file work on the
 * blocking pool) and `backup_archive_discard` (event-loop thread). Call during assembly.
 */
void register_commands(commands::CommandTable& table);

/**
 * `drive_upload_archive`, `drive_download_archive`, `oauth_loopback_wait` and the `cloudkit_` commands
 * (asynchronous; transfers and waits answer from the blocking pool), `oauth_loopback_start`,
 * `oauth_loopback_cancel` and `google_drive_settings` (event-loop thread). Call during assembly.
 */
void register_drive_commands(commands::CommandTable& table);

}  // namespace vondo::backup
