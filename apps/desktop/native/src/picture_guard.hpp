// The one gate that picture bytes from outside pass before any decoder sees them: the clipboard's
// bitmaps and copied picture files, fingerprint requests and the pictures of link previews.
//
// A few hundred bytes can announce a picture of billions of pixels, and a GIF or WebP can hide a huge
// frame behind a small canvas. So the header of every frame is read first, with every offset checked
// against the bytes at hand, and the picture is refused before a decoder allocates anything for it.
// Only five formats are decoded (PNG, JPEG, GIF, WebP, BMP), each by its own decoder; whatever else a
// system has installed is never offered outside bytes. A picture whose bytes end early, or that its
// decoder leaves unfinished, is not a picture at all: a half-decoded one would be stored as a clip.
//
// Map of the files under src/picture_guard/:
//   header.cpp   the five header readers and the limits (pure code over bytes, no library calls)
//   decode.cpp   decoding through gdk-pixbuf's own loader for each format, and libwebp for WebP
//
// Every function may be called from any thread; nothing here touches GTK or keeps state besides a
// counter of decodes started.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "shell/glib_ptr.hpp"
#include "shell/result.hpp"

namespace vondo::picture_guard {

/** The reason given for bytes that are not a complete picture of a decoded format. */
inline constexpr const char* kNotAPicture = "not a picture";

enum class Format { Png, Jpeg, Gif, Webp, Bmp };

/** The format's name as gdk-pixbuf knows its loader: "png", "jpeg", "gif", "webp", "bmp". */
const char* format_name(Format format);

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t pixels() const { return std::uint64_t{width} * height; }
  bool operator==(const Size&) const = default;
};

/** What the bytes say about the picture, read without decoding a pixel. */
struct Header {
  Format format = Format::Png;
  /** The picture as shown: the image of PNG, JPEG and BMP, GIF's logical screen, WebP's canvas. */
  Size canvas;
  /** Every frame the file holds (a still picture has one, the size of its canvas). */
  std::vector<Size> frames;
  /** The most memory the decoder holds at once for this picture, as far as the header tells. */
  std::uint64_t decoder_bytes = 0;
  /** JPEG: the scans; the decoder turns out the whole picture once after each. Others: 1. */
  std::uint32_t passes = 1;
  /** GIF: where the first frame's data ends; only that frame is decoded. Others: the whole length. */
  std::size_t first_frame_end = 0;
};

/**
 * Reads the header of every frame. Fails with "not a picture" for anything but PNG, JPEG, GIF, WebP or
 * BMP, and for bytes that break off before the format's end (PNG's IEND, JPEG's EOI after its scans,
 * GIF's trailer, WebP's RIFF length, BMP's pixel rows). Never reads outside `bytes`.
 */
Result<Header> read_header(std::span<const std::uint8_t> bytes);

struct Limits {
  std::uint64_t max_pixels = 50'000'000;           // of the canvas and of every frame
  std::uint64_t max_decoder_bytes = 536'870'912;   // what the decoder may hold at once
  std::uint64_t max_pixel_passes = 1'000'000'000;  // pixels times passes: the decoder's work
};

/**
 * Fails with "the picture has no pixels" for a zero side of the canvas or of a frame, "the picture is
 * too large (WxH)" for a canvas or frame over `max_pixels` or a decoder that would need more than
 * `max_decoder_bytes` (WxH being the offending size), and "the picture has too many scans (N)" when
 * the passes cost too much work.
 */
Status check_limits(const Header& header, const Limits& limits);

using PixbufPtr = shell::GObjectPtr<GdkPixbuf>;

struct Decoded {
  Header header;
  /** 8 bits a sample, RGB or RGBA, the canvas's size; the first frame of an animation. */
  PixbufPtr pixbuf;
  /** The EXIF orientation tag, 1 to 8 (1 = upright, also when there is none). */
  int orientation = 1;
};

/**
 * Reads the header, checks the limits, then decodes with the format's own decoder. Errors: the texts of
 * `read_header` and `check_limits`; "not a picture" when the decoder fails, stops short of the last row,
 * or sees another size than the header said; "unsupported pixel format" for what is not 8-bit RGB.
 */
Result<Decoded> decode(std::span<const std::uint8_t> bytes, const Limits& limits);

/** How many decodes have started in this process (a decode starts only after every check passed). */
std::uint64_t decodes_started();

}  // namespace vondo::picture_guard
