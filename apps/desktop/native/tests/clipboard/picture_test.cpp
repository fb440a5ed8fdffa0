/*
 * Feeds pictures to the decoder, hashes, thumbnailer and PNG writer, and compares the results with
 * shared JSON vectors or with small pictures built in memory. The helpers at the top make hostile
 * PNG headers and readable digests by hand, without the encoder under test. The round-trip tests
 * instead send the writer's output through decode_picture, so a failure there can come from either
 * side. Decoded pixels are compared as stored; turning them upright is a separate step with its
 * own test.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "../support/picture_files.hpp"
#include "clipboard.hpp"
#include "clipboard/png_writer.hpp"
#include "desktop_support.hpp"

namespace vondo::clipboard {
namespace {

std::string sha256_hex(const shell::Bytes& bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, bytes.data(), static_cast<gssize>(bytes.size()));
  // The string belongs to the checksum, so it is copied into `out` before g_checksum_free releases
  // it.
  std::string out = g_checksum_get_string(sum);
  g_checksum_free(sum);
  return out;
}

std::string hex(const std::uint8_t* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // The high half of the byte comes first: 0xaf gives "af".
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// The CRC-32 that PNG chunks carry, bit by bit: it starts from all ones and is complemented at the
// end. `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so it picks the
// polynomial without a branch.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Most significant byte first, as PNG stores its numbers: 8000 is 0x1f40 and gives 00 00 1f 40.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

/** A PNG signature and header chunk announcing a size, and nothing after it. */
shell::Bytes png_header_only(std::uint32_t width, std::uint32_t height) {
  // The lengths are passed explicitly because the literals contain NUL bytes, at which a plain
  // `const char*` conversion would stop.
  std::string ihdr = "IHDR" + be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  // 13 counts the chunk's data only (4 + 4 + 5), while the CRC covers the type "IHDR" as well.
  // Both are right, so the header itself is well formed.
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc32(ihdr));
  return shell::Bytes(png.begin(), png.end());
}

TEST(PictureTest, SharedVectors) {
  const auto vectors = testing::read_json("picture-hashes.json");
  ASSERT_EQ(vectors["pictures"].size(), 4u);
  for (const auto& v : vectors["pictures"]) {
    SCOPED_TRACE(v["name"].get<std::string>());
    const auto bytes = testing::read_file(testing::testdata(v["file"].get<std::string>()));
    auto decoded = decode_picture(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    EXPECT_EQ(decoded->stored.width, v["width"].get<std::uint32_t>());
    EXPECT_EQ(decoded->stored.height, v["height"].get<std::uint32_t>());
    EXPECT_EQ(image_pixel_hash_of_bytes(bytes), v["pixelHash"].get<std::string>());
    EXPECT_EQ(image_perceptual_hash(decoded->stored), v["perceptualHash"].get<std::string>());
    auto print = image_fingerprint_of_bytes(bytes);
    ASSERT_TRUE(print);
    ASSERT_EQ(print->size(), 27648u);
    // The first 24 bytes are compared as text to make a mismatch readable; the digest below covers
    // the whole fingerprint.
    EXPECT_EQ(hex(print->data(), 24), v["fingerprintHead"].get<std::string>());
    EXPECT_EQ(sha256_hex(*print), v["fingerprintSha256"].get<std::string>());
  }
}

TEST(PictureTest, DecodingRefusesWhatItCannotOrMustNotDecode) {
  struct Case {
    const char* name;
    shell::Bytes bytes;
  };
  // 8000 x 7000 is 56,000,000 pixels. The last case announces an acceptable size but has no image
  // data, so it must fail later than the two before it.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"not a picture", {'h', 'e', 'l', 'l', 'o'}},
      {"over 50,000,000 pixels", png_header_only(8000, 7000)},
      {"zero width", png_header_only(0, 10)},
      {"truncated", png_header_only(10, 10)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decode_picture(c.bytes).ok()) << c.name;
    EXPECT_FALSE(image_pixel_hash_of_bytes(c.bytes)) << c.name;
    EXPECT_FALSE(image_fingerprint_of_bytes(c.bytes)) << c.name;
  }
}

TEST(PictureTest, OrientationsTurnThePictureUpright) {
  // A 3x2 picture whose pixels are numbered 0..5 in their red channel.
  Picture p{3, 2, {}};
  // The rows are 0 1 2 and 3 4 5, so each expected order below can be read as a picture.
  for (std::uint8_t i = 0; i < 6; ++i) p.rgba.insert(p.rgba.end(), {i, 0, 0, 255});
  struct Case {
    int orientation;
    std::uint32_t width;
    std::vector<std::uint8_t> order;  // red channels of the result, row by row
  };
  const std::vector<Case> cases = {
      {1, 3, {0, 1, 2, 3, 4, 5}}, {2, 3, {2, 1, 0, 5, 4, 3}}, {3, 3, {5, 4, 3, 2, 1, 0}}, {4, 3, {3, 4, 5, 0, 1, 2}},
      {5, 2, {0, 3, 1, 4, 2, 5}}, {6, 2, {3, 0, 4, 1, 5, 2}}, {7, 2, {5, 2, 4, 1, 3, 0}}, {8, 2, {2, 5, 1, 4, 0, 3}},
  };
  // Orientation 6 is a quarter turn clockwise: the left column, read upwards, becomes the top row,
  // 3 0. Orientations 5 to 8 swap the sides, so the width becomes 2, and six reds then imply three
  // rows.
  for (const auto& c : cases) {
    Picture out = apply_orientation(p, c.orientation);
    EXPECT_EQ(out.width, c.width) << c.orientation;
    std::vector<std::uint8_t> reds;
    for (size_t i = 0; i < out.rgba.size(); i += 4) reds.push_back(out.rgba[i]);
    EXPECT_EQ(reds, c.order) << c.orientation;
  }
}

