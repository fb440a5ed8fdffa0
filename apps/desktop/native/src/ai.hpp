// The local-AI back end's model store and probes.
//
// Model store: `models` in the application data directory holds the groups `embeddings`, `ocr` and
// `llm`, rollback copies under `.rollback/<group>`, last-use marks under `usage/<group>` and the
// transform model's choice in `.llm-selection`. Nothing is cached: every call looks at the disk again.
// Every relative path a page names passes `safe_model_relative_path`; downloads and inline writes are
// further limited to the release list (`ModelRelease`, from manifest/model-release.json).
//
// Probes: the machine's memory and graphics adapters, its battery, and a cached on-battery test for the
// capture thread. Their /proc and /sys roots and the adapter listing are parameters so tests can give
// fixture trees; the application passes the real ones.
//
// Threads: the store's reading functions and the group changes run on the event-loop thread (short file
// work); `verify_ai_models`, `download_ai_model_file` and `llm_hardware_profile` block and belong on the
// blocking pool. `on_battery` is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download.hpp"
#include "llm.hpp"
#include "shell/result.hpp"
#include "shell/task_runner.hpp"

namespace vondo::commands {
class CommandTable;
}

namespace vondo::ai {

inline constexpr const char* kInvalidModelPath = "Invalid model file path.";
inline constexpr const char* kEmbeddingModelDir = "embeddings/all-MiniLM-L6-v2";
inline constexpr const char* kOcrModelDir = "ocr/tesseract";
inline constexpr const char* kOcrDetectionFile = "osd.traineddata";
inline constexpr const char* kOcrRecognitionFile = "eng.traineddata";
inline constexpr const char* kOcrModel = "tesseract-5-lstm-eng";
inline constexpr const char* kOcrRuntime = "tesseract-lstm";

// ---- Store (reading) ----

/** `models` in the application data directory, or the build-time fallback. Creates nothing. */
std::filesystem::path ai_model_data_dir();
/** The directory to load the embedding / OCR models from: the download, else the resource copy. */
std::filesystem::path embedding_model_dir();
std::filesystem::path ocr_model_dir();

/**
 * `models/<relative>` of the resource copy installed with the program (resources/ beside it, or
 * <prefix>/share/vondo), when that directory exists. The OCR copy links to Debian's tessdata.
 */
std::optional<std::filesystem::path> model_resource_dir(const std::filesystem::path& relative);

/** Backslashes become slashes; absolute paths and ".." components give "Invalid model file path.". */
Result<std::filesystem::path> safe_model_relative_path(std::string_view text);

struct ModelFileCheck {
  std::string relative_path;
  bool present = false;
  bool ok = false;
  std::uint64_t bytes = 0;
  nlohmann::ordered_json to_json() const;
};
/** Checks `root/relative` against the expected digest (trimmed, any case). Never fails. */
ModelFileCheck check_one(const std::filesystem::path& root, const std::filesystem::path& relative,
                         std::string_view expected_sha256, const std::string& echoed_path);

/** Writes the group's last-use mark (now, in ms since the epoch); failures are ignored. */
void mark_model_used(std::string_view group);
/** The group's last-use mark, or nullopt when missing or not a number. */
std::optional<std::uint64_t> model_last_use(std::string_view group);

nlohmann::ordered_json ai_model_install_status();
nlohmann::ordered_json ai_model_info();
nlohmann::ordered_json ai_model_disk_usage();
nlohmann::ordered_json ai_model_rollback_status();

/** Checks each (relativePath, sha256) under the models directory; a refused path fails the whole call. */
Result<std::vector<ModelFileCheck>> verify_ai_models(const std::vector<std::pair<std::string, std::string>>& files);

// ---- Release list ----

struct ReleaseFile {
  std::string relative_path;  // normalised, as the models directory names it
  std::string url;
  std::optional<std::string> sha256;  // nullopt: not pinned yet, never downloaded
};
/** Where one transform model (a catalogue id) is fetched from, and its pinned digest. */
struct TransformModelSource {
  std::string id;
  std::string url;
  std::optional<std::string> sha256;  // nullopt: not pinned yet, never downloaded
};
struct ModelRelease {
  std::string tag;
  std::vector<ReleaseFile> files;
  std::vector<std::string> manifests;  // the files `write_ai_model_file` may write
  std::vector<TransformModelSource> transform_models;
};
/** Parses the release list's JSON; an error text for a malformed list. */
Result<ModelRelease> parse_model_release(std::string_view text);
/** Whether every file of the release has its digest pinned, so that each can be downloaded. */
bool release_downloadable(const ModelRelease& release);
/** The list built into this program (manifest/model-release.json). */
const ModelRelease& shipped_model_release();

// ---- Store (changes) ----

/** Writes `contents` to a manifest file the release names. */
Status write_ai_model_file(const ModelRelease& release, std::string_view relative_path, std::string_view contents);

/**
 * The target of a download the release list allows: the path must be a release entry and the URL and
 * digest those of the entry (digest compared trimmed, any case). Checked before any request.
 */
Result<std::filesystem::path> download_target(const ModelRelease& release, std::string_view relative_path,
                                              std::string_view url, std::string_view sha256);

/**
 * Blocking: checks the request against the release list, then fetches the file into place, handing each
 * `ai-model://progress` payload {relativePath (as given), received, total, verifying} to `emit`. A file
 * the resource copy holds with the pinned digest is linked into place instead, with no request and no
 * event (Debian's tessdata for the OCR models).
 */
Status download_ai_model_file(const ModelRelease& release, std::string_view relative_path, std::string_view url,
                              std::string_view sha256, const std::function<void(const nlohmann::ordered_json&)>& emit);

/** The group (embeddings, ocr, llm) or "Unknown model group: <name>."; stops the worker for `llm`. */
Status validate_group(llm::LlmState& llm_state, std::string_view group);
Result<bool> backup_ai_model_group(llm::LlmState& llm_state, std::string_view group);
Status rollback_ai_model_group(llm::LlmState& llm_state, std::string_view group);
Status delete_ai_model_group(llm::LlmState& llm_state, std::string_view group);

// ---- Probes ----

struct PowerState {
  bool has_battery = false;
  std::optional<std::uint8_t> battery_percent;
  bool charging = true;
  nlohmann::ordered_json to_json() const;
};
/** The first battery (by path) under `<sys_root>/class/power_supply` with a readable level. */
PowerState read_power_state(const std::filesystem::path& sys_root = "/sys");

/** The standard output of `lspci`, or nullopt when it cannot be run. */
using AdapterListing = std::function<std::optional<std::string>()>;
std::optional<std::string> run_lspci();

/** {memoryBytes, gpus, accelerationAvailable, backend} from `<proc_root>/meminfo` and the listing. */
nlohmann::ordered_json llm_hardware_profile(const std::filesystem::path& proc_root, const AdapterListing& adapters);
/** The profile when the probe cannot run. */
nlohmann::ordered_json fallback_hardware_profile();

/** On-battery readings kept for 10 seconds. Any thread; readings happen under the lock. */
class BatteryCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  BatteryCache(std::function<PowerState()> read, Clock now) : read_(std::move(read)), now_(std::move(now)) {}
  bool on_battery();

