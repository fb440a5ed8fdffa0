// The model store's layout and its read-only views: install status, information, disk usage, rollback
// copies, file checks and last-use marks.
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ai.hpp"
#include "ai/text.hpp"
#include "paths.hpp"
#include "process_guard.hpp"
#include "shell/app_dirs.hpp"
#include "shell/bounded_json.hpp"

namespace vondo::ai {
namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

// Used only when the per-user data directory cannot be resolved (no HOME at all).
constexpr const char* kFallbackRoot = "/var/tmp";
// These names serve both as directories under the model root and as keys in the disk usage and
// rollback reports, so renaming one changes the path that is read and the JSON that is returned.
constexpr const char* kGroups[] = {"embeddings", "ocr", "llm"};

// A stat that fails for whatever reason, a dangling link or a refused directory included, reads as
// absent. A directory counts as existing, which the rollback report relies on.
bool exists_following_links(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

fs::path fallback_models_dir() { return fs::path(kFallbackRoot) / ".vondo-models" / "models"; }

// Tries the downloaded copy, then a resource copy, then the fallback path. The sentinel is looked
// for in the downloaded copy alone: a resource directory wins by being a directory, and the
// fallback is returned unchecked, so a caller must still test for the files it needs.
fs::path resolve_model_dir(const char* relative, const char* sentinel) {
  fs::path downloaded = ai_model_data_dir() / relative;
  if (exists_following_links(downloaded / sentinel)) return downloaded;
  if (auto resource = model_resource_dir(relative)) return *resource;
  return fallback_models_dir() / relative;
}

// Without a readable mark the report carries JSON null, so a group that was never used differs
// from one marked at 0.
ordered last_use_json(std::string_view group) {
  auto mark = model_last_use(group);
  return mark ? ordered(*mark) : ordered(nullptr);
}

// Paths are relative to the model root. The length of this list is also the number of files an
// install needs, so adding an entry makes existing stores report as not installed until they hold
// that file.
std::vector<fs::path> required_files() {
  const fs::path embeddings = kEmbeddingModelDir;
  const fs::path ocr = kOcrModelDir;
  return {embeddings / "model_quantized.onnx",
          embeddings / "tokenizer.json",
          embeddings / "tokenizer_config.json",
          embeddings / "special_tokens_map.json",
          fs::path("embeddings") / "release.json",
          ocr / kOcrDetectionFile,
          ocr / kOcrRecognitionFile,
          ocr / "model.json"};
}

/** Where resource copies are looked for: beside the program, or as installed under <prefix>/share. */
std::vector<fs::path> resource_bases() {
  // A test build may name its own, so a test can give a resource copy without one beside the test program.
  if (const char* given = std::getenv("VONDO_TEST_RESOURCE_DIR"); given && process_guard::is_test_build()) {
    return {given};
  }
  // The running program's own link gives its real place: /opt/x/bin/app yields
  // /opt/x/bin/resources and /opt/x/share/vondo. If the link can't be read the list is empty and
  // no resource copy is found.
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return {exe.parent_path() / "resources", exe.parent_path().parent_path() / "share" / "vondo"};
}

}  // namespace

// The first base that has the directory wins. The error code overload makes an unreadable
// candidate count as no match instead of throwing.
std::optional<fs::path> model_resource_dir(const fs::path& relative) {
  std::error_code error;
  for (const fs::path& base : resource_bases()) {
    const fs::path candidate = base / "models" / relative;
    if (fs::is_directory(candidate, error)) return candidate;
  }
  return std::nullopt;
}

// Both branches end in a "models" directory, so callers append the same relative paths whether or
// not the per-user directory could be resolved.
fs::path ai_model_data_dir() {
  auto data = shell::app_data_dir();
  return data.ok() ? *data / "models" : fallback_models_dir();
}

fs::path embedding_model_dir() { return resolve_model_dir(kEmbeddingModelDir, "model_quantized.onnx"); }
fs::path ocr_model_dir() { return resolve_model_dir(kOcrModelDir, kOcrDetectionFile); }

// Backslashes are turned into slashes before the path is split, because otherwise "ocr\..\x" would
// be one harmless-looking name. After the change its parts are "ocr", ".." and "x", and the second
// is refused. Only a whole ".." part counts, so "a..b" passes. The test is on the text alone and
// touches no file.
Result<fs::path> safe_model_relative_path(std::string_view text) {
  std::string slashed(text);
  for (auto& c : slashed) {
    if (c == '\\') c = '/';
  }
  const fs::path path(slashed);
  if (path.is_absolute() || path.has_root_path()) return fail(kInvalidModelPath);
  for (const auto& part : path) {
    if (part == "..") return fail(kInvalidModelPath);
  }
  return path;
}

ordered ModelFileCheck::to_json() const {
  return ordered{{"relativePath", relative_path}, {"present", present}, {"ok", ok}, {"bytes", bytes}};
}

// Fills the answer step by step and returns early with the rest at its defaults: a directory gets
// its size but is not present, and a file that can't be read is present but not ok. The echoed
// path keeps the caller's spelling, so an answer can be matched to its request.
ModelFileCheck check_one(const fs::path& root, const fs::path& relative, std::string_view expected_sha256,
                         const std::string& echoed_path) {
  ModelFileCheck check;
  check.relative_path = echoed_path;
  const fs::path path = root / relative;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return check;
  check.bytes = static_cast<std::uint64_t>(info.st_size);
  check.present = S_ISREG(info.st_mode);
  if (!check.present) return check;
  download::Sha256 state;
  if (!download::feed_hash(path, state).ok()) return check;
  check.ok = download::digest_matches(state.finish_hex(), expected_sha256);
  return check;
}

// Writes milliseconds since 1970 as plain text, raised to 0 if the clock stands earlier because
// the reader accepts unsigned numbers only. Failures are dropped, so a mark that can't be written
// never fails the caller's request.
void mark_model_used(std::string_view group) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  const fs::path dir = ai_model_data_dir() / "usage";
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  std::ofstream(dir / std::string(group), std::ios::binary | std::ios::trunc) << ms;
}

