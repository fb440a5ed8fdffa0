// The picture guard: header sizes refused before any decode, only complete pictures of five formats,
// and headers that agree with what the decoders see, also for mutated files.
#include "picture_guard.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "clipboard/desktop_support.hpp"
#include "support/decoder_size.hpp"
#include "support/picture_files.hpp"

namespace vondo::picture_guard {
namespace {

using testing::Bytes;

/** The normal pictures of every decoded kind, small enough to cut and mutate many times over. */
struct Sample {
  // Part of the checks: the decode test looks its expected pixels up by this text and recognises
  // the rotated JPEG by its ending. A renamed sample would drop out of the pixel comparison
  // without a failure.
  std::string name;
  Bytes bytes;
  Format format;
  // The size as stored, before any orientation is applied: the JPEG with orientation 6 is still
  // listed as 7x5, not 5x7.
  Size canvas;
};

// The arguments are fixed, so a test can build the same noise picture again and compare pixels
// with it. Small files matter here because one test reads each sample once per possible length and
// another mutates it 600 times.
std::vector<Sample> samples() {
  const clipboard::Picture p = testing::noise_picture(7, 5, 3);
  return {
      {"png", testing::png_of(p), Format::Png, {7, 5}},
      {"jpeg with orientation", testing::jpeg_of(p, 6), Format::Jpeg, {7, 5}},
      {"progressive jpeg", testing::jpeg_with_scans(16, 8, 3), Format::Jpeg, {16, 8}},
      {"gif of two frames",
       testing::gif(9, 6, {testing::gif_frame(0, 0, 9, 6), testing::gif_frame(2, 1, 3, 3)}),
       Format::Gif,
       {9, 6}},
      {"lossy webp", testing::webp_of(p, testing::WebpKind::Lossy), Format::Webp, {7, 5}},
      {"lossless webp", testing::webp_of(p, testing::WebpKind::Lossless), Format::Webp, {7, 5}},
      {"animated webp", testing::webp_of(p, testing::WebpKind::Animated), Format::Webp, {7, 5}},
      {"bmp", testing::bmp_of(p), Format::Bmp, {7, 5}},
      {"top-down bmp", testing::bmp_of(p, true), Format::Bmp, {7, 5}},
      {"run-length bmp", testing::bmp_rle(6, 3, 3, true), Format::Bmp, {6, 3}},
  };
}

// Header and decoder are checked against the same sample: first the format and canvas the reader
// reports, then the size, orientation and, for lossless kinds, the pixels that come out of the
// decoder.
TEST(PictureGuardTest, NormalPicturesOfTheFiveFormatsDecode) {
  const clipboard::Picture p = testing::noise_picture(7, 5, 3);
  clipboard::Picture grey{9, 6, {}};
  for (std::uint32_t y = 0; y < 6; ++y) {
    for (std::uint32_t x = 0; x < 9; ++x) {
      // The grey ramp expected from gif_frame, rebuilt by formula. At x = 8, y = 5 it gives 56 +
      // 65 = 121, the largest value here, so the modulo never wraps at this size. The first frame
      // covers the whole 9x6 canvas, so no pixel is left to a background.
      const auto v = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
      grey.rgba.insert(grey.rgba.end(), {v, v, v, 255});
    }
  }
  // Both JPEGs, the lossy WebP and the run-length BMP have no entry: they are held to size and
  // orientation, not to exact pixels.
  const std::map<std::string, const clipboard::Picture*> exact = {{"png", &p},           {"gif of two frames", &grey},
                                                                  {"lossless webp", &p}, {"animated webp", &p},
                                                                  {"bmp", &p},           {"top-down bmp", &p}};
  for (const auto& sample : samples()) {
    SCOPED_TRACE(sample.name);
    auto header = read_header(sample.bytes);
    ASSERT_TRUE(header.ok()) << header.message();
    EXPECT_EQ(header->format, sample.format);
    EXPECT_EQ(header->canvas, sample.canvas);
    auto decoded = clipboard::decode_picture(sample.bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    EXPECT_EQ(decoded->stored.width, sample.canvas.width);
    EXPECT_EQ(decoded->stored.height, sample.canvas.height);
    EXPECT_EQ(decoded->orientation, sample.format == Format::Jpeg && sample.name.ends_with("orientation") ? 6 : 1);
    if (auto it = exact.find(sample.name); it != exact.end()) {
      EXPECT_TRUE(decoded->stored.rgba == it->second->rgba);
    }
  }
  // Frames after the first are read for their sizes but never decoded.
  auto gif = read_header(testing::gif(9, 6, {testing::gif_frame(0, 0, 9, 6), testing::gif_frame(2, 1, 3, 3)}));
  ASSERT_TRUE(gif.ok());
  // A frame is listed with its own size, without its offset: the second one sits at 2,1 and still
  // counts as 3x3.
  EXPECT_EQ(gif->frames, (std::vector<Size>{{9, 6}, {3, 3}}));
}

/** The animation with the size its first frame declares changed. */
Bytes with_first_frame_size(Bytes webp, std::uint32_t width, std::uint32_t height) {
  const std::string text(webp.begin(), webp.end());
  const size_t at = text.find("ANMF");
  EXPECT_NE(at, std::string::npos);
  // After the tag and the chunk length (8 bytes) come two three-byte offsets, then width and
  // height, each stored minus one in three little-endian bytes. 10000 is written as 9999 = 0x270F,
  // so the bytes are 0F 27 00.
  for (int i = 0; i < 3; ++i) {
    webp[at + 8 + 6 + i] = static_cast<std::uint8_t>((width - 1) >> (8 * i));
    webp[at + 8 + 9 + i] = static_cast<std::uint8_t>((height - 1) >> (8 * i));
  }
  return webp;
}

TEST(PictureGuardTest, SizesAreRefusedBeforeAnyDecode) {
  const clipboard::Picture p = testing::noise_picture(3, 2, 1);
  struct Case {
    const char* name;
    Bytes bytes;
    // The whole message is compared, so a case also pins which size was blamed: for the 100x100
    // GIF screen it is the 23000x23000 frame, not the screen.
    std::string reason;
  };
  const Case cases[] = {
      {"PNG announcing 50000x50000", testing::png_declaring(50000, 50000), "the picture is too large (50000x50000)"},
      {"PNG just over the pixels", testing::png_declaring(50'000'001, 1), "the picture is too large (50000001x1)"},
      {"PNG of zero width", testing::png_declaring(0, 10), "the picture has no pixels"},
      {"GIF frame 23000x23000 on a 100x100 screen", testing::gif_with_huge_frame(23000, 23000),
       "the picture is too large (23000x23000)"},
      {"GIF huge second frame", testing::gif(10, 10, {testing::gif_frame(0, 0, 10, 10), {0, 0, 9000, 9000, {1}}}),
       "the picture is too large (9000x9000)"},
      {"GIF screen 65535x65535", testing::gif(65535, 65535, {testing::gif_frame(0, 0, 2, 2)}),
       "the picture is too large (65535x65535)"},
      {"JPEG 60000x60000", testing::jpeg_with_scans(60000, 60000, 1), "the picture is too large (60000x60000)"},
      {"JPEG of 16M pixels in 100 scans", testing::jpeg_with_scans(4000, 4000, 100),
       "the picture has too many scans (100)"},
      {"WebP canvas 16384x16384",
       testing::webp_with_canvas(16384, 16384, testing::webp_of(p, testing::WebpKind::Lossless)),
       "the picture is too large (16384x16384)"},
      {"WebP animation frame 10000x10000",
       with_first_frame_size(testing::webp_of(p, testing::WebpKind::Animated), 10000, 10000),
       "the picture is too large (10000x10000)"},
      {"run-length BMP 30000x30000", testing::bmp_rle(30000, 30000, 0, true), "the picture is too large (30000x30000)"},
      {"BMP of zero rows", testing::bmp_rle(5, 0, 0, true), "the picture has no pixels"},
      {"GIF frame of zero width", testing::gif(10, 10, {testing::gif_frame(0, 0, 10, 10), {0, 0, 0, 4, {}}}),
       "the picture has no pixels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter runs on through the whole process, so it is read anew for each case. An
    // unchanged value after the call proves that the refusal came from the header alone.
    const std::uint64_t before = decodes_started();
    auto decoded = decode(c.bytes, Limits{});
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.message(), c.reason);
    EXPECT_EQ(decodes_started(), before) << "the decoder was reached";
  }
  // The decoder's memory counts too: the coefficients of a picture of several scans are kept whole.
  auto scans = read_header(testing::jpeg_with_scans(7000, 7000, 2));
  ASSERT_TRUE(scans.ok());
  EXPECT_TRUE(check_limits(*scans, Limits{}).ok());
  EXPECT_EQ(check_limits(*scans, Limits{.max_decoder_bytes = 7000ull * 7000 * 5}).message(),
            "the picture is too large (7000x7000)");
}

/** The BMP with the number of palette entries its header counts changed. */
Bytes with_palette_count(Bytes bmp, std::uint32_t count) {
  // Offset 46 is 14 bytes of file header plus 32 into the info header, where the count of used
  // colours is kept in little-endian order. A count of 257 becomes 01 01 00 00.
  for (int i = 0; i < 4; ++i) bmp[46 + i] = static_cast<std::uint8_t>(count >> (8 * i));
  return bmp;
}

// Incomplete files and foreign formats must end in the same message, whether the reader is asked
// directly or through decode. The last part covers files that are whole but that a decoder would
// read differently or pay too much memory for.
TEST(PictureGuardTest, OnlyCompletePicturesAreDecoded) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"text", testing::bytes_of("hello")},
      {"XPM", testing::xpm()},
      {"SVG", testing::bytes_of(R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"/>)")},
      {"TIFF", testing::bytes_of(std::string_view("II*\0\x08\0\0\0", 8))},
      {"ICO", testing::bytes_of(std::string_view("\0\0\1\0\1\0\x10\x10", 8))},
      {"PNG whose rows stop half way", testing::png_with_half_the_rows(8, 8)},
      {"run-length BMP whose runs stop half way", testing::bmp_rle(4, 4, 2, false)},
      {"GIF without its trailer", testing::gif(4, 4, {testing::gif_frame(0, 0, 4, 4)}, false)},
      {"JPEG scan before its frame header", testing::bytes_of(std::string_view("\xff\xd8\xff\xda\0\x02\xff\xd9", 8))},
  };
  // Every file cut anywhere short of its end.
  for (const auto& sample : samples()) {
    // The loop stops one byte short of the full size, because the uncut file is valid. Even the
    // loss of the last byte must be noticed, and by the header reader, before a decoder is
    // involved.
    for (size_t n = 0; n < sample.bytes.size(); ++n) {
      auto header = read_header(testing::prefix(sample.bytes, n));
      ASSERT_FALSE(header.ok()) << sample.name << " cut to " << n << " of " << sample.bytes.size() << " bytes";
      EXPECT_EQ(header.message(), kNotAPicture);
    }
  }
  for (const auto& c : cases) {
    auto decoded = decode(c.bytes, Limits{});
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded.message(), kNotAPicture) << c.name;
  }
  // A WebP decoder reads a first chunk it does not know as a bare bitstream: "/P8X" is a lossless
  // signature to it, followed by whatever size the tag's bytes make.
  Bytes webp = testing::webp_of(testing::noise_picture(7, 5, 3), testing::WebpKind::Lossless);
  // A well-formed chunk: four bytes of tag, the length 4 in little-endian order, then four bytes
  // of payload. The length is even, so no padding byte is needed.
  const Bytes unknown = {'/', 'P', '8', 'X', 4, 0, 0, 0, 0, 0, 0, 0};
  // Offset 12 is just behind "RIFF", the file length and "WEBP", which makes the unknown chunk the
  // first one.
  webp.insert(webp.begin() + 12, unknown.begin(), unknown.end());
  // The RIFF length leaves out its own first 8 bytes and must grow with the 12 inserted ones.
  // Otherwise the file could be refused for a wrong length and the chunk would go untested.
  for (int i = 0; i < 4; ++i) webp[4 + i] = static_cast<std::uint8_t>((webp.size() - 8) >> (8 * i));
  EXPECT_NE(testing::decoder_size(webp, Format::Webp), (Size{7, 5}));
  EXPECT_FALSE(read_header(webp).ok());
  // The BMP decoder reserves room for every palette entry the header counts, before reading one.
  EXPECT_TRUE(read_header(with_palette_count(testing::bmp_rle(4, 4, 4, true), 2)).ok());
  // 257 is one entry more than a one-byte index can reach; the next line takes the largest count
  // the four-byte field can hold.
  EXPECT_FALSE(read_header(with_palette_count(testing::bmp_rle(4, 4, 4, true), 257)).ok());
  EXPECT_FALSE(read_header(with_palette_count(testing::bmp_rle(4, 4, 4, true), 0xffffffff)).ok());
}