 private:
  std::function<PowerState()> read_;
  Clock now_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> read_at_;
  bool on_battery_ = false;
};
/** Whether the machine runs on battery, from the process-wide cache of the real power files. */
bool on_battery();

// ---- Commands ----

/** The model store, probe and transform-model commands; `release` limits downloads and writes. */
void register_commands(commands::CommandTable& table, llm::LlmState& llm_state, const ModelRelease& release);

// ---- On-device models (ai/residency, ai/embedder, ai/ocr, ai/classifier) ----

/** `embed_search_text`, `ocr_image` and `classify_text`. */
void register_model_commands(commands::CommandTable& table);

/**
 * Starts the reaper on `runner`: every 30 s while a model is loaded it drops the embedder, then the
 * text-recognition engine, when unused for 300 s. It ends when `runner` stops (at once, even mid-sleep).
 * Fails with the runner's refusal.
 */
Status spawn_model_idle_reaper(shell::TaskRunner& runner);
/** An event for every window: the name and its payload. Called from worker and download threads. */
using WindowEvents = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

/**
 * The transform-model commands alone (part of `register_commands`): catalogue and choice, download,
 * verification and the worker requests. `llm://event` and `llm-model://progress` go to every window of
 * the calling application, or to `events` when given.
 */
void register_llm_commands(commands::CommandTable& table, llm::LlmState& llm_state, const ModelRelease& release,
                           const WindowEvents& events = {});

}  // namespace vondo::ai
