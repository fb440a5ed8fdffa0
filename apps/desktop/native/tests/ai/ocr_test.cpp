// Text recognition: pictures rendered with cairo read by the real Tesseract, and what the engine is
// given for pictures with an alpha channel or that are no pictures at all.
#include "ai/ocr.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "../support/picture_files.hpp"
#include "../support/temp_home.hpp"
#include "picture_guard.hpp"

namespace vondo::ai {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Renders text into PNG bytes, decodes them and has Tesseract read them back, then swaps in a
// recording engine to see exactly which pixels an engine receives. Each picture passes through
// `decode_for_ocr` under this pixel limit, and only a decoded image goes on to `recognise_text`,
// which asks a loader for the engine through the slot. The fixture links the installed language
// data into a temporary directory, so that a test can take a model away and put it back.
constexpr std::uint64_t kMaxPixels = 32'000'000;

/** Debian's English and orientation data, where the tests find them. */
fs::path system_tessdata() {
  // The first directory that holds the English data wins; the orientation data is expected beside
  // it without a check of its own.
  for (const char* dir : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata"}) {
    if (fs::exists(fs::path(dir) / "eng.traineddata")) return dir;
  }
  return {};
}

/** A white picture with each line drawn in black sans, 40 pixels high; PNG bytes. */
Bytes render_png(int width, int height, const std::vector<std::string>& lines) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 40);
  // This is the baseline of the first line; the next sits at 140, so two lines fit a picture 180
  // pixels high.
  double y = 70;
  for (const auto& line : lines) {
    cairo_move_to(cr, 30, y);
    cairo_show_text(cr, line.c_str());
    y += 70;
  }
  cairo_destroy(cr);
  Bytes png;
  // Cairo hands over the PNG in pieces, so the callback appends each one to `png`, which reaches
  // it as the closure.
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        auto* out = static_cast<Bytes*>(closure);
        out->insert(out->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
}

class OcrTest : public ::testing::Test {
 protected:
  // The data check needs a fatal assertion, which GoogleTest allows here but not in a constructor.
  void SetUp() override {
    const fs::path data = system_tessdata();
    ASSERT_FALSE(data.empty()) << "no Tesseract data installed (scripts/install-deps installs it)";
    dir = home.path() / "models" / "ocr" / "tesseract";
    fs::create_directories(dir);
    fs::create_symlink(data / "eng.traineddata", dir / "eng.traineddata");
    fs::create_symlink(data / "osd.traineddata", dir / "osd.traineddata");
  }

  // A picture that cannot be decoded returns its error before the slot is touched. Otherwise the
  // loader reads `dir` at the time of the call, which lets a test change the directory between two
  // reads.
  Result<std::string> read(const Bytes& png) {
    auto image = decode_for_ocr(png, kMaxPixels);
    if (!image.ok()) return image.error();
    return recognise_text(
        slot, [this] { return load_tesseract(dir); }, *image);
  }

  testing::TempHome home;
  fs::path dir;
  OcrSlot slot{{"poisoned", "not initialized"}};
};

TEST_F(OcrTest, ReadsTwoLinesJoinedByOneLineFeed) {
  auto text = read(render_png(700, 180, {"Quick brown fox", "jumps over 42 dogs"}));
  ASSERT_TRUE(text.ok()) << text.message();
  EXPECT_EQ(*text, "Quick brown fox\njumps over 42 dogs");
}

// A blank picture is a success with no text, not an error.
TEST_F(OcrTest, APictureWithoutTextIsTheEmptyText) {
  auto text = read(render_png(400, 200, {}));
  ASSERT_TRUE(text.ok()) << text.message();
  EXPECT_EQ(*text, "");
}

