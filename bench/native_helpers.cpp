// Native helpers benchmark: the installed-application scan and the icon lookup over a fixture of 500
// ".desktop" entries with their icons, and the preparation of an 8 MiB PNG for dragging out.
// Targets: installed_apps <= 100 ms; app_icon first lookup <= 50 ms, cached hit or miss <= 1 ms;
// prepare_drag_image of an 8 MiB PNG <= 150 ms. Figures are medians of several runs; the machine is
// shared, so quote the load average beside them.
//
//   cmake --build build --target vondo_bench_native_helpers
//   build/vondo_bench_native_helpers
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base64.hpp"
#include "os_integration/desktop_entries.hpp"
#include "os_integration/drag_out.hpp"
#include "picture_guard.hpp"

namespace {

using namespace vondo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 500;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string encode_png(GdkPixbuf* pixbuf) {
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

std::string icon_png(int side, std::uint32_t seed) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
  gdk_pixbuf_fill(pixbuf, seed * 2654435761u | 0xff);
  std::string bytes = encode_png(pixbuf);
  g_object_unref(pixbuf);
  return bytes;
}

/** A noisy picture: it barely compresses, so 8 MiB of PNG holds about 2.8 million pixels. */
std::string noise_png(std::size_t at_least) {
  const int side = static_cast<int>(std::sqrt(static_cast<double>(at_least) / 3.0)) + 8;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, side, side);
  std::mt19937 random(7);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side * 3; ++x) pixels[y * stride + x] = static_cast<guchar>(random());
  }
  std::string bytes = encode_png(pixbuf);
  g_object_unref(pixbuf);
  return bytes;
}

void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

void report(const char* what, double value, double target) {
  std::printf("%-44s %9.3f ms   target <= %g ms   %s\n", what, value, target, value <= target ? "met" : "MISSED");
}

}  // namespace

int main() {
  char pattern[] = "/tmp/vondo-bench-helpers-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  os_integration::DesktopRoots roots;
  roots.application_dirs = {root / "system/applications", root / "user/applications"};
  roots.icon_dirs = {root / "user/icons/hicolor", root / "system/icons/hicolor", root / "pixmaps"};
  // 500 entries (450 in the system directory, the last 50 in the user's), each with its icon: 48 px, or
  // 256 px for every fifth (scaled down on lookup).
  for (int i = 0; i < kEntries; ++i) {
    const std::string id = "app" + std::to_string(i);
    const std::string where = i < 450 ? "system" : "user";
    write(root / where / "applications" / (id + ".desktop"),
          "[Desktop Entry]\nType=Application\nName=Application " + std::to_string(i) +
              "\nName[de]=Anwendung\nComment=A fixture entry\nExec=/usr/bin/" + id + " %U\nIcon=" + id +
              "\nCategories=Utility;\n");
    const int side = i % 5 == 0 ? 256 : 48;
    write(root / "system/icons/hicolor" / (std::to_string(side) + "x" + std::to_string(side)) / "apps" / (id + ".png"),
          icon_png(side, static_cast<std::uint32_t>(i)));
  }

  std::vector<double> scans;
  std::size_t listed = 0;
  for (int run = 0; run < 7; ++run) {
    const auto start = Clock::now();
    listed = os_integration::installed_apps(roots).size();
    scans.push_back(ms_since(start));
  }
  std::printf("fixture: %d entries, %zu listed\n", kEntries, listed);
  report("installed_apps", median(scans), 100);

  // First lookups of entries spread over the listing (the last ones are read after all the others).
  std::vector<double> firsts;
  for (int i : {10, 120, 255, 380, 499, 495, 5}) {
    const auto start = Clock::now();
    auto icon = os_integration::app_icon(roots, root / "data", "APP" + std::to_string(i));
    firsts.push_back(ms_since(start));
    if (!icon) std::printf("no icon for app%d\n", i);
  }
  report("app_icon first lookup (hit)", median(firsts), 50);
  std::vector<double> first_misses;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    os_integration::app_icon(roots, root / "data", "unknown-" + std::to_string(i));
    first_misses.push_back(ms_since(start));
  }
  report("app_icon first lookup (miss: every entry read)", median(first_misses), 50);
  std::vector<double> hits;
  std::vector<double> misses;
  for (int run = 0; run < 50; ++run) {
    auto start = Clock::now();
    os_integration::app_icon(roots, root / "data", "app120");
    hits.push_back(ms_since(start));
    start = Clock::now();
    os_integration::app_icon(roots, root / "data", "unknown-1");
    misses.push_back(ms_since(start));
  }
  report("app_icon cached hit", median(hits), 1);
  report("app_icon cached miss", median(misses), 1);

  const std::string picture = noise_png(8u * 1024u * 1024u);
  const std::string data_url = "data:image/png;base64," +
                               base64::encode({reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size()});
  std::vector<double> drags;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    auto prepared = os_integration::prepare_drag_image_blocking(root / "cache", data_url, "picture.png");
    drags.push_back(ms_since(start));
    if (!prepared.ok()) std::printf("prepare failed: %s\n", prepared.message().c_str());
  }
  std::printf("drag picture: %.1f MiB PNG\n", static_cast<double>(picture.size()) / (1024.0 * 1024.0));
  report("prepare_drag_image (8 MiB PNG)", median(drags), 150);
  // Where the time goes: the strict base64 read and the picture check (a full decode).
  std::vector<double> base64_reads;
  std::vector<double> checks;
  for (int run = 0; run < 5; ++run) {
    auto start = Clock::now();
    auto bytes = base64::decode(std::string_view(data_url).substr(data_url.find(',') + 1));
    base64_reads.push_back(ms_since(start));
    start = Clock::now();
    auto decoded = picture_guard::decode(*bytes, picture_guard::Limits{});
    checks.push_back(ms_since(start));
  }
  std::printf("  of which base64 read %.1f ms, picture check %.1f ms\n", median(base64_reads), median(checks));

  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0) std::printf("load average while measuring: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
