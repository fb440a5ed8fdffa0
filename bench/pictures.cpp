// Picture decoding benchmark: time and peak memory of the capture decoder for normal pictures and for
// crafted ones that announce more than they hold (a huge PNG header, a GIF hiding a huge frame, a JPEG
// of many empty scans, a GIF of many frames). Each case runs in a child process of its own, so that the
// peak resident size is that case's alone. Then the capture's PNG encoding (whole picture and card
// thumbnail) beside gdk-pixbuf's own saver at its defaults, in time and size.
//
//   cmake --build build --target vondo_bench_pictures
//   build/vondo_bench_pictures
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "clipboard.hpp"
#include "support/picture_files.hpp"

namespace {

using namespace vondo;

/** A smooth picture, as photos and screenshots mostly are (a noise picture would not compress). */
clipboard::Picture gradient(std::uint32_t width, std::uint32_t height) {
  clipboard::Picture p{width, height, {}};
  p.rgba.reserve(static_cast<size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      p.rgba.insert(p.rgba.end(), {std::uint8_t(x * 255 / width), std::uint8_t(y * 255 / height), 128, 255});
    }
  }
  return p;
}

struct Case {
  const char* name;
  std::function<testing::Bytes()> bytes;
};

void run(const Case& c) {
  const testing::Bytes bytes = c.bytes();  // made in the parent: only the decode is measured
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    auto decoded = clipboard::decode_picture(bytes);
    const std::string outcome =
        decoded.ok() ? std::to_string(decoded->stored.width) + "x" + std::to_string(decoded->stored.height)
                     : decoded.message();
    (void)!::write(pipe_ends[1], outcome.data(), outcome.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  char buffer[256] = {};
  const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer - 1);
  ::close(pipe_ends[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-40s %9zu bytes %10.1f ms %8.1f MiB peak  %s\n", c.name, bytes.size(), ms, usage.ru_maxrss / 1024.0,
              n > 0 ? buffer : "(no outcome)");
  std::fflush(stdout);
}

/** Median ms of five runs of `encode`, and the size it gave. */
std::pair<double, size_t> timed(const std::function<size_t()>& encode) {
  std::vector<double> ms;
  size_t size = 0;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    size = encode();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[2], size};
}

/** gdk-pixbuf's saver at its defaults, given the opaque picture as RGB (as the capture once did). */
size_t toolkit_png(const clipboard::Picture& p) {
  std::vector<std::uint8_t> rgb(static_cast<size_t>(p.width) * p.height * 3);
  for (size_t i = 0; i < rgb.size() / 3; ++i) std::copy_n(p.rgba.data() + i * 4, 3, rgb.data() + i * 3);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(p.width),
                               static_cast<int>(p.height), static_cast<int>(p.width * 3), nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_free(buffer);
  g_object_unref(pixbuf);
  return size;
}

void encodings(const char* name, const clipboard::Picture& p) {
  const auto [ours, our_size] = timed([&] { return clipboard::encode_png(p)->size(); });
  const auto [toolkit, toolkit_size] = timed([&] { return toolkit_png(p); });
  const double card = timed([&] { return clipboard::png_thumbnail(p, 512)->size(); }).first;
  std::printf("%-28s encode %7.1f ms %9zu bytes | toolkit's saver %7.1f ms %9zu bytes | card thumbnail %6.1f ms\n",
              name, ours, our_size, toolkit, toolkit_size, card);
}

}  // namespace

int main() {
  const std::vector<Case> cases = {
      {"PNG 4000x3000", [] { return testing::png_of(gradient(4000, 3000)); }},
      {"JPEG 4000x3000", [] { return testing::jpeg_of(gradient(4000, 3000)); }},
      {"BMP 2000x1500", [] { return testing::bmp_of(gradient(2000, 1500)); }},
      {"GIF 1000x1000", [] { return testing::gif(1000, 1000, {testing::gif_frame(0, 0, 1000, 1000)}); }},
      {"PNG announcing 50000x50000", [] { return testing::png_declaring(50000, 50000); }},
      {"GIF hiding a 23000x23000 frame", [] { return testing::gif_with_huge_frame(23000, 23000); }},
      {"JPEG 4000x4000 of 100 empty scans", [] { return testing::jpeg_with_scans(4000, 4000, 100); }},
      // The loader would composite every frame again for each frame it reads; only the first is decoded.
      {"GIF of 8 frames 1000x1000",
       [] {
         return testing::gif(1000, 1000, std::vector<testing::GifFrame>(8, testing::gif_frame(0, 0, 1000, 1000)));
       }},
  };
  std::printf("%-40s %15s %13s %14s  %s\n", "case", "size", "time", "memory", "outcome");
  for (const auto& c : cases) run(c);
  std::printf("\n");
  encodings("noise 1000x800", testing::noise_picture(1000, 800, 7));
  encodings("gradient 2000x1500", gradient(2000, 1500));
  return 0;
}
