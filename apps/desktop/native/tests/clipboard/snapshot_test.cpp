/*
 * Checks what read_clipboard_snapshot makes of a clipboard: a Captured payload, SamePicture or
 * Unchanged. A test fills a FakeSource, passes it along with the last pixel hash and last
 * signature, and unwraps a capture through captured(). File lists carry only paths, so those tests
 * write real files into a directory named after the process and remove it when they finish. The
 * HTML test covers the question of visible text separately, without a clipboard.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../support/picture_files.hpp"
#include "clipboard.hpp"
#include "desktop_support.hpp"

namespace vondo::clipboard {
namespace {

namespace fs = std::filesystem;

/** A clipboard that holds what the test puts in it and counts what the reader asks for. */
struct FakeSource : SnapshotSource {
  // A field left empty stands for a format the clipboard does not offer.
  std::optional<std::vector<std::string>> files;
  std::optional<std::string> plain;
  std::optional<std::string> rich;
  std::optional<Picture> bitmap;
  // Counts the requests, including those answered with no picture.
  int image_reads = 0;

  std::optional<std::vector<std::string>> file_list() override { return files; }
  std::optional<std::string> text() override { return plain; }
  std::optional<std::string> html() override { return rich; }
  std::optional<Picture> image() override {
    ++image_reads;
    return bitmap;
  }
};

// Moves the payload out of the outcome. Any other outcome is recorded as a failure and gives an
// empty Captured, because a fatal ASSERT cannot be used in a function that returns a value.
Captured captured(SnapshotOutcome outcome) {
  if (auto* c = std::get_if<Captured>(&outcome)) return std::move(*c);
  ADD_FAILURE() << "expected a captured payload";
  return {};
}

