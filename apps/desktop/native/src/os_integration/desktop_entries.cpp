/*
 * Finds icons and programs through desktop entry files, for two commands that read the disk on the
 * blocking pool. An icon request is turned into a cache key; when no file is stored for it, the
 * entries are walked until one matches, its icon value is resolved to a picture, and that is
 * shrunk, recorded and returned as a data URL. The application list walks the same entries to the
 * end, then sorts and thins them. The cache directory is what calls share, and nothing here
 * removes a recorded answer.
 */
#include "os_integration/desktop_entries.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "base64.hpp"
#include "commands.hpp"
#include "os_integration/text.hpp"
#include "paths.hpp"
#include "shell/app_dirs.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/runtime.hpp"

namespace vondo::os_integration {
namespace {

namespace fs = std::filesystem;
using commands::CommandContext;
using commands::Mode;
using commands::Reply;

constexpr int kIconLimit = 64;
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";
// Largest first, because the first picture that decodes wins and scaling down looks better than
// settling for a small one.
constexpr const char* kSizeDirs[] = {"512x512", "256x256", "128x128", "96x96", "64x64",
                                     "48x48",   "32x32",   "24x24",   "16x16", "scalable"};
constexpr const char* kIconExtensions[] = {"png", "xpm"};
// Icons are small; a file much larger than any icon is not read whole.
constexpr std::uintmax_t kMaxIconFileBytes = 16u * 1024u * 1024u;

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

bool is_plain_file(const fs::path& path) {
  struct stat info {};
  // stat follows links, so a link to a regular file counts, while a directory, pipe or device does
  // not; opening a pipe could block.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::string> read_icon_file(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error || size > kMaxIconFileBytes) return std::nullopt;
  return paths::read_text_file(path);
}

/** Calls `visit` with each readable entry of the application directories, in search order. */
template <typename Visit>
void for_each_entry(const DesktopRoots& roots, Visit visit) {
  // The visitor returns true to go on and false to end the whole walk, not just the current
  // directory. Within one directory the order is whatever the file system gives.
  for (const auto& dir : roots.application_dirs) {
    std::error_code error;
    fs::directory_iterator listing(dir, error);
    if (error) continue;
    for (auto it = listing; it != fs::directory_iterator(); it.increment(error)) {
      // A failed step gives up this directory only; the outer loop moves on to the next.
      if (error) break;
      const fs::path& file = it->path();
      if (file.extension() != ".desktop") continue;
      auto entry = read_desktop_entry(file);
      if (entry && !visit(*entry)) return;
    }
  }
}

std::string data_url(std::string_view png) {
  return std::string(kDataUrlPrefix) + base64::encode({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
}

}  // namespace

DesktopRoots desktop_roots(const std::optional<std::string>& xdg_data_home, const std::optional<std::string>& home) {
  DesktopRoots roots;
  // Entries and icons are ranked in opposite ways. The system's entries come before the user's,
  // but the user's icon directories come before the system's, and both searches stop at the first
  // success.
  roots.application_dirs = {"/usr/share/applications", "/usr/local/share/applications"};
  if (xdg_data_home && !xdg_data_home->empty()) {
    roots.application_dirs.push_back(fs::path(*xdg_data_home) / "applications");
  } else if (home && !home->empty()) {
    roots.application_dirs.push_back(fs::path(*home) / ".local/share/applications");
  }
  // Icon directories depend on HOME alone, even when XDG_DATA_HOME is set.
  if (home && !home->empty()) {
    roots.icon_dirs.push_back(fs::path(*home) / ".local/share/icons/hicolor");
    roots.icon_dirs.push_back(fs::path(*home) / ".icons/hicolor");
  }
  for (const char* dir : {"/usr/share/icons/hicolor", "/usr/local/share/icons/hicolor", "/usr/share/pixmaps"}) {
    roots.icon_dirs.emplace_back(dir);
  }
  return roots;
}

DesktopRoots desktop_roots_from_environment() { return desktop_roots(env_text("XDG_DATA_HOME"), env_text("HOME")); }

std::optional<std::string> exec_program(std::string_view exec) {
  // Decoding first lets the white space test see whole characters instead of bytes. As an example,
  // "/usr/bin/foot" --server splits at the blank, loses its quotes and yields foot.
  const std::u32string chars = text::decode_utf8(exec);
  std::size_t at = 0;
  while (at < chars.size()) {
    while (at < chars.size() && text::is_white_space(chars[at])) ++at;
    std::size_t end = at;
    while (end < chars.size() && !text::is_white_space(chars[end])) ++end;
    // Nothing but white space was left, so there is no further piece.
    if (end == at) break;
    std::u32string_view piece(chars.data() + at, end - at);
    at = end;
    // A field code such as %U is passed over and the next piece is tried.
    if (piece.front() == U'%') continue;
    while (!piece.empty() && piece.front() == U'"') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == U'"') piece.remove_suffix(1);
    // The piece's file name as a path: trailing "/" and "/." do not count; "..", "/" and "" have none.
    std::string path = text::encode_utf8(piece);
    // Repeated because removing one ending can uncover the other: /opt/app/./ becomes /opt/app/.
    // and then /opt/app, which gives app. The length checks keep a lone "/" from being emptied.
    for (;;) {
      if (path.size() > 1 && path.ends_with('/')) {
        path.pop_back();
      } else if (path.size() > 2 && path.ends_with("/.")) {
        path.resize(path.size() - 2);
      } else {
        break;
      }
    }
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A piece without a file name ends the search; later pieces are arguments and are not tried.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
  }
  return std::nullopt;
}

std::optional<DesktopEntry> read_desktop_entry(const fs::path& file) {
  auto contents = paths::read_text_file(file);
  // The whole file is validated at once, so one bad byte anywhere drops the entry.
  if (!contents || !g_utf8_validate(contents->data(), static_cast<gssize>(contents->size()), nullptr)) {
    return std::nullopt;
  }
  DesktopEntry entry;
  entry.stem = file.stem().string();
  std::string_view rest = *contents;
  // Each pass cuts one line off the front; a last line without a newline is still handled. The
  // views point into `contents`, hence the copies into the entry.
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // The equals sign is part of the prefix, so a localized key such as Name[de]= does not match.
    if (!entry.name && line.starts_with("Name=")) entry.name = std::string(line.substr(5));
    if (!entry.icon && line.starts_with("Icon=")) entry.icon = std::string(line.substr(5));
    if (!entry.program && line.starts_with("Exec=")) entry.program = exec_program(line.substr(5));
  }
  return entry;
}

std::optional<std::string> app_icon_cache_key(std::string_view source_app) {
  // Trimming and lower-casing let "Firefox " and "firefox" share one cache file.
  const std::string trimmed = text::trim(source_app);
  if (trimmed.empty()) return std::nullopt;
  const std::string lowered = text::lower(trimmed);
  shell::GCharPtr digest(
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(lowered.data()), lowered.size()));
  // Half of the 64 hex digits is enough to tell applications apart, and a digest keeps slashes in
  // the name out of the file path.
  return std::string(digest.get(), 32);
}