TEST(PictureTest, RotatedPhotoHashesItsStoredPixels) {
  Picture p = testing::noise_picture(6, 4, 7);
  const auto jpeg = testing::jpeg_of(p, 6);
  auto decoded = decode_picture(jpeg);
  ASSERT_TRUE(decoded.ok()) << decoded.message();
  EXPECT_EQ(decoded->orientation, 6);
  EXPECT_EQ(decoded->stored.width, 6u);
  // The hash starts with the stored size, not the upright 4x6. JPEG is lossy, so the pixel part is
  // not compared.
  EXPECT_EQ(image_pixel_hash_of_bytes(jpeg)->substr(0, 4), "6x4:");
}

TEST(PictureTest, ThumbnailsFitTheirSquare) {
  const Picture p = testing::noise_picture(300, 120, 1);
  for (std::uint32_t size : {128u, 512u}) {
    auto png = png_thumbnail(p, size);
    ASSERT_TRUE(png);
    auto decoded = decode_picture(*png);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->stored.width, size);
    // The long side fills the square and the other is rounded to the nearest pixel: 120 x 128 /
    // 300 = 51.2 gives 51, and 120 x 512 / 300 = 204.8 gives 205.
    EXPECT_EQ(decoded->stored.height, size == 128u ? 51u : 205u);
  }
  EXPECT_FALSE(png_thumbnail(Picture{}, 128));
}

TEST(PictureTest, EncodedPicturesDecodeToTheSamePixels) {
  Picture translucent = testing::noise_picture(31, 7, 2);
  // The first pixel is fully transparent, yet its colours must survive too, since all bytes are
  // compared below. The last pixel becomes half transparent.
  translucent.rgba[3] = 0;
  translucent.rgba[translucent.rgba.size() - 1] = 128;
  for (const auto& [name, picture] :
       {std::pair{"opaque", testing::noise_picture(31, 7, 2)}, {"translucent", translucent}}) {
    SCOPED_TRACE(name);
    auto png = encode_png(picture);
    ASSERT_TRUE(png.ok()) << png.message();
    auto decoded = decode_picture(*png);
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    EXPECT_EQ(decoded->stored.width, picture.width);
    EXPECT_EQ(decoded->stored.height, picture.height);
    EXPECT_EQ(decoded->stored.rgba, picture.rgba);
    EXPECT_EQ(image_pixel_hash_of_bytes(*png), image_pixel_hash(picture.rgba, picture.width, picture.height));
  }
}

TEST(PictureTest, PngRowsKeepTheirPixelsWhateverTheLayout) {
  const Picture picture = testing::noise_picture(13, 5, 4);
  // The same pixels as padded RGB rows (a pixbuf's layout), as RGBA, and as RGBA written without alpha.
  const std::size_t padded = 13 * 3 + 5;
  // Each row has 39 bytes of pixels and 5 of padding. The 0xee filling would show up in the
  // decoded picture if the writer ignored the stride.
  shell::Bytes rgb(padded * 5, 0xee);
  for (std::size_t y = 0; y < 5; ++y) {
    for (std::size_t x = 0; x < 13; ++x) std::copy_n(&picture.rgba[(y * 13 + x) * 4], 3, &rgb[y * padded + x * 3]);
  }
  // A PNG without alpha decodes with alpha 255, so this is what both RGB cases must give.
  Picture opaque = picture;
  for (std::size_t i = 3; i < opaque.rgba.size(); i += 4) opaque.rgba[i] = 255;
  struct Case {
    const char* name;
    PngRows rows;
    std::uint8_t color_type;  // of the IHDR chunk: 2 RGB, 6 RGBA
    const Picture& expected;
  };
  const Case cases[] = {
      {"padded rgb", {rgb.data(), 13, 5, padded, 3}, 2, opaque},
      {"rgba", {picture.rgba.data(), 13, 5, 13 * 4, 4}, 6, picture},
      {"rgba without alpha", {picture.rgba.data(), 13, 5, 13 * 4, 4, false}, 2, opaque},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto png = write_png(c.rows);
    ASSERT_TRUE(png.ok()) << png.message();
    ASSERT_GT(png->size(), 26u);
    // Byte 25 follows the signature (8), chunk length (4), type (4), width (4), height (4) and bit
    // depth (1).
    EXPECT_EQ((*png)[25], c.color_type);
    auto decoded = decode_picture(*png);
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    EXPECT_EQ(decoded->stored.rgba, c.expected.rgba);
  }
  // In turn: no data, a stride of 51 where 13 RGBA pixels need 52, an unsupported channel count
  // and a zero width.
  for (const PngRows& bad : {PngRows{nullptr, 13, 5, 52, 4}, PngRows{picture.rgba.data(), 13, 5, 51, 4},
                             PngRows{picture.rgba.data(), 13, 5, 52, 2}, PngRows{picture.rgba.data(), 0, 5, 52, 4}}) {
    EXPECT_EQ(write_png(bad).message(), "the picture has no pixels");
  }
}

TEST(PictureTest, UniformPictureHasZeroDifferenceHash) {
  Picture p{17, 9, {}};
  for (int i = 0; i < 17 * 9; ++i) p.rgba.insert(p.rgba.end(), {12, 200, 99, 255});
  EXPECT_EQ(image_perceptual_hash(p), "0000000000000000");
}

}  // namespace
}  // namespace vondo::clipboard