// One leading plus sign is removed because from_chars refuses it. The number must then fill the
// whole trimmed text: "12x", "-5" and a value beyond 64 bits give no mark.
std::optional<std::uint64_t> model_last_use(std::string_view group) {
  auto text = paths::read_text_file(ai_model_data_dir() / "usage" / std::string(group));
  if (!text) return std::nullopt;
  std::string number = trim_space(*text);
  if (!number.empty() && number.front() == '+') number.erase(0, 1);
  if (number.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// Looks in the data directory alone, whereas ai_model_info also accepts resource copies, so models
// can be usable while this reports them as not installed. A release file that is missing,
// malformed or without a string "release" leaves the release null.
ordered ai_model_install_status() {
  const fs::path root = ai_model_data_dir();
  int present = 0;
  for (const auto& file : required_files()) present += exists_following_links(root / file) ? 1 : 0;
  ordered release = nullptr;
  if (auto text = paths::read_text_file(root / "embeddings" / "release.json")) {
    const auto parsed = shell::parse_bounded_json(*text);
    if (parsed.ok() && parsed->is_object() && parsed->contains("release") && (*parsed)["release"].is_string()) {
      release = (*parsed)["release"].get<std::string>();
    }
  }
  const int required = static_cast<int>(required_files().size());
  return ordered{{"root", root.string()},
                 {"installed", present == required},
                 {"installedFiles", present},
                 {"requiredFiles", required},
                 {"installedRelease", release}};
}

ordered ai_model_info() {
  const bool embeddings = exists_following_links(embedding_model_dir() / "model_quantized.onnx");
  const fs::path ocr_dir = ocr_model_dir();
  // Both files are tested because the directory was chosen by the detection file at most.
  const bool ocr =
      exists_following_links(ocr_dir / kOcrDetectionFile) && exists_following_links(ocr_dir / kOcrRecognitionFile);
  return ordered{{"embeddings", embeddings},
                 {"classification", embeddings},
                 {"ocr", ocr},
                 {"translation", false},
                 {"embeddingModel", "sentence-transformers/all-MiniLM-L6-v2"},
                 {"embeddingDimensions", 384},
                 {"embeddingVersion", "751bff37182d3f1213fa05d7196b954e230abad9"},
                 {"embeddingLicense", "Apache-2.0"},
                 {"embeddingLanguages", {"en"}},
                 {"embeddingLastUse", last_use_json("embeddings")},
                 {"provider", "onnxruntime"},
                 {"ocrModel", kOcrModel},
                 {"ocrRuntime", kOcrRuntime},
                 {"ocrLicense", "Apache-2.0"},
                 {"ocrLanguages", {"eng"}},
                 {"ocrLastUse", last_use_json("ocr")},
                 {"translationModel", "mlkit-runtime-managed-mobile/none-desktop"}};
}

ordered ai_model_disk_usage() {
  const fs::path root = ai_model_data_dir();
  ordered groups = ordered::object();
  for (const char* group : kGroups) groups[group] = download::dir_size(root / group);
  return ordered{{"root", root.string()}, {"groups", groups}};
}

ordered ai_model_rollback_status() {
  const fs::path copies = ai_model_data_dir() / ".rollback";
  ordered status = ordered::object();
  for (const char* group : kGroups) status[group] = exists_following_links(copies / group);
  return status;
}

// All paths are checked before the first file is hashed, so one bad path refuses the whole request
// without reading anything. A missing or differing file is no error; it shows in its own entry.
// Entries keep the order of the request.
Result<std::vector<ModelFileCheck>> verify_ai_models(const std::vector<std::pair<std::string, std::string>>& files) {
  const fs::path root = ai_model_data_dir();
  std::vector<fs::path> relatives;
  for (const auto& [relative, digest] : files) {
    auto safe = safe_model_relative_path(relative);
    if (!safe.ok()) return safe.error();
    relatives.push_back(*safe);
  }
  std::vector<ModelFileCheck> checks;
  for (std::size_t i = 0; i < files.size(); ++i) {
    checks.push_back(check_one(root, relatives[i], files[i].second, files[i].first));
  }
  return checks;
}

}  // namespace vondo::ai