// A file that is not there is a model missing; a link to Debian's data whose package is gone (the
// installed program's resource copy) is a model that cannot be read. Neither loads an engine.
TEST_F(OcrTest, MissingModelsNameTheDirectoryUntilTheyAreInstalled) {
  const Bytes png = render_png(500, 100, {"Installed later"});
  const fs::path osd = dir / "osd.traineddata";
  const std::pair<bool, std::string> cases[] = {
      {false, "OCR models are missing from " + dir.string() + "."},
      {true, "Unable to load OCR detection model: cannot read " + osd.string()},
  };
  for (const auto& [dangling, message] : cases) {
    SCOPED_TRACE(dangling ? "a link to a removed file" : "no file");
    // Removes the link itself, not the installed file behind it. In the second round the name is
    // already gone, which `fs::remove` accepts.
    fs::remove(osd);
    // Nothing is ever created at the link's target, so the name exists in the directory but cannot
    // be opened.
    if (dangling) fs::create_symlink(home.path() / "removed" / "osd.traineddata", osd);
    EXPECT_EQ(read(png).message(), message);
    EXPECT_FALSE(slot.loaded());
  }
  // The dangling link of the last round still holds the name, and `create_symlink` fails on a name
  // that is taken.
  fs::remove(dir / "osd.traineddata");
  fs::create_symlink(system_tessdata() / "osd.traineddata", dir / "osd.traineddata");
  // The same slot that refused twice now loads, so a failed load must not be remembered.
  auto text = read(png);
  ASSERT_TRUE(text.ok()) << text.message();
  EXPECT_EQ(*text, "Installed later");
}

// Copies the image it is given into the caller's `RgbImage`, which has to outlive the engine.
struct RecordingEngine final : OcrEngine {
  RgbImage* seen;
  explicit RecordingEngine(RgbImage* out) : seen(out) {}
  Result<std::string> read_text(const RgbImage& image) override {
    *seen = image;
    // The stray blanks and empty lines are there to be cleaned up by the caller: this text has to
    // come out as `first`, one line feed, `second`.
    return std::string("\n  first\n\nsecond  \n\n");
  }
};

TEST(OcrInputTest, DropsAlphaKeepingTheStoredColours) {
  // A 2x1 RGBA picture: an opaque blue pixel and a fully transparent red one.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 1);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // The second pixel is fully transparent yet stores 200, 10, 30. Blending it onto white would
  // give 255, 255, 255, so the expected six bytes show that alpha is dropped and not applied.
  const guchar rgba[] = {10, 20, 200, 255, 200, 10, 30, 0};
  // A single row has no padding between rows to skip, so the eight bytes can be copied in one go.
  std::copy(std::begin(rgba), std::end(rgba), pixels);
  gchar* buffer = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  const Bytes png(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);

  auto image = decode_for_ocr(png, kMaxPixels);
  ASSERT_TRUE(image.ok()) << image.message();
  RgbImage seen;
  OcrSlot slot({"poisoned", "not initialized"});
  auto text = recognise_text(
      slot,
      [&]() -> Result<std::unique_ptr<OcrEngine>> {
        return std::unique_ptr<OcrEngine>(std::make_unique<RecordingEngine>(&seen));
      },
      *image);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "first\nsecond");
  EXPECT_EQ(seen.width, 2u);
  EXPECT_EQ(seen.height, 1u);
  EXPECT_EQ(seen.pixels, (std::vector<std::uint8_t>{10, 20, 200, 200, 10, 30}));
}

TEST(OcrInputTest, RefusesWhatIsNoPictureOrTooLargeBeforeDecoding) {
  // Comparing this counter before and after shows that both refusals come before any decoding
  // starts. The second picture declares 8000 x 5000, or 40,000,000 pixels, which is over the limit
  // of 32,000,000.
  const auto started = picture_guard::decodes_started();
  const std::pair<Bytes, std::string> cases[] = {
      {testing::bytes_of("plain text, not a picture"), "Unable to decode image: not a picture"},
      {testing::png_declaring(8000, 5000), "Unable to decode image: the picture is too large (8000x5000)"},
  };
  for (const auto& [bytes, error] : cases) EXPECT_EQ(decode_for_ocr(bytes, kMaxPixels).message(), error);
  EXPECT_EQ(picture_guard::decodes_started(), started);
}

}  // namespace
}  // namespace vondo::ai
