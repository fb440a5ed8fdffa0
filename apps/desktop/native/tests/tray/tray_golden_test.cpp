// The icon states against the checked-in pictures in testdata/tray, and the PNG files the tray hands to
// the desktop. VONDO_WRITE_TRAY_GOLDENS=1 rewrites the pictures from the current drawing (look at them
// before committing).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "shell/glib_ptr.hpp"
#include "tray.hpp"

namespace vondo::tray {
namespace {

namespace fs = std::filesystem;

const fs::path kGoldens = fs::path(VONDO_TESTDATA_DIR) / "tray";

struct Golden {
  const char* file;
  TrayIconState state;
};

const Golden kStates[] = {
    {"template.png", {TrayIconState::Kind::Normal, 0}},
    {"paused.png", {TrayIconState::Kind::Paused, 0}},
    {"badge-7.png", {TrayIconState::Kind::StackBadge, 7}},
    {"badge-42.png", {TrayIconState::Kind::StackBadge, 42}},
    {"badge-99plus.png", {TrayIconState::Kind::StackBadge, 100}},
};

// The pixels of a 36 × 36 PNG as 8-bit RGBA rows, or empty when it is not one.
Rgba decode(const fs::path& path) {
  shell::GErrorSlot error;
  auto pixbuf = shell::adopt(gdk_pixbuf_new_from_file(path.c_str(), error.out()));
  if (!pixbuf || gdk_pixbuf_get_width(pixbuf.get()) != kIconSize || gdk_pixbuf_get_height(pixbuf.get()) != kIconSize ||
      !gdk_pixbuf_get_has_alpha(pixbuf.get()) || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8) {
    return {};
  }
  Rgba pixels;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf.get());
  for (int row = 0; row < kIconSize; ++row) {
    pixels.insert(pixels.end(), data + row * stride, data + row * stride + kIconSize * 4);
  }
  return pixels;
}

// The largest difference of one channel between two icons, and where it is.
std::string compare(const Rgba& drawn, const Rgba& golden, int& largest) {
  largest = 0;
  std::string where;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const int difference = std::abs(int(drawn[i]) - int(golden[i]));
    if (difference > largest) {
      largest = difference;
      where = "column " + std::to_string(i / 4 % kIconSize) + " row " + std::to_string(i / 4 / kIconSize) +
              " channel " + std::to_string(i % 4);
    }
  }
  return where;
}

TEST(TrayGoldens, EachIconStateMatchesItsPicture) {
  if (std::getenv("VONDO_WRITE_TRAY_GOLDENS")) {
    fs::create_directories(kGoldens);
    for (const Golden& golden : kStates)
      ASSERT_TRUE(write_icon_png(draw_icon(golden.state), kGoldens / golden.file).ok());
    GTEST_SKIP() << "pictures rewritten in " << kGoldens;
  }
  for (const Golden& golden : kStates) {
    SCOPED_TRACE(golden.file);
    const Rgba expected = decode(kGoldens / golden.file);
    ASSERT_EQ(expected.size(), kIconBytes) << "not a 36 x 36 RGBA picture";
    int largest = 0;
    const std::string where = compare(draw_icon(golden.state), expected, largest);
    // The stroke's edge is computed in floating point: one step of rounding is allowed, no more.
    EXPECT_LE(largest, 1) << "largest difference at " << where;
  }
}

TEST(TrayGoldens, WrittenPngKeepsEveryByteIncludingWhiteUnderTransparency) {
  const fs::path folder = fs::temp_directory_path() / ("vondo-tray-png-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const Rgba drawn = draw_icon({TrayIconState::Kind::StackBadge, 42});
  ASSERT_TRUE(write_icon_png(drawn, folder / "icon.png").ok());
  EXPECT_EQ(decode(folder / "icon.png"), drawn);
  EXPECT_FALSE(fs::exists(folder / "icon.png.partial"));

  // A picture of the wrong size is refused and nothing is written.
  EXPECT_FALSE(write_icon_png(Rgba(kIconBytes - 4, 255), folder / "short.png").ok());
  EXPECT_FALSE(fs::exists(folder / "short.png"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace vondo::tray
