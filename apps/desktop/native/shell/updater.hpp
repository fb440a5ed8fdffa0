// The shell's updater: fetches the release manifest over HTTPS, compares its version with the running
// one, downloads the package while hashing it, verifies its minisign signature with the key built into
// the program (a key in the manifest is never used: a manifest that carries one is refused), and
// replaces the running AppImage with it in one rename. Then `restart_command` says what to run again.
//
// Manifest ("latest.json"):
//   {"version": "1.2.3", "notes": "...", "pub_date": "2026-01-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<base64 of the .minisig file>"}}}
//
// The manifest itself is not signed: the signature's trusted comment carries the version, as one of its
// tab-separated fields ("timestamp:1700000000\tfile:Vondo-x86_64.AppImage\tversion:1.2.3"). A release
// whose signed version is not the manifest's, or is not newer than the running one, is refused before
// anything is downloaded.
//
// Threads: `check`, `download` and `install` block on the network and the disk; call them from the
// blocking pool, never from the event-loop thread. Failures are sentences for the update status.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace vondo::shell::updater {

/** The most a check may take; a page may ask for less. */
inline constexpr std::chrono::milliseconds kCheckLimit{15000};

struct Config {
  std::string endpoint;         // the release manifest's https URL
  std::string public_key;       // base64 of the minisign public-key file, built into the program
  std::string ca_file;          // trust anchors for the update service; empty: the system's
  std::string current_version;  // the running program's version
  /** The file an install replaces: the running AppImage. Empty when the program runs from elsewhere. */
  std::filesystem::path target;
  /** Where a download waits when there is no target to stage it beside. */
  std::filesystem::path staging_dir;
};

/** The AppImage the program runs from: `APPIMAGE` when it names an existing regular file, else empty. */
std::filesystem::path running_appimage();

struct Release {
  std::string current_version;
  std::string version;
  std::string date;
  std::string notes;
  std::string url;
  std::string signature;  // the signature file's text
  std::string raw;        // the manifest as fetched
};

/** The manifest's key for this machine's packages, such as "linux-x86_64". */
std::string platform_key();

/**
 * Orders two versions (major.minor.patch, an optional pre-release after "-" that sorts before the
 * release, build data after "+" ignored, one leading "v" allowed): negative, 0 or positive. Error for a
 * text that is no version.
 */
Result<int> compare_versions(std::string_view left, std::string_view right);

/** Reads a manifest's text for `platform`. Refuses one without version, https URL or signature, and one carrying a key.
 */
Result<Release> parse_manifest(std::string_view text, std::string_view platform);

/**
 * What a check or download that could not talk to the update service begins with; the rest of its message
 * (what curl said) is for the diagnostic log, not the user.
 */
inline constexpr const char* kUnreachable = "Vondo couldn't reach the update server.";

/** The part of a check or download failure to show: `kUnreachable` alone for one that begins with it. */
std::string shown_failure(const std::string& message);

/**
 * Fetches the manifest within `limit`; the release when it is newer than the running version, else
 * nothing. A newer manifest whose signature is not the built-in key's, or names another version, is an
 * error ("This update is older than the installed Vondo." when the signed version is not newer). A
 * transfer that fails gives `kUnreachable` followed by its cause.
 */
Result<std::optional<Release>> check(const Config& config, std::chrono::milliseconds limit = kCheckLimit);

/** A downloaded package whose signature verified, waiting beside its target; removed unless installed. */
class StagedPackage {
 public:
  explicit StagedPackage(std::filesystem::path path) : path_(std::move(path)) {}
  ~StagedPackage();
  StagedPackage(const StagedPackage&) = delete;
  StagedPackage& operator=(const StagedPackage&) = delete;
  const std::filesystem::path& path() const { return path_; }
  /** After a successful install: the file now is the target, so it is no longer removed. */
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

struct DownloadEvents {
  /** Once, when the answer's head arrived: its length, or nothing when none was announced. */
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  /** Bytes received since the last call; calls come at most every 50 ms and once at the end. */
  std::function<void(std::uint64_t chunk_length)> progress;
};

/**
 * Downloads the release's package beside the target (or into the staging directory), then verifies its
 * signature. On any failure (transfer, truncation, signature, key id) nothing is left on disk.
 */
Result<std::unique_ptr<StagedPackage>> download(const Config& config, const Release& release,
                                                const DownloadEvents& events);

/**
 * Replaces the target with the staged package in one rename, keeping the target's permissions.
 * Without a target (not an AppImage): "This copy of Vondo was installed by a package manager; update it
 * with your system's software updates (for example apt or your software centre)."
 */
Status install(StagedPackage& package, const Config& config);

struct RestartCommand {
  std::string program;
  std::vector<std::string> arguments;  // argv, program first
};

/**
 * What runs the program again: the AppImage when there is one, else this executable; with the
 * arguments this process was started with.
 */
RestartCommand restart_command(const std::filesystem::path& target);

/** Replaces this process with `command`; returns only with the error when exec fails. */
Status exec(const RestartCommand& command);

}  // namespace vondo::shell::updater