std::optional<std::string> shrink_to_png(std::string bytes, int limit) {
  auto loader = shell::adopt(gdk_pixbuf_loader_new());
  shell::GErrorSlot error;
  const bool read = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                            error.out()) != FALSE;
  // A loader must be closed even after a failed write. The error slot is already filled in that
  // case, so it is not passed a second time.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), read ? error.out() : nullptr) != FALSE;
  if (!read || !closed) return std::nullopt;
  // The format and the picture belong to the loader: they are not released here and are valid only
  // while it lives.
  GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader.get());
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!format || !pixbuf) return std::nullopt;
  shell::GCharPtr format_name(gdk_pixbuf_format_get_name(format));
  const std::string_view name = format_name.get();
  // Judged by the decoded format, not the extension, so an SVG stored under a .png name is refused
  // too.
  if (name == "svg") return std::nullopt;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const bool fits = width <= limit && height <= limit;
  if (fits && name == "png") return bytes;
  shell::GObjectPtr<GdkPixbuf> scaled;
  GdkPixbuf* out = pixbuf;
  if (!fits) {
    const bool wide = width >= height;
    const int long_side = wide ? width : height;
    // Adding half the divisor rounds to the nearest pixel: 100x42 with a limit of 64 gives
    // (42*64+50)/100 = 27. A 1000x3 strip would come to 0 and is raised to 1, since a picture
    // needs at least one pixel. The wide type keeps the product from overflowing.
    const int short_side = std::max(
        1, static_cast<int>((static_cast<long long>(wide ? height : width) * limit + long_side / 2) / long_side));
    scaled = shell::adopt(
        gdk_pixbuf_scale_simple(pixbuf, wide ? limit : short_side, wide ? short_side : limit, GDK_INTERP_HYPER));
    if (!scaled) return std::nullopt;
    out = scaled.get();
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(out, &buffer, &size, "png", nullptr, nullptr)) return std::nullopt;
  shell::GCharPtr owned(buffer);
  // The size is passed because PNG data holds zero bytes.
  return std::string(buffer, size);
}

