// Changes to the model store: the release list that bounds downloads and inline writes, and the group
// moves (back-up, rollback, delete) that stop the transform worker first for `llm`.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "ai.hpp"
#include "model_release_json.hpp"
#include "shell/bounded_json.hpp"

namespace vondo::ai {
namespace {

namespace fs = std::filesystem;

// Gives texts such as `No such file or directory (os error 2)`.
std::string cause_of(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

// Looks at the entry itself, so a dangling link counts as present where `fs::exists` would say no.
// Any `lstat` failure reads as absent.
bool exists_no_follow(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

/** The path as the release list compares it: slashes, "." components dropped. */
std::string normal_text(const fs::path& path) { return path.lexically_normal().generic_string(); }

/**
 * Links `target` to the resource copy of the same file when the copy matches the pinned digest and no
 * regular file is in place yet; whether it did. Any failure leaves the download to fetch the file.
 */
bool link_resource_copy(const fs::path& target, std::string_view sha256) {
  std::error_code error;
  // A regular file already in place is left to the download step, whatever its content; this
  // shortcut only fills a gap.
  if (fs::is_regular_file(target, error)) return false;
  // The path below the data directory picks the resource directory: `embeddings/x.onnx` looks up
  // `embeddings` and then `x.onnx` inside it.
  const fs::path relative = target.lexically_relative(ai_model_data_dir());
  const auto resources = model_resource_dir(relative.parent_path());
  if (!resources) return false;
  const fs::path copy = *resources / relative.filename();
  // The digest is compared before anything on disk changes, so a mismatching copy leaves no trace.
  if (!check_one(*resources, relative.filename(), sha256, copy.string()).ok) return false;
  fs::create_directories(target.parent_path(), error);
  if (error) return false;
  // A link left dangling by an earlier copy that went away is replaced.
  if (exists_no_follow(target)) fs::remove(target, error);
  // The link names the fully resolved copy, so it does not depend on the directory it sits in or
  // on intermediate links.
  fs::create_symlink(fs::canonical(copy, error), target, error);
  // The test follows the new link, so success means a real file can be reached through `target`.
  return !error && fs::is_regular_file(target, error);
}

}  // namespace

// A structural mistake in any listed file, manifest or transform model rejects the whole list. A
// missing or non-string `sha256` does not: the file is kept without a digest, and
// `download_target` refuses it later.
Result<ModelRelease> parse_model_release(std::string_view text) {
  auto bounded = shell::parse_bounded_json(text);
  if (!bounded.ok()) return fail("The model release list is malformed.");
  const nlohmann::json parsed = std::move(*bounded);
  // `contains` precedes each lookup because `[]` on a constant JSON object has no defined result
  // for a missing key.
  if (!parsed.is_object() || !parsed.contains("files") || !parsed["files"].is_array()) {
    return fail("The model release list is malformed.");
  }
  ModelRelease release;
  release.tag = parsed.value("release", std::string());
  for (const auto& entry : parsed["files"]) {
    if (!entry.is_object() || !entry.contains("relativePath") || !entry["relativePath"].is_string() ||
        !entry.contains("url") || !entry["url"].is_string()) {
      return fail("The model release list is malformed.");
    }
    auto safe = safe_model_relative_path(entry["relativePath"].get<std::string>());
    if (!safe.ok()) return fail("The model release list is malformed.");
    // Stored in the `normal_text` form, the same form later requests are converted to, so the
    // comparison can be plain string equality.
    ReleaseFile file{normal_text(*safe), entry["url"].get<std::string>(), std::nullopt};
    if (entry.contains("sha256") && entry["sha256"].is_string()) file.sha256 = entry["sha256"].get<std::string>();
    release.files.push_back(std::move(file));
  }
  // Manifests are optional, and a value that is not an array is ignored; `transformModels` below
  // is stricter and fails the parse in that case.
  if (parsed.contains("manifests") && parsed["manifests"].is_array()) {
    for (const auto& manifest : parsed["manifests"]) {
      if (!manifest.is_string()) return fail("The model release list is malformed.");
      auto safe = safe_model_relative_path(manifest.get<std::string>());
      if (!safe.ok()) return fail("The model release list is malformed.");
      release.manifests.push_back(normal_text(*safe));
    }
  }
  if (parsed.contains("transformModels")) {
    if (!parsed["transformModels"].is_array()) return fail("The model release list is malformed.");
    for (const auto& entry : parsed["transformModels"]) {
      if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string() || !entry.contains("url") ||
          !entry["url"].is_string()) {
        return fail("The model release list is malformed.");
      }
      // These entries carry an id instead of a relative path, so no path check applies.
      TransformModelSource source{entry["id"].get<std::string>(), entry["url"].get<std::string>(), std::nullopt};
      if (entry.contains("sha256") && entry["sha256"].is_string()) source.sha256 = entry["sha256"].get<std::string>();
      release.transform_models.push_back(std::move(source));
    }
  }
  return release;
}

bool release_downloadable(const ModelRelease& release) {
  // The emptiness test is needed because `all_of` is true for an empty list. Only the presence of
  // each digest is tested, not its form.
  return !release.files.empty() &&
         std::all_of(release.files.begin(), release.files.end(), [](const ReleaseFile& file) { return file.sha256; });
}

// Parsed once, on first use. If the built-in text cannot be parsed, the result is an empty
// release: nothing is downloadable, and every download and manifest write is refused.
const ModelRelease& shipped_model_release() {
  static const ModelRelease release = [] {
    auto parsed = parse_model_release(kModelReleaseJson);
    return parsed.ok() ? std::move(parsed).value() : ModelRelease{};
  }();
  return release;
}

Status write_ai_model_file(const ModelRelease& release, std::string_view relative_path, std::string_view contents) {
  auto safe = safe_model_relative_path(relative_path);
  if (!safe.ok()) return safe.error();
  const std::string named = normal_text(*safe);
  // The manifest list is consulted before any directory is made, so a refused path changes nothing
  // on disk.
  if (std::find(release.manifests.begin(), release.manifests.end(), named) == release.manifests.end()) {
    return fail("Not a model manifest of this release: " + named + ".");
  }
  const fs::path target = ai_model_data_dir() / *safe;
  std::error_code made;
  fs::create_directories(target.parent_path(), made);
  if (made) return fail("Unable to create model directory: " + cause_of(made));
  // Opening truncates, so existing content is replaced and not appended to. A failed open skips
  // the write and ends in the same error.
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (out) out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) return fail("Unable to write model file: " + cause_of({errno, std::generic_category()}));
  return ok_status();
}

// Decides whether a download may start, without touching the network or the disk contents. The
// path must be listed, its entry must have a digest, and the caller's url and digest must agree
// with that entry; a request can therefore only repeat what the list says.
Result<fs::path> download_target(const ModelRelease& release, std::string_view relative_path, std::string_view url,
                                 std::string_view sha256) {
  auto safe = safe_model_relative_path(relative_path);
  if (!safe.ok()) return safe.error();
  const std::string named = normal_text(*safe);
  const auto entry = std::find_if(release.files.begin(), release.files.end(),
                                  [&](const ReleaseFile& file) { return file.relative_path == named; });
  if (entry == release.files.end()) return fail("Not a model file of this release: " + named + ".");
  if (!entry->sha256) return fail("The release list has no pinned digest for " + named + " yet.");
  // After this test the caller's digest is equivalent to the pinned one, which is why
  // `download_ai_model_file` can go on using the argument.
  if (url != entry->url || !download::digest_matches(*entry->sha256, sha256)) {
    return fail("The download of " + named + " does not match its entry in the release list.");
  }
  return ai_model_data_dir() / *safe;
}

Status download_ai_model_file(const ModelRelease& release, std::string_view relative_path, std::string_view url,
                              std::string_view sha256, const std::function<void(const nlohmann::ordered_json&)>& emit) {
  auto target = download_target(release, relative_path, url, sha256);
  if (!target.ok()) return target.error();
  // A matching resource copy ends the call here: nothing is fetched and no progress is reported.
  if (link_resource_copy(*target, sha256)) return ok_status();
  // Keeps the caller's own spelling, not the normalised one, so the receiver can match each
  // progress payload to its request.
  const std::string echoed(relative_path);
  auto report = [&](const download::Progress& p) {
    if (emit) {
      emit(nlohmann::ordered_json{
          {"relativePath", echoed}, {"received", p.received}, {"total", p.total}, {"verifying", p.verifying}});
    }
  };
  auto outcome = download::fetch_to_file(std::string(url), *target, sha256, 0, report);
  if (!outcome.ok()) return outcome.error();
  return ok_status();
}

// More than a check: for `llm` it also shuts the transform worker down, so call it only when about
// to change the group. The exact comparison also limits the names later joined to the data
// directory to these three.
Status validate_group(llm::LlmState& llm_state, std::string_view group) {
  if (group != "embeddings" && group != "ocr" && group != "llm") {
    return fail("Unknown model group: " + std::string(group) + ".");
  }
  // Comes before the callers move or remove files, so the worker is not left running on a model
  // that disappears beneath it.
  if (group == "llm") llm::shutdown(llm_state);
  return ok_status();
}

// Moves the group instead of copying it: after true is returned the group is no longer installed,
// and its directory sits under `.rollback`.
Result<bool> backup_ai_model_group(llm::LlmState& llm_state, std::string_view group) {
  if (auto valid = validate_group(llm_state, group); !valid.ok()) return valid.error();
  const std::string name(group);
  const fs::path root = ai_model_data_dir();
  const fs::path installed = root / name;
  if (!exists_no_follow(installed)) return false;
  const fs::path copy = root / ".rollback" / name;
  std::error_code error;
  // One earlier copy is kept at most. It has to go first because a directory cannot be renamed
  // onto one that is not empty.
  if (exists_no_follow(copy)) {
    fs::remove_all(copy, error);
    if (error) return fail("Unable to replace the previous " + name + " rollback: " + cause_of(error));
  }
  fs::create_directories(copy.parent_path(), error);
  if (error) return fail("Unable to create model rollback storage: " + cause_of(error));
  fs::rename(installed, copy, error);
  if (error) return fail("Unable to preserve the installed " + name + " model: " + cause_of(error));
  return true;
}

Status rollback_ai_model_group(llm::LlmState& llm_state, std::string_view group) {
  if (auto valid = validate_group(llm_state, group); !valid.ok()) return valid.error();
  const std::string name(group);
  const fs::path root = ai_model_data_dir();
  const fs::path installed = root / name;
  const fs::path copy = root / ".rollback" / name;
  // Tested before the installed group is removed, so a call without a kept copy leaves the current
  // model in place.
  if (!exists_no_follow(copy)) return fail("No rollback is available for " + name + ".");
  std::error_code error;
  if (exists_no_follow(installed)) {
    fs::remove_all(installed, error);
    if (error) return fail("Unable to remove the current " + name + " model: " + cause_of(error));
  }
  // The kept copy is moved back, not duplicated, so a second rollback finds nothing until another
  // back-up is made.
  fs::rename(copy, installed, error);
  if (error) return fail("Unable to restore the previous " + name + " model: " + cause_of(error));
  return ok_status();
}

// Touches only the installed group; a copy under `.rollback` stays and can still be restored
// afterwards.
Status delete_ai_model_group(llm::LlmState& llm_state, std::string_view group) {
  if (auto valid = validate_group(llm_state, group); !valid.ok()) return valid.error();
  const fs::path installed = ai_model_data_dir() / std::string(group);
  std::error_code error;
  if (exists_no_follow(installed)) {
    // Removal does not follow links, so a file that `link_resource_copy` linked loses its link
    // while the resource copy remains.
    fs::remove_all(installed, error);
    if (error) return fail("Unable to delete " + installed.string() + ": " + cause_of(error));
  }
  return ok_status();
}

}  // namespace vondo::ai
