/*
 * Prepares files to be dragged out of the window and removes the temporary ones afterwards. An
 * existing file is resolved and paired with a shared icon, while a picture sent as a data URL is
 * checked, decoded and written into a folder of its own in the drag cache. A cleanup request must
 * name a file in such a folder; a background task then deletes it after a delay, and a sweep
 * clears leftover folders. The steps that touch the cache get its directory from one function,
 * which creates it and resets its mode.
 */
#include "os_integration/drag_out.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base64.hpp"
#include "commands.hpp"
#include "os_integration/text.hpp"
#include "paths.hpp"
#include "picture_guard.hpp"
#include "shell/app_dirs.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/runtime.hpp"

namespace vondo::os_integration {
namespace {

namespace fs = std::filesystem;
using commands::CommandContext;
using commands::Mode;
using commands::Reply;

// Counted in UTF-16 units, so a character above U+FFFF uses up two.
constexpr std::size_t kMaxNameUnits = 96;
constexpr std::size_t kMaxKeptExtension = 8;
constexpr int kIconSide = 128;

using text::decode_utf8;
using text::encode_utf8;
using text::is_white_space;

bool is_replaced_in_names(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      // Besides the listed characters, the control ranges up to 0x1F and from 0x7F to 0x9F are
      // replaced.
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

std::size_t utf16_units(std::u32string_view text) {
  std::size_t units = 0;
  for (char32_t c : text) units += c > 0xFFFF ? 2 : 1;
  return units;
}

std::u32string_view trim_if(std::u32string_view text, bool (*drop)(char32_t), bool front, bool back) {
  while (front && !text.empty() && drop(text.front())) text.remove_prefix(1);
  while (back && !text.empty() && drop(text.back())) text.remove_suffix(1);
  return text;
}

/** Names may neither begin nor end with white space or a full stop, in any mix ("  . ." is blank). */
bool is_edge_junk(char32_t c) { return c == U'.' || is_white_space(c); }

bool is_reserved_device_name(std::u32string_view name) {
  const auto dot = name.find(U'.');
  // Only the part before the first dot counts, without blanks around it, so "nul.txt" and "COM1
  // .log" are both reserved on Windows.
  auto base = trim_if(dot == std::u32string_view::npos ? name : name.substr(0, dot), is_white_space, true, true);
  std::string upper;
  for (char32_t c : base) {
    // No reserved name holds such a character; leaving here also keeps the narrowing cast below
    // exact.
    if (c > 0x7F) return false;
    upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

std::string path_text(const fs::path& path) {
  // The reply is JSON, which must be UTF-8, while a path may hold arbitrary bytes.
  shell::GCharPtr valid(g_utf8_make_valid(path.c_str(), -1));
  return valid.get();
}

nlohmann::ordered_json prepared(const fs::path& path, const fs::path& icon) {
  nlohmann::ordered_json reply;
  reply["path"] = path_text(path);
  reply["icon"] = path_text(icon);
  return reply;
}

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

/** Writes the whole file with the default mode (umask applies), replacing what was there. */
Status write_file(const fs::path& file, std::span<const unsigned char> bytes) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return fail(errno_text(errno));
  // An empty span may have a null data pointer, so fwrite is not called for it.
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // Saved at once because fclose may overwrite errno.
  const int write_errno = errno;
  // fclose runs whether or not the write worked. It also flushes the buffer, so a full disk may
  // show up only here.
  if (std::fclose(out) != 0 || !written) return fail(errno_text(written ? errno : write_errno));
  return ok_status();
}

/** A card with a folded corner, in the brand's violet, with soft anti-aliased edges. */
std::vector<unsigned char> draw_drag_icon() {
  auto pixbuf = shell::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide));
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  // Rows may be padded, so offsets use the stride and not four times the width.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  constexpr double kLeft = 20, kTop = 12, kRight = 108, kBottom = 116, kRadius = 14, kFold = 26;
  for (int y = 0; y < kIconSide; ++y) {
    for (int x = 0; x < kIconSide; ++x) {
      // Distances are measured from the pixel's centre.
      const double px = x + 0.5;
      const double py = y + 0.5;
      // Signed distance to a rounded rectangle.
      const double qx = std::max(std::abs(px - (kLeft + kRight) / 2) - ((kRight - kLeft) / 2 - kRadius), 0.0);
      const double qy = std::max(std::abs(py - (kTop + kBottom) / 2) - ((kBottom - kTop) / 2 - kRadius), 0.0);
      // Negative inside the card and positive outside. At the centre, px = py = 64, both offsets
      // are 0 and the distance is -14.
      double distance = std::hypot(qx, qy) - kRadius;
      // The folded corner cuts the top right away along a diagonal.
      const double fold = (px - (kRight - kFold)) - (py - kTop);
      // The fold value is positive above the line from (82, 12) to (108, 38); dividing by the root
      // of two makes it a distance in pixels. Taking the larger of two distances keeps only what
      // lies inside both shapes.
      distance = std::max(distance, fold / std::sqrt(2.0));
      // Opacity falls from full to none over one pixel across the edge. At the right side, x =
      // 108, the centre 107.5 gives 1 and 108.5 gives 0, so in-between values come from the round
      // corners and the diagonal.
      double alpha = std::clamp(0.5 - distance, 0.0, 1.0);
      guchar* p = pixels + y * stride + x * 4;
      double r = 0x6D, g = 0x4A, b = 0xFF;
      const bool in_fold = px > kRight - kFold && py < kTop + kFold && fold <= 0 && fold > -kFold;
      if (in_fold) {
        r = 0xB9, g = 0xA8, b = 0xFF;
      }
      // Three light lines of "text" on the card.
      for (double line_y : {48.0, 66.0, 84.0}) {
        const double length = line_y == 84.0 ? 40.0 : 60.0;
        if (std::abs(py - line_y) < 3.5 && px > 34 && px < 34 + length) r = g = b = 0xF4;
      }
      p[0] = static_cast<guchar>(r);
      p[1] = static_cast<guchar>(g);
      p[2] = static_cast<guchar>(b);
      // Alpha is stored beside unscaled colours, as GdkPixbuf expects; the colours must not be
      // multiplied by it.
      p[3] = static_cast<guchar>(std::lround(alpha * 255.0));
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  // An empty result is the sign of failure that the caller of drag_icon_png tests for.
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr)) return {};
  shell::GCharPtr owned(buffer);
  return std::vector<unsigned char>(buffer, buffer + size);
}

}  // namespace

const std::vector<unsigned char>& drag_icon_png() {
  // Drawn at the first call and kept for the rest of the run; the language makes this
  // initialization run once even with several threads.
  static const std::vector<unsigned char> icon = draw_drag_icon();
  return icon;
}

Result<fs::path> drag_cache_dir(const CacheRoot& app_cache) {
  if (!app_cache.ok()) return fail("No cache directory: " + app_cache.message());
  const fs::path dir = *app_cache / "drag-exports";
  std::error_code error;
  fs::create_directories(dir, error);
  // The mode is set at every call, so a directory that already existed with wider access is
  // narrowed to its owner as well.
  if (!error) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return fail("Unable to create drag cache: " + error.message());
  return dir;
}

std::string safe_drag_file_name(std::string_view name) {
  // The order matters: replacing comes first, then trimming, then the check for reserved names.
  // "../x" turns into "..-x" and then "-x", so a name cannot lead out of its folder.
  std::u32string text = decode_utf8(name);
  for (char32_t& c : text) {
    if (is_replaced_in_names(c)) c = U'-';
  }
  std::u32string_view kept = trim_if(text, is_edge_junk, true, true);
  // Nothing usable is left, or a device name is, so the fixed fallback takes its place.
  if (kept.empty() || is_reserved_device_name(kept)) return std::string(kFallbackDragName);
  if (utf16_units(kept) <= kMaxNameUnits) return encode_utf8(kept);

  std::u32string_view stem = kept;
  std::optional<std::u32string_view> extension;
  std::size_t budget = kMaxNameUnits;
  // A short ending after the last dot survives the cut; a longer one counts as part of the stem.
  // For 120 letters followed by ".jpeg" the stem may use 96 - 1 - 4 = 91 units, and the result is
  // 96 units long.
  if (const auto dot = kept.rfind(U'.');
      dot != std::u32string_view::npos && kept.size() - dot - 1 <= kMaxKeptExtension) {
    extension = kept.substr(dot + 1);
    stem = kept.substr(0, dot);
    budget = kMaxNameUnits - 1 - utf16_units(*extension);
  }
  std::size_t units = 0;
  std::size_t length = 0;
  for (char32_t c : stem) {
    const std::size_t width = c > 0xFFFF ? 2 : 1;
    // Stops before a character that does not fit, so a surrogate pair is never split.
    if (units + width > budget) break;
    units += width;
    ++length;
  }
  // The cut may have left a blank or a dot at the end, so the back is trimmed again; the front was
  // trimmed before.
  std::u32string_view cut = trim_if(stem.substr(0, length), is_edge_junk, false, true);
  std::string out = encode_utf8(cut);
  if (extension) out += "." + encode_utf8(*extension);
  return out;
}

Result<nlohmann::ordered_json> prepare_drag_file_blocking(const CacheRoot& app_cache, const std::string& path) {
  std::error_code error;
  // Fails for a file that does not exist and otherwise resolves links, so the reply names the real
  // file.
  const fs::path resolved = fs::canonical(fs::path(path), error);
  if (error) return fail("The source file is unavailable: " + error.message());
  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return fail("The drag source is not a file");
  auto cache = drag_cache_dir(app_cache);
  if (!cache.ok()) return cache.error();
  const fs::path icon = *cache / kDragIconName;
  // The icon is written only when absent and then reused as it is; a changed drawing does not
  // appear while an earlier file remains.
  if (struct stat existing{}; ::stat(icon.c_str(), &existing) != 0) {
    const auto& bytes = drag_icon_png();
    if (bytes.empty()) return fail("Unable to prepare drag icon: the icon could not be drawn");
    if (auto written = write_file(icon, bytes); !written.ok()) {
      return fail("Unable to prepare drag icon: " + written.message());
    }
  }
  return prepared(resolved, icon);
}

Result<nlohmann::ordered_json> prepare_drag_image_blocking(const CacheRoot& app_cache, std::string_view data_url,
                                                           std::string_view file_name) {
  const auto comma = data_url.find(',');
  if (comma == std::string_view::npos) return fail("Expected a data URL image");
  const std::string_view header = data_url.substr(0, comma);
  if (header.size() < 11 || !header.starts_with("data:image/") || !header.ends_with(";base64")) {
    return fail("Only base64 image data can be dragged as an image");
  }
  const std::string_view payload = data_url.substr(comma + 1);
  // The text length is tested before decoding, so an oversized payload is refused before memory is
  // spent on its bytes.
  if (payload.size() > kMaxDragImageText) return fail("Image is too large to prepare for dragging");
  auto bytes = base64::decode(payload);
  if (!bytes.ok()) return fail("Unable to decode drag image: " + bytes.message());
  if (bytes->size() > kMaxDragImageBytes) return fail("Image is too large to prepare for dragging");
  // Proved a picture once, then discarded: the file gets the bytes as they came.
  if (auto picture = picture_guard::decode(*bytes, picture_guard::Limits{}); !picture.ok()) {
    return fail("Unable to decode drag image: " + picture.message());
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return fail("Unable to timestamp drag export: the clock is before 1970");
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  auto cache = drag_cache_dir(app_cache);
  if (!cache.ok()) return cache.error();
  // A folder per export lets the file keep the requested name beside other exports of that name,
  // and gives the cleanup a folder it can remove with it.
  const fs::path export_dir = *cache / std::to_string(nanoseconds);
  if (auto error = paths::create_private_dir(export_dir))
    return fail("Unable to create drag export: " + error.message());
  const fs::path file = export_dir / safe_drag_file_name(file_name);
  if (auto written = write_file(file, *bytes); !written.ok()) {
    return fail("Unable to prepare drag image: " + written.message());
  }
  // The picture serves as its own drag icon, so both fields hold one path.
  return prepared(file, file);
}

Result<fs::path> drag_export_to_clean(const CacheRoot& app_cache, const std::string& path) {
  std::error_code error;
  // Links and ".." are resolved before the comparison, so the real location is what gets judged.
  const fs::path resolved = fs::canonical(fs::path(path), error);
  if (error) return fail("Unable to resolve drag export: " + error.message());
  auto cache = drag_cache_dir(app_cache);
  if (!cache.ok()) return cache.error();
  // The cache path is resolved too; if it ran through a link, its own files would otherwise not
  // match it.
  const fs::path cache_resolved = fs::canonical(*cache, error);
  if (error) return fail("Unable to resolve drag cache: " + error.message());
  // Only a file of an export folder: never the cache itself, an export folder, or a file directly in the
  // cache (the drag icon). The delayed delete also removes the file's folder, which must be an export.
  auto inside = std::mismatch(cache_resolved.begin(), cache_resolved.end(), resolved.begin(), resolved.end());
  struct stat info {};
  const bool regular_file = ::stat(resolved.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  // The comparison goes by path components, so a sibling named drag-exports2 is no match. With the
  // cache at /c/drag-exports, /c/drag-exports/17/a.png is accepted, while a file directly in the
  // cache is refused because its parent is the cache.
  if (inside.first != cache_resolved.end() || inside.second == resolved.end() ||
      resolved.parent_path() == cache_resolved || !regular_file) {
    return fail("Refusing to clean a file outside the drag cache");
  }
  return resolved;
}

namespace {

void delete_drag_export(const fs::path& resolved) {
  // unlink, never rmdir: a folder handed over here is left alone; its parent goes only when empty.
  ::unlink(resolved.c_str());
  if (resolved.has_parent_path()) ::rmdir(resolved.parent_path().c_str());
}

}  // namespace

Status delete_drag_export_later(shell::TaskRunner& runner, const fs::path& resolved, std::chrono::milliseconds delay) {
  // The path and delay are copied since the task runs after this call returns. The runner is held
  // by reference and must outlive its tasks.
  auto posted = runner.post([&runner, resolved, delay] {
    (void)runner.sleep_for(delay);  // woken early by a quit: the file goes now
    delete_drag_export(resolved);
  });
  // With no task to do it later the file is deleted right away, and the caller still gets the
  // failure.
  if (!posted.ok()) delete_drag_export(resolved);
  return posted;
}

void sweep_drag_exports(const CacheRoot& app_cache) {
  auto cache = drag_cache_dir(app_cache);
  if (!cache.ok()) return;
  std::error_code error;
  fs::directory_iterator entries(*cache, error);
  if (error) return;
  for (const auto& entry : entries) {
    std::error_code ignored;
    // is_directory follows links, so the second test keeps a linked folder from being treated as
    // an export. The drag icon is a plain file and stays. Age is not considered, so run this only
    // while no export is in use.
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) fs::remove_all(entry.path(), ignored);
  }
}

namespace {

/** prepare_drag_file's body: the file of a clip, or a drag export; nothing the page names otherwise. */
Result<nlohmann::ordered_json> prepare_vouched_drag_file(const ClipFileLookup& clip_files, shell::Application& app,
                                                         const std::optional<std::string>& clip_id,
                                                         const std::optional<std::string>& path) {
  const CacheRoot app_cache = shell::app_cache_dir();
  if (clip_id) {
    // Without a lookup function the request gets an error instead of a call through an empty one.
    auto file = clip_files ? clip_files(app, *clip_id) : Result<std::string>(fail("No clip can be dragged out here"));
    if (!file.ok()) return file.error();
    if (!file->starts_with('/')) return fail("The drag source must be an absolute path");
    return prepare_drag_file_blocking(app_cache, *file);
  }
  // Dereferenced without a test because the command has already made sure that exactly one of the
  // two is set.
  if (!path->starts_with('/')) return fail("The drag source must be an absolute path");
  // The check made for cleanup is reused here, so folders and the shared icon are refused as drag
  // sources too.
  if (!drag_export_to_clean(app_cache, *path).ok())
    return fail("Only a clip's file or a drag export can be dragged out");
  return prepare_drag_file_blocking(app_cache, *path);
}

}  // namespace

void register_drag_out_commands(commands::CommandTable& table, shell::TaskRunner& cleanups, ClipFileLookup clip_files) {
  table.add("prepare_drag_file", Mode::Async, [clip_files = std::move(clip_files)](CommandContext& c) -> Result<Reply> {
    auto clip_id = commands::optional_arg<std::string>(c, "clipId");
    if (!clip_id.ok()) return clip_id.error();
    auto path = commands::optional_arg<std::string>(c, "path");
    if (!path.ok()) return path.error();
    // Equal means both were given or neither, and each of these is refused.
    if (clip_id->has_value() == path->has_value()) {
      return fail("prepare_drag_file takes a clipId, or the path of a drag export");
    }
    auto reply =
        shell::on_blocking_pool([&clip_files, app = &c.app, clip_id = *clip_id,
                                 path = *path] { return prepare_vouched_drag_file(clip_files, *app, clip_id, path); },
                                "");
    if (!reply.ok()) return reply.error();
    return Reply(std::move(*reply));
  });
  table.add("prepare_drag_image", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto data_url = commands::arg<std::string>(c, "dataUrl");
    if (!data_url.ok()) return data_url.error();
    auto file_name = commands::arg<std::string>(c, "fileName");
    if (!file_name.ok()) return file_name.error();
    auto reply = shell::on_blocking_pool(
        [&data_url, &file_name] { return prepare_drag_image_blocking(shell::app_cache_dir(), *data_url, *file_name); },
        "");
    if (!reply.ok()) return reply.error();
    return Reply(std::move(*reply));
  });
  // The path is checked within the command, so a refusal reaches the caller; only the wait and the
  // delete go to the runner. That runner is captured by reference and must outlive the table.
  table.add("schedule_drag_export_cleanup", Mode::Inline, [&cleanups](CommandContext& c) -> Result<Reply> {
    auto path = commands::arg<std::string>(c, "path");
    if (!path.ok()) return path.error();
    auto resolved = drag_export_to_clean(shell::app_cache_dir(), *path);
    if (!resolved.ok()) return resolved.error();
    if (auto later = delete_drag_export_later(cleanups, *resolved, kDragExportLifetime); !later.ok()) {
      return later.error();
    }
    return commands::null_reply();
  });
}

}  // namespace vondo::os_integration