// ---- Mutations: no read out of bounds, and the decoder sees the size the header reader saw. ----

Bytes mutate(Bytes bytes, std::mt19937& random) {
  // Draws from 0 to n - 1. Zero is handled apart because n - 1 would wrap round to the largest
  // size_t.
  auto pick = [&](size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  // Values at the edges of signed and unsigned bytes, and the three characters that introduce an
  // image, the trailer and an extension in a GIF.
  constexpr std::uint8_t kInteresting[] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff, ',', ';', '!'};
  const int edits = 1 + static_cast<int>(pick(4));
  for (int e = 0; e < edits && !bytes.empty(); ++e) {
    switch (pick(5)) {
      case 0:
        bytes[pick(bytes.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:
        bytes[pick(bytes.size())] = kInteresting[pick(std::size(kInteresting))];
        break;
      case 2:
        // The new length lies between 0 and the present one, so this step can cut the file or
        // leave it alone but never pad it.
        bytes.resize(pick(bytes.size() + 1));
        break;
      case 3: {  // a slice repeated in place
        // The length is clamped to what remains: from offset 95 of 100 bytes, at most 5 are taken.
        // The slice is copied out first because a vector may not insert a range of its own
        // elements.
        const size_t from = pick(bytes.size()), n = std::min<size_t>(pick(64) + 1, bytes.size() - from);
        Bytes slice(bytes.begin() + long(from), bytes.begin() + long(from + n));
        bytes.insert(bytes.begin() + long(pick(bytes.size() + 1)), slice.begin(), slice.end());
        break;
      }
      default:
        bytes.erase(bytes.begin() + long(pick(bytes.size())));
        break;
    }
  }
  return bytes;
}

// Ten samples and three extra seeds, 600 mutations each, give 7800 files. A refused file is a fine
// outcome; an accepted one must have consistent header data and the canvas the decoder finds.
TEST(PictureGuardTest, MutatedPicturesNeverSurpriseTheDecoder) {
  std::vector<Bytes> seeds;
  for (const auto& sample : samples()) seeds.push_back(sample.bytes);
  seeds.push_back(testing::gif_with_huge_frame(300, 200));
  seeds.push_back(testing::png_with_half_the_rows(6, 6));
  seeds.push_back(testing::jpeg_with_scans(64, 64, 12));
  if (const char* dir = std::getenv("VONDO_PICTURE_CORPUS")) {  // seeds for a longer run of the fuzzer
    std::filesystem::create_directories(dir);
    for (size_t i = 0; i < seeds.size(); ++i) {
      std::ofstream(std::string(dir) + "/seed-" + std::to_string(i), std::ios::binary)
          .write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
    }
  }
  // Small limits keep every decode quick; the reader must agree with the decoder at any size.
  const Limits small{.max_pixels = 1 << 20, .max_decoder_bytes = 64 << 20, .max_pixel_passes = 16 << 20};
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 random(20240611);
  int checked = 0, agreed = 0;
  for (const auto& seed : seeds) {
    for (int i = 0; i < 600; ++i) {
      const Bytes bytes = mutate(seed, random);
      auto header = read_header(bytes);
      if (!header.ok()) continue;
      ++checked;
      ASSERT_FALSE(header->frames.empty());
      ASSERT_LE(header->first_frame_end, bytes.size());
      // A header over the small limits is dropped before any decoder sees the file, which keeps
      // the run short; its frames and first_frame_end have been checked by then.
      if (!check_limits(*header, small).ok()) continue;
      const auto seen = testing::decoder_size(bytes, header->format);
      if (seen) {
        ASSERT_EQ(*seen, header->canvas) << "a " << format_name(header->format) << " file the decoders read otherwise";
        ++agreed;
      }
      auto decoded = decode(bytes, small);
      // Damaged pixel data may still make the decode fail behind a good header, so failure is
      // accepted here. A picture that does come out must have the announced size.
      if (decoded.ok()) {
        EXPECT_EQ(gdk_pixbuf_get_width(decoded->pixbuf.get()), int(header->canvas.width));
        EXPECT_EQ(gdk_pixbuf_get_height(decoded->pixbuf.get()), int(header->canvas.height));
      }
    }
  }
  EXPECT_GT(checked, 500);  // the mutations leave enough files whole to test the agreement
  EXPECT_GT(agreed, 300);
}

}  // namespace
}  // namespace vondo::picture_guard
