// Picture files for tests, written byte by byte where the structure matters: normal pictures of the
// five decoded formats, and crafted ones (a small file announcing a huge picture, a GIF hiding a huge
// frame behind a small screen, cut-off files, formats that must not be decoded).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "clipboard.hpp"

namespace vondo::testing {

/** A picture of random pixels (incompressible, so its PNG is about as large as its pixels). */
inline clipboard::Picture noise_picture(std::uint32_t width, std::uint32_t height, unsigned seed) {
  clipboard::Picture picture{width, height, {}};
  picture.rgba.resize(static_cast<size_t>(width) * height * 4);
  std::mt19937 random(seed);
  for (auto& byte : picture.rgba) byte = static_cast<std::uint8_t>(random());
  for (size_t i = 3; i < picture.rgba.size(); i += 4) picture.rgba[i] = 255;
  return picture;
}

using Bytes = std::vector<std::uint8_t>;

inline void put_le(Bytes& out, std::uint32_t value, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void put_be(Bytes& out, std::uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void put(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes prefix(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)); }

// ---- PNG ----

inline std::uint32_t png_crc(const Bytes& bytes, size_t from) {
  std::uint32_t crc = 0xffffffffu;
  for (size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void png_chunk(Bytes& out, std::string_view type, const Bytes& data) {
  put_be(out, static_cast<std::uint32_t>(data.size()), 4);
  const size_t start = out.size();
  put(out, type);
  out.insert(out.end(), data.begin(), data.end());
  Bytes typed(out.begin() + static_cast<long>(start), out.end());
  put_be(out, png_crc(typed, 0), 4);
}

/** A complete PNG of the given IHDR and compressed IDAT stream. */
inline Bytes png_with(std::uint32_t width, std::uint32_t height, const Bytes& idat) {
  Bytes out;
  put(out, std::string_view("\x89PNG\r\n\x1a\n", 8));
  Bytes ihdr;
  put_be(ihdr, width, 4);
  put_be(ihdr, height, 4);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, not interlaced
  png_chunk(out, "IHDR", ihdr);
  png_chunk(out, "IDAT", idat);
  png_chunk(out, "IEND", {});
  return out;
}

/** A few dozen bytes that claim a picture of width x height: its one IDAT holds a single empty row. */
inline Bytes png_declaring(std::uint32_t width, std::uint32_t height) {
  return png_with(width, height, {0x78, 0x9c, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
}

/** A complete PNG whose compressed rows stop at half the picture (a zlib stream of stored blocks). */
inline Bytes png_with_half_the_rows(std::uint32_t width, std::uint32_t height) {
  Bytes rows;
  for (std::uint32_t y = 0; y < height / 2; ++y) {
    rows.push_back(0);  // filter: none
    for (std::uint32_t x = 0; x < width * 3; ++x) rows.push_back(static_cast<std::uint8_t>(x + y));
  }
  Bytes zlib = {0x78, 0x01, 0x01};  // one final stored block
  put_le(zlib, static_cast<std::uint32_t>(rows.size()), 2);
  put_le(zlib, static_cast<std::uint32_t>(~rows.size()), 2);
  zlib.insert(zlib.end(), rows.begin(), rows.end());
  std::uint32_t a = 1, b = 0;  // Adler-32
  for (auto byte : rows) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put_be(zlib, (b << 16) | a, 4);
  return png_with(width, height, zlib);
}

inline Bytes png_of(const clipboard::Picture& picture) { return *clipboard::encode_png(picture); }

// ---- GIF ----

struct GifFrame {
  std::uint16_t left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> indices;  // palette indices, row by row (may be fewer than width x height)
};

/**
 * A GIF89a with a grey palette of 256 entries (index i is grey i). The LZW codes are written 9 bits
 * wide, with a clear code every 200 pixels so that the code size never grows.
 */
inline Bytes gif(std::uint16_t width, std::uint16_t height, const std::vector<GifFrame>& frames, bool trailer = true) {
  Bytes out;
  put(out, "GIF89a");
  put_le(out, width, 2);
  put_le(out, height, 2);
  out.insert(out.end(), {0xf7, 0, 0});  // a global table of 256 colours
  for (int i = 0; i < 256; ++i) out.insert(out.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
  for (const auto& frame : frames) {
    out.push_back(',');
    put_le(out, frame.left, 2);
    put_le(out, frame.top, 2);
    put_le(out, frame.width, 2);
    put_le(out, frame.height, 2);
    out.push_back(0);
    out.push_back(8);  // LZW minimum code size
    std::vector<std::uint16_t> codes;
    for (size_t i = 0; i < frame.indices.size(); ++i) {
      if (i % 200 == 0) codes.push_back(256);
      codes.push_back(frame.indices[i]);
    }
    codes.push_back(257);
    Bytes packed;
    std::uint32_t bits = 0;
    int count = 0;
    for (auto code : codes) {
      bits |= std::uint32_t{code} << count;
      count += 9;
      while (count >= 8) {
        packed.push_back(static_cast<std::uint8_t>(bits));
        bits >>= 8;
        count -= 8;
      }
    }
    if (count > 0) packed.push_back(static_cast<std::uint8_t>(bits));
    for (size_t at = 0; at < packed.size(); at += 255) {
      const size_t n = std::min<size_t>(255, packed.size() - at);
      out.push_back(static_cast<std::uint8_t>(n));
      out.insert(out.end(), packed.begin() + static_cast<long>(at), packed.begin() + static_cast<long>(at + n));
    }
    out.push_back(0);
  }
  if (trailer) out.push_back(';');
  return out;
}

/** A frame covering width x height whose pixel at (x, y) is grey (x * 7 + y * 13) % 256. */
inline GifFrame gif_frame(std::uint16_t left, std::uint16_t top, std::uint16_t width, std::uint16_t height) {
  GifFrame frame{left, top, width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x)
      frame.indices.push_back(static_cast<std::uint8_t>((x * 7 + y * 13) % 256));
  }
  return frame;
}

/** A 100x100 screen whose one frame is width x height, with data for a handful of pixels only. */
inline Bytes gif_with_huge_frame(std::uint16_t width, std::uint16_t height) {
  return gif(100, 100, {GifFrame{0, 0, width, height, {1, 2, 3}}});
}

// ---- JPEG ----

/** A JPEG of `picture` (alpha dropped), with an EXIF orientation tag when `orientation` is not 0. */
inline Bytes jpeg_of(const clipboard::Picture& picture, std::uint8_t orientation = 0) {
  GdkPixbuf* rgb =
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(picture.width), static_cast<int>(picture.height));
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    guint8* row = gdk_pixbuf_get_pixels(rgb) + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(rgb);
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = picture.rgba[(static_cast<size_t>(y) * picture.width + x) * 4 + c];
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(rgb, &buffer, &size, "jpeg", nullptr, "quality", "95", nullptr);
  g_object_unref(rgb);
  Bytes out(buffer, buffer + size);
  g_free(buffer);
  if (orientation != 0) {
    // APP1 "Exif": a little-endian TIFF header with one IFD entry, Orientation (0x0112) SHORT.
    Bytes app1 = {0xff, 0xe1, 0x00, 0x22};
    put(app1, std::string_view("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24));
    app1.insert(app1.end(), {orientation, 0, 0, 0, 0, 0, 0, 0});
    out.insert(out.begin() + 2, app1.begin(), app1.end());
  }
  return out;
}

/**
 * A progressive JPEG header of width x height (one component) followed by `scans` empty scans: a
 * small file whose decoder would turn out the whole picture once per scan.
 */
inline Bytes jpeg_with_scans(std::uint16_t width, std::uint16_t height, int scans) {
  Bytes out = {0xff, 0xd8};
  out.insert(out.end(), {0xff, 0xdb, 0x00, 0x43, 0x00});  // DQT: table 0, all ones
  out.insert(out.end(), 64, 1);
  out.insert(out.end(), {0xff, 0xc2, 0x00, 0x0b, 0x08});  // SOF2: 8 bits
  put_be(out, height, 2);
  put_be(out, width, 2);
  out.insert(out.end(), {0x01, 0x01, 0x11, 0x00});        // one component, 1x1 sampling, table 0
  out.insert(out.end(), {0xff, 0xc4, 0x00, 0x14, 0x00});  // DHT: DC table 0, one code of length 1
  out.insert(out.end(), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  for (int i = 0; i < scans; ++i) {
    out.insert(out.end(), {0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});  // DC scan
    out.push_back(0x00);
  }
  out.insert(out.end(), {0xff, 0xd9});
  return out;
}

// ---- WebP ----

enum class WebpKind { Lossy, Lossless, Animated };

/** A WebP of `picture`; an animation holds it as its first frame and a uniform second frame. */
inline Bytes webp_of(const clipboard::Picture& picture, WebpKind kind) {
  const int w = static_cast<int>(picture.width), h = static_cast<int>(picture.height);
  if (kind != WebpKind::Animated) {
    std::uint8_t* output = nullptr;
    const size_t size = kind == WebpKind::Lossless ? WebPEncodeLosslessRGBA(picture.rgba.data(), w, h, w * 4, &output)
                                                   : WebPEncodeRGBA(picture.rgba.data(), w, h, w * 4, 90, &output);
    Bytes out(output, output + size);
    WebPFree(output);
    return out;
  }
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(w, h, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  Bytes second(picture.rgba.size(), 0x80);
  int timestamp = 0;
  for (const Bytes* pixels : std::initializer_list<const Bytes*>{&picture.rgba, &second}) {
    WebPPicture frame;
    WebPPictureInit(&frame);
    frame.use_argb = 1;
    frame.width = w;
    frame.height = h;
    WebPPictureImportRGBA(&frame, pixels->data(), w * 4);
    WebPAnimEncoderAdd(encoder, &frame, timestamp, &config);
    WebPPictureFree(&frame);
    timestamp += 100;
  }
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

/** A RIFF/WEBP file whose VP8X canvas is width x height, with a tiny lossless bitstream. */
inline Bytes webp_with_canvas(std::uint32_t width, std::uint32_t height, const Bytes& small_webp) {
  // The bitstream chunk of a simple file starts at byte 12.
  Bytes bitstream(small_webp.begin() + 12, small_webp.end());
  Bytes body;
  put(body, "WEBP");
  put(body, "VP8X");
  put_le(body, 10, 4);
  body.insert(body.end(), {0, 0, 0, 0});
  put_le(body, width - 1, 3);
  put_le(body, height - 1, 3);
  body.insert(body.end(), bitstream.begin(), bitstream.end());
  Bytes out;
  put(out, "RIFF");
  put_le(out, static_cast<std::uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// ---- BMP ----

/** A 24-bit BMP of `picture` (alpha dropped), rows bottom to top, or top to bottom when `top_down`. */
inline Bytes bmp_of(const clipboard::Picture& picture, bool top_down = false) {
  const std::uint32_t row = (picture.width * 3 + 3) / 4 * 4;
  Bytes out;
  put(out, "BM");
  put_le(out, 54 + row * picture.height, 4);
  put_le(out, 0, 4);
  put_le(out, 54, 4);
  put_le(out, 40, 4);
  put_le(out, picture.width, 4);
  put_le(out, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(picture.height)) : picture.height, 4);
  put_le(out, 1, 2);
  put_le(out, 24, 2);
  for (int i = 0; i < 6; ++i) put_le(out, 0, 4);  // no compression, sizes and palettes left to the reader
  for (std::uint32_t i = 0; i < picture.height; ++i) {
    const std::uint32_t y = top_down ? i : picture.height - 1 - i;
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = &picture.rgba[(static_cast<size_t>(y) * picture.width + x) * 4];
      out.insert(out.end(), {p[2], p[1], p[0]});
    }
    out.insert(out.end(), row - picture.width * 3, 0);
  }
  return out;
}

/**
 * An 8-bit run-length BMP of width x height (two colours) whose first `rows` rows are encoded as runs,
 * then the end-of-bitmap code when `finished`.
 */
inline Bytes bmp_rle(std::int32_t width, std::int32_t height, std::uint32_t rows, bool finished) {
  Bytes out;
  put(out, "BM");
  put_le(out, 0, 4);
  put_le(out, 0, 4);
  put_le(out, 54 + 8, 4);
  put_le(out, 40, 4);
  put_le(out, static_cast<std::uint32_t>(width), 4);
  put_le(out, static_cast<std::uint32_t>(height), 4);
  put_le(out, 1, 2);
  put_le(out, 8, 2);
  put_le(out, 1, 4);  // RLE8
  put_le(out, 0, 4);
  put_le(out, 0, 4);
  put_le(out, 0, 4);
  put_le(out, 2, 4);  // two palette entries
  put_le(out, 0, 4);
  out.insert(out.end(), {0, 0, 0, 0, 255, 255, 255, 0});
  for (std::uint32_t y = 0; y < rows; ++y) {
    for (std::int32_t x = 0; x < width; x += 255) {
      out.push_back(static_cast<std::uint8_t>(std::min(255, width - x)));
      out.push_back(static_cast<std::uint8_t>(y & 1));
    }
    out.insert(out.end(), {0, 0});  // end of line
  }
  if (finished) out.insert(out.end(), {0, 1});
  return out;
}

// ---- Formats that are not decoded ----

inline Bytes xpm() {
  return bytes_of(
      "/* XPM */\nstatic char * dot[] = {\n\"2 2 2 1\",\n\"a c #FF0000\",\n\"b c #0000FF\",\n\"ab\",\n\"ba\"};\n");
}

}  // namespace vondo::testing