fs::path temp_dir() {
  // The process id keeps test processes that run at the same time out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("vondo-snapshot-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

void write_bytes(const fs::path& path, const shell::Bytes& bytes) {
  // The stream is closed on return, so the file is complete before a snapshot reads it.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(VisibleTextTest, Cases) {
  struct Case {
    const char* html;
    bool visible;
  };
  // A no-break space counts as blank in all its spellings, while an escaped ampersand is visible.
  // An unclosed comment, tag or style swallows the rest of the input, but a self-closed script
  // hides nothing after it.
  const Case cases[] = {
      {"<b>Hello</b>", true},
      {"plain words", true},
      {"<style>p { color: red }</style><title>Title</title><!-- note -->", false},
      {"<html><head><title>x</title></head><body>&nbsp;&#160;&#xA0; </body></html>", false},
      {"<img src=\"a.png\">", false},
      {"<script>var a = '<b>x</b>';</script>", false},
      {"<script/>visible", true},
      {"<!-- unterminated comment", false},
      {"<b unterminated", false},
      {"<style>never closed", false},
      {"<p>\u00a0</p>", false},
      {"<p>&amp;</p>", true},
      {"<template><p>hidden</p></template><p>shown</p>", true},
  };
  for (const auto& c : cases) EXPECT_EQ(html_has_visible_text(c.html), c.visible) << c.html;
}

TEST(SnapshotTest, TextHtmlAndBitmapDecisions) {
  const Picture bitmap = testing::noise_picture(4, 3, 5);
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::string> html;
    bool with_bitmap;
    const char* mime;  // nullptr: Unchanged
    bool html_kept;
  };
  // The rows show the precedence. Several words beat a bitmap, whereas a lone link or blank text
  // gives way to it. The pair "word" with `<img src=x>` becomes image/png when there is a bitmap
  // and stays text/html when there is none.
  const Case cases[] = {
      {"plain text", "hello world", std::nullopt, true, "text/plain", false},
      {"one link token with a bitmap", "https://example.com/a.png", std::nullopt, true, "image/png", false},
      {"one link token without a bitmap", "https://example.com/a.png", std::nullopt, false, "text/plain", false},
      {"blank text with a bitmap", "  \n", std::nullopt, true, "image/png", false},
      {"rich text", "Hello", "<b>Hello</b>", true, "text/html", true},
      {"style-only html with words", "two words", "<style>x{}</style><!--c-->", true, "text/html", true},
      {"img html goes to the bitmap first", "word", "<img src=x>", true, "image/png", false},
      {"img html without a bitmap keeps the html", "word", "<img src=x>", false, "text/html", true},
      {"nothing at all", std::nullopt, std::nullopt, false, nullptr, false},
      {"empty text counts as none", "", std::nullopt, false, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSource source;
    source.plain = c.text;
    source.rich = c.html;
    if (c.with_bitmap) source.bitmap = bitmap;
    auto outcome = read_clipboard_snapshot(source, std::nullopt, std::nullopt);
    if (!c.mime) {
      EXPECT_TRUE(std::holds_alternative<Unchanged>(outcome));
      continue;
    }
    const auto got = captured(std::move(outcome));
    EXPECT_EQ(got.payload.mime, c.mime);
    EXPECT_EQ(got.payload.html.has_value(), c.html_kept);
    // Converted to a string because comparing two `const char*` would compare addresses.
    if (std::string(c.mime) == "image/png") {
      EXPECT_FALSE(got.payload.text);
      EXPECT_EQ(got.payload.image_dimensions, "4x3");
      EXPECT_EQ(got.payload.pixel_hash, image_pixel_hash(bitmap.rgba, 4, 3));
      EXPECT_TRUE(got.payload.image_bytes && got.payload.thumbnail_128 && got.payload.thumbnail_512);
      // The signature uses the perceptual hash and the size, while the payload's pixel hash
      // identifies the exact pixels.
      EXPECT_EQ(got.signature, signature_for("image", *got.payload.perceptual_hash + ":4x3"));
    } else if (c.html_kept) {
      // Only the HTML enters the signature; the plain text travels beside it in the payload.
      EXPECT_EQ(got.signature, signature_for("html", *c.html));
      EXPECT_EQ(got.payload.text, c.text);
    } else {
      EXPECT_EQ(got.signature, signature_for("text", *c.text));
      EXPECT_FALSE(got.payload.bytes_ticket);
    }
  }
}

TEST(SnapshotTest, PlainTextNeverAsksForTheBitmap) {
  FakeSource source;
  source.plain = "several words here";
  source.bitmap = testing::noise_picture(2, 2, 1);
  (void)read_clipboard_snapshot(source, std::nullopt, std::nullopt);
  // The payload alone would not show a needless request, hence the counter: the words decide the
  // outcome before the bitmap matters.
  EXPECT_EQ(source.image_reads, 0);
}

TEST(SnapshotTest, RepeatsAndTheSamePicture) {
  FakeSource source;
  source.plain = "same";
  // The third argument is the signature of the last capture, and the same content again is no
  // news.
  EXPECT_TRUE(
      std::holds_alternative<Unchanged>(read_clipboard_snapshot(source, std::nullopt, signature_for("text", "same"))));

  FakeSource picture;
  picture.bitmap = testing::noise_picture(3, 3, 2);
  const std::string hash = image_pixel_hash(picture.bitmap->rgba, 3, 3);
  // The second argument is the pixel hash of the last picture. A match has its own outcome,
  // distinct from Unchanged.
  EXPECT_TRUE(std::holds_alternative<SamePicture>(read_clipboard_snapshot(picture, hash, std::nullopt)));

  // Fewer bytes than width x height x 4: not a picture; no text either, so nothing.
  picture.bitmap->rgba.resize(20);
  // The 3x3 picture needs 36 bytes and now has 20.
  EXPECT_TRUE(std::holds_alternative<Unchanged>(read_clipboard_snapshot(picture, std::nullopt, std::nullopt)));
}

TEST(SnapshotTest, FileLists) {
  const fs::path dir = temp_dir();
  const Picture p = testing::noise_picture(5, 4, 3);
  const fs::path photo = dir / "Photo.JPG";  // a PNG under a JPEG name: the content decides the decoder
  write_bytes(photo, *encode_png(p));
  const fs::path other = dir / "b.png";
  write_bytes(other, *encode_png(p));
  const fs::path big = dir / "big.png";
  {
    shell::Bytes bytes = *encode_png(p);
    // One byte over the limit, with zeros after a complete PNG. The picture itself is intact, so
    // its size must be what turns it into a file list.
    bytes.resize(kMaxPictureFileBytes + 1, 0);
    write_bytes(big, bytes);
  }

  FakeSource one;
  one.files = std::vector<std::string>{photo.string()};
  const auto single = captured(read_clipboard_snapshot(one, std::nullopt, std::nullopt));
  // The MIME type follows the file name, although the bytes handed on below are still the PNG.
  EXPECT_EQ(single.payload.mime, "image/jpeg");
  EXPECT_FALSE(single.payload.files);
  EXPECT_FALSE(single.payload.text);
  EXPECT_EQ(single.payload.image_bytes, *encode_png(p));
  EXPECT_EQ(single.payload.pixel_hash, image_pixel_hash(p.rgba, 5, 4));
  // Made from the path, not from the pixels: the same picture under another name has another
  // signature.
  EXPECT_EQ(single.signature, signature_for("files", photo.string()));

  struct Case {
    const char* name;
    std::vector<std::string> paths;
  };
  // Each of these falls back to the file list. The last two paths are never created: a path is
  // reported whether or not its file exists.
  const Case lists[] = {
      {"two pictures", {photo.string(), other.string()}},
      {"a picture over 8 MiB", {big.string()}},
      {"a missing picture", {(dir / "gone.png").string()}},
      {"not a picture", {(dir / "notes.txt").string()}},
  };
  for (const auto& c : lists) {
    SCOPED_TRACE(c.name);
    FakeSource source;
    source.files = c.paths;
    // Files take precedence over text, so this must not appear in the payload.
    source.plain = "ignored";
    const auto got = captured(read_clipboard_snapshot(source, std::nullopt, std::nullopt));
    std::string joined;
    // One newline between paths and none at the end.
    for (const auto& path : c.paths) joined += (joined.empty() ? "" : "\n") + path;
    EXPECT_EQ(got.payload.mime, "application/x-vondo-file-list");
    EXPECT_EQ(got.payload.text, joined);
    EXPECT_EQ(got.payload.files, c.paths);
    EXPECT_FALSE(got.payload.bytes_ticket);
    EXPECT_FALSE(got.payload.image_bytes);
  }

  FakeSource odd;
  odd.files = std::vector<std::string>{std::string("/tmp/caf\xe9.txt")};
  // A lone 0xe9 is not valid UTF-8, so the text holds U+FFFD, the bytes ef bf bd, in its place.
  EXPECT_EQ(captured(read_clipboard_snapshot(odd, std::nullopt, std::nullopt)).payload.text,
            "/tmp/caf\xef\xbf\xbd.txt");
  fs::remove_all(dir);
}

TEST(SnapshotTest, PictureFilesOfEachFormat) {
  const fs::path dir = temp_dir();
  const Picture p = testing::noise_picture(7, 5, 4);
  const shell::Bytes png = testing::png_of(p);
  struct Case {
    const char* file;
    shell::Bytes bytes;
    std::optional<std::string> dimensions;  // none: the file list instead of a picture
  };
  // "turned.jpg" stores 7x5 and its quarter turn gives 5x7. The GIF keeps its 9x6 canvas although
  // its second frame is 2x2. Among the refused files, "half.png" has a good header but lacks data,
  // and "scans.jpg" has only 16,000,000 pixels, so its size alone is not what rules it out.
  const Case cases[] = {
      {"a.png", png, "7x5"},
      {"turned.jpg", testing::jpeg_of(p, 6), "5x7"},
      {"a.gif", testing::gif(9, 6, {testing::gif_frame(0, 0, 9, 6), testing::gif_frame(1, 1, 2, 2)}), "9x6"},
      {"a.webp", testing::webp_of(p, testing::WebpKind::Lossy), "7x5"},
      {"moving.webp", testing::webp_of(p, testing::WebpKind::Animated), "7x5"},
      {"a.bmp", testing::bmp_of(p), "7x5"},
      {"huge.png", testing::png_declaring(50000, 50000), std::nullopt},
      {"hidden-frame.gif", testing::gif_with_huge_frame(23000, 23000), std::nullopt},
      {"half.png", testing::prefix(png, png.size() / 2), std::nullopt},
      {"drawing.png", testing::xpm(), std::nullopt},
      {"scans.jpg", testing::jpeg_with_scans(4000, 4000, 100), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = dir / c.file;
    write_bytes(path, c.bytes);
    FakeSource source;
    source.files = std::vector<std::string>{path.string()};
    const auto got = captured(read_clipboard_snapshot(source, std::nullopt, std::nullopt));
    if (c.dimensions) {
      EXPECT_EQ(got.payload.image_dimensions, *c.dimensions);
      // The file's own bytes are kept, not a new encoding of the decoded pixels.
      EXPECT_EQ(got.payload.image_bytes, c.bytes);
      EXPECT_TRUE(got.payload.thumbnail_128);
    } else {
      EXPECT_EQ(got.payload.mime, "application/x-vondo-file-list");
      EXPECT_FALSE(got.payload.image_bytes);
    }
  }
  fs::remove_all(dir);
}

TEST(SnapshotTest, RotatedPhotoFileGetsUprightDimensions) {
  // Only the dimensions are compared: a JPEG's pixels depend on the decoder.
  const fs::path dir = temp_dir();
  const fs::path file = dir / "rotated.jpeg";
  const std::string jpeg = testing::oriented_jpeg(6);
  ASSERT_FALSE(jpeg.empty());
  write_bytes(file, shell::Bytes(jpeg.begin(), jpeg.end()));
  FakeSource source;
  source.files = std::vector<std::string>{file.string()};
  const auto got = captured(read_clipboard_snapshot(source, std::nullopt, std::nullopt));
  EXPECT_EQ(got.payload.mime, "image/jpeg");
  // The two sizes differ on purpose: the dimensions are those of the upright picture, 2x8, while
  // the hash describes the stored 8x2 pixels.
  EXPECT_EQ(got.payload.image_dimensions, "2x8");
  EXPECT_EQ(got.payload.pixel_hash->substr(0, 4), "8x2:");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vondo::clipboard