std::optional<std::string> app_icon_png(const DesktopRoots& roots, const std::string& source_app, int limit) {
  std::optional<std::string> icon;
  for_each_entry(roots, [&](const DesktopEntry& entry) {
    // An entry without an icon is skipped even if it names the application, so a later one can
    // supply the icon. An empty Icon= line, by contrast, does match and ends the search without a
    // result.
    if (!entry.icon) return true;
    const bool matches = (entry.name && text::equals_ignoring_ascii_case(source_app, *entry.name)) ||
                         (entry.program && text::equals_ignoring_ascii_case(source_app, *entry.program)) ||
                         text::equals_ignoring_ascii_case(source_app, entry.stem);
    if (matches) icon = entry.icon;
    return !matches;
  });
  if (!icon || icon->empty()) return std::nullopt;
  const fs::path value(*icon);
  // An absolute path that is no plain file goes on to the search below. Joining an absolute path
  // replaces the base, so /opt/a/icon is then tried as /opt/a/icon.png.
  if (value.is_absolute() && is_plain_file(value)) {
    // Once the named file exists its result is final; a picture that cannot be decoded does not
    // lead to the theme search.
    auto bytes = read_icon_file(value);
    return bytes ? shrink_to_png(std::move(*bytes), limit) : std::nullopt;
  }
  auto attempt = [&](const fs::path& candidate) -> std::optional<std::string> {
    if (!is_plain_file(candidate)) return std::nullopt;
    auto bytes = read_icon_file(candidate);
    return bytes ? shrink_to_png(std::move(*bytes), limit) : std::nullopt;
  };
  // All sizes of one base are tried before the next base, so a 16x16 icon of the user beats a
  // 512x512 one of the system.
  for (const auto& base : roots.icon_dirs) {
    for (const char* size : kSizeDirs) {
      for (const char* extension : kIconExtensions) {
        if (auto found = attempt(base / size / "apps" / (*icon + "." + extension))) return found;
      }
    }
    // This covers flat directories such as pixmaps, where the pictures lie directly in the base.
    for (const char* extension : kIconExtensions) {
      if (auto found = attempt(base / (*icon + "." + extension))) return found;
    }
  }
  return std::nullopt;
}

std::optional<std::string> app_icon(const DesktopRoots& roots, const Result<fs::path>& data_dir,
                                    const std::string& source_app) {
  const auto key = app_icon_cache_key(source_app);
  if (!key) return std::nullopt;
  std::optional<fs::path> cache_file;
  if (data_dir.ok()) cache_file = *data_dir / "app-icons" / (*key + ".png");
  if (cache_file) {
    if (auto cached = paths::read_text_file(*cache_file)) {
      if (cached->empty()) return std::nullopt;
      return data_url(*cached);
    }
  }
  std::optional<std::string> icon;
  // An exception is turned into a miss and, like any other miss, goes on to be recorded below.
  try {
    const std::string trimmed = text::trim(source_app);
    if (!trimmed.empty()) icon = app_icon_png(roots, trimmed, kIconLimit);
  } catch (...) {
    icon.reset();  // a lookup that failed counts as no icon
  }
  if (cache_file) {
    std::error_code ignored;
    fs::create_directories(cache_file->parent_path(), ignored);
    // Opening the file is what records a miss, as it leaves an empty file behind. Failures to
    // write are ignored and the icon is still returned.
    std::ofstream out(*cache_file, std::ios::binary | std::ios::trunc);
    if (icon) out.write(icon->data(), static_cast<std::streamsize>(icon->size()));
  }
  return icon ? std::optional<std::string>(data_url(*icon)) : std::nullopt;
}

std::vector<InstalledApp> installed_apps(const DesktopRoots& roots) {
  std::vector<InstalledApp> apps;
  for_each_entry(roots, [&](const DesktopEntry& entry) {
    if (entry.name && entry.program && !text::trim(*entry.name).empty() && !text::trim(*entry.program).empty()) {
      apps.push_back({*entry.name, *entry.program});
    }
    return true;
  });
  std::vector<std::pair<std::string, InstalledApp>> keyed;
  keyed.reserve(apps.size());
  // Moving the app in the same call is harmless: std::move only casts, and the lower-cased copy
  // exists before the pair takes the app over.
  for (auto& app : apps) keyed.emplace_back(text::lower(app.name), std::move(app));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.identifier < b.second.identifier;
  });
  std::vector<InstalledApp> listed;
  for (auto& [lowered, app] : keyed) {
    // Only the previous kept item is compared. "Files" with nautilus and "files" with Nautilus
    // share a sort key, the capital N sorts first, and the second is dropped; the same program
    // under names that sort apart stays listed twice.
    if (!listed.empty() && text::equals_ignoring_ascii_case(listed.back().identifier, app.identifier)) continue;
    listed.push_back(std::move(app));
  }
  return listed;
}

void register_desktop_entry_commands(commands::CommandTable& table) {
  table.add("app_icon", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto source_app = commands::arg<std::string>(c, "sourceApp");
    if (!source_app.ok()) return source_app.error();
    // A blank application is answered here, without a trip to the pool.
    if (!app_icon_cache_key(*source_app)) return commands::null_reply();
    auto icon = shell::on_blocking_pool([source_app = *source_app]() -> Result<std::optional<std::string>> {
      return app_icon(desktop_roots_from_environment(), shell::app_data_dir(), source_app);
    });
    if (!icon.ok() || !*icon) return commands::null_reply();
    return Reply(nlohmann::json(**icon));
  });
  table.add("installed_apps", Mode::Async, [](CommandContext&) -> Result<Reply> {
    auto apps = shell::on_blocking_pool(
        []() -> Result<std::vector<InstalledApp>> { return installed_apps(desktop_roots_from_environment()); });
    // Made an array explicitly so that no applications, or a failed pool run, give [] and not
    // null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (apps.ok()) {
      for (const auto& app : *apps) {
        nlohmann::ordered_json item;
        item["name"] = app.name;
        item["identifier"] = app.identifier;
        list.push_back(std::move(item));
      }
    }
    return Reply(std::move(list));
  });
}

}  // namespace vondo::os_integration
