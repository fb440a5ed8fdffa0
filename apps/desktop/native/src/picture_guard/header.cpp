// The header readers of the five decoded formats and the limits. Each reader walks the file's structure
// to its end, so that a frame further on cannot escape the check and a cut-off file is recognised.
// Every read goes through `Bytes`, which answers nothing rather than read past the end.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "picture_guard.hpp"

namespace vondo::picture_guard {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
constexpr std::uint32_t kPngMaxChunk = 0x7fffffff;  // larger lengths are invalid in PNG
constexpr std::uint64_t kBytesPerPixel = 4;         // the decoders' output: 8-bit RGBA at most

/** Bounds-checked little and big endian reads; every accessor answers nothing past the end. */
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }
  bool has(std::size_t at, std::size_t n) const { return at <= bytes_.size() && n <= bytes_.size() - at; }
  bool starts(std::size_t at, std::string_view text) const {
    return has(at, text.size()) && std::memcmp(bytes_.data() + at, text.data(), text.size()) == 0;
  }
  std::optional<std::uint8_t> u8(std::size_t at) const {
    if (!has(at, 1)) return std::nullopt;
    return bytes_[at];
  }
  std::optional<std::uint32_t> le(std::size_t at, int n) const {
    if (!has(at, static_cast<std::size_t>(n))) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes_[at + static_cast<std::size_t>(i)];
    return v;
  }
  std::optional<std::uint32_t> be(std::size_t at, int n) const {
    if (!has(at, static_cast<std::size_t>(n))) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | bytes_[at + static_cast<std::size_t>(i)];
    return v;
  }
  /** The offset of the next byte `value` at or after `at`, or the size when there is none. */
  std::size_t find(std::size_t at, std::uint8_t value) const {
    if (at >= bytes_.size()) return bytes_.size();
    const void* found = std::memchr(bytes_.data() + at, value, bytes_.size() - at);
    return found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes_.data()) : bytes_.size();
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

Error not_a_picture() { return fail(kNotAPicture); }

/** a * b, or the largest value when that overflows (sizes read from outside can be anything). */
std::uint64_t times(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

Header still(Format format, Size size, std::uint64_t decoder_bytes, std::size_t length) {
  Header header;
  header.format = format;
  header.canvas = size;
  header.frames = {size};
  header.decoder_bytes = decoder_bytes;
  header.first_frame_end = length;
  return header;
}

// ---- PNG: the IHDR chunk first, then chunks up to IEND. ----

Result<Header> read_png(const Bytes& b) {
  std::size_t at = sizeof kPngSignature;
  std::optional<Size> size;
  for (;;) {
    const auto length = b.be(at, 4);
    if (!length || *length > kPngMaxChunk || !b.has(at + 8, std::size_t{*length} + 4)) return not_a_picture();
    const bool ihdr = b.starts(at + 4, "IHDR");
    if (!size) {  // the decoder insists on IHDR as the first chunk
      if (!ihdr || *length != 13) return not_a_picture();
      size = Size{*b.be(at + 8, 4), *b.be(at + 12, 4)};
    } else if (ihdr) {
      return not_a_picture();
    }
    if (b.starts(at + 4, "IEND")) break;
    at += std::size_t{*length} + 12;
  }
  return still(Format::Png, *size, times(size->pixels(), kBytesPerPixel), b.size());
}

// ---- JPEG: markers from SOI; the first SOF gives the size; scans run to the next marker; EOI ends. ----

bool is_sof(std::uint8_t marker) {
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

Result<Header> read_jpeg(const Bytes& b) {
  std::size_t at = 2;
  std::optional<Size> size;
  std::uint32_t components = 0;
  std::uint32_t scans = 0;
  for (;;) {
    // As the decoder does: bytes other than 0xFF before a marker are skipped, and so is fill.
    at = b.find(at, 0xff);
    while (b.u8(at) == 0xff) ++at;
    const auto marker = b.u8(at++);
    if (!marker) return not_a_picture();                                                       // ended before EOI
    if (*marker == 0x00 || *marker == 0x01 || (*marker >= 0xd0 && *marker <= 0xd7)) continue;  // no length
    if (*marker == 0xd8) return not_a_picture();
    if (*marker == 0xd9) {
      if (!size || scans == 0) return not_a_picture();
      break;
    }
    const auto length = b.be(at, 2);
    if (!length || *length < 2 || !b.has(at, *length)) return not_a_picture();
    if (is_sof(*marker)) {
      if (size || *length < 8) return not_a_picture();
      size = Size{*b.be(at + 5, 2), *b.be(at + 3, 2)};
      components = *b.u8(at + 7);
    } else if (*marker == 0xda) {
      if (!size) return not_a_picture();
      ++scans;
      // Entropy-coded data: 0xFF is followed by 0x00 (a stuffed byte), a restart marker or more fill
      // within the scan; any other byte after 0xFF is the next marker.
      std::size_t data = at + *length;
      for (;;) {
        data = b.find(data, 0xff);
        const auto next = b.u8(data + 1);
        if (!next) return not_a_picture();
        if (*next == 0x00 || (*next >= 0xd0 && *next <= 0xd7)) {
          data += 2;
        } else if (*next == 0xff) {
          data += 1;
        } else {
          break;
        }
      }
      at = data;
      continue;
    }
    at += *length;
  }
  Header header = still(Format::Jpeg, *size, 0, b.size());
  // The output picture, and for a picture of several scans the coefficients of every component (two
  // bytes each), which the decoder keeps whole until the last scan.
  header.decoder_bytes = times(size->pixels(), kBytesPerPixel + (scans > 1 ? 2 * components : 0));
  header.passes = scans;
  return header;
}

// ---- GIF: the logical screen, then blocks up to the trailer; every image descriptor is a frame. ----

/** The end of a run of data sub-blocks starting at `at` (after its zero-length terminator), if complete. */
std::optional<std::size_t> skip_sub_blocks(const Bytes& b, std::size_t at) {
  for (;;) {
    const auto n = b.u8(at);
    if (!n) return std::nullopt;
    at += 1 + std::size_t{*n};
    if (*n == 0) return at;
  }
}

std::size_t color_table_bytes(std::uint8_t flags) {
  return (flags & 0x80) ? 3 * (std::size_t{2} << (flags & 0x07)) : 0;
}

Result<Header> read_gif(const Bytes& b) {
  Header header;
  header.format = Format::Gif;
  header.canvas = Size{*b.le(6, 2), *b.le(8, 2)};
  const auto screen_flags = b.u8(10);
  if (!screen_flags) return not_a_picture();
  std::size_t at = 13 + color_table_bytes(*screen_flags);
  for (;;) {
    const auto block = b.u8(at++);
    if (!block) return not_a_picture();  // ended before the trailer
    if (*block == ';') break;
    if (*block == '!') {
      const auto end = skip_sub_blocks(b, at + 1);  // after the extension's label
      if (!end) return not_a_picture();
      at = *end;
    } else if (*block == ',') {
      const auto flags = b.u8(at + 8);
      if (!flags) return not_a_picture();
      header.frames.push_back(Size{*b.le(at + 4, 2), *b.le(at + 6, 2)});
      at += 9 + color_table_bytes(*flags) + 1;  // the descriptor, its colour table, the LZW code size
      const auto end = skip_sub_blocks(b, at);
      if (!end) return not_a_picture();
      at = *end;
      if (header.frames.size() == 1) header.first_frame_end = at;
    }
    // The decoder passes over any other byte between blocks, and so does this reader.
  }
  if (header.frames.empty()) return not_a_picture();
  std::uint64_t largest = 0;
  for (const auto& frame : header.frames) largest = std::max(largest, frame.pixels());
  header.decoder_bytes = times(header.canvas.pixels() + largest, kBytesPerPixel);
  return header;
}

// ---- WebP: RIFF chunks; the canvas of VP8X and every bitstream's own size, in ANMF frames too. ----

/** The size a VP8 (lossy) or VP8L (lossless) bitstream declares, from its chunk's payload. */
std::optional<Size> bitstream_size(const Bytes& b, std::size_t at, std::size_t length, bool lossless) {
  if (lossless) {
    if (length < 5 || b.u8(at) != 0x2f) return std::nullopt;
    const std::uint32_t bits = *b.le(at + 1, 4);
    return Size{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
  }
  // A key frame: three bytes of frame tag, the start code 9d 01 2a, then 14-bit width and height.
  if (length < 10 || (*b.u8(at) & 0x01) != 0 || b.u8(at + 3) != 0x9d || b.u8(at + 4) != 0x01 || b.u8(at + 5) != 0x2a) {
    return std::nullopt;
  }
  return Size{*b.le(at + 6, 2) & 0x3fff, *b.le(at + 8, 2) & 0x3fff};
}

struct WebpWalk {
  std::optional<Size> canvas;  // from VP8X
  bool animated = false;
  std::vector<Size> frames;
};

/** Walks the chunks in [at, end), descending into ANMF frames; false for anything malformed. */
bool walk_webp_chunks(const Bytes& b, std::size_t at, std::size_t end, bool in_frame, WebpWalk& walk) {
  while (at < end) {
    const auto length = b.le(at + 4, 4);
    if (!length || end - at < 8 || end - at - 8 < *length) return false;
    const std::size_t payload = at + 8;
    if (b.starts(at, "VP8 ") || b.starts(at, "VP8L")) {
      auto size = bitstream_size(b, payload, *length, b.starts(at, "VP8L"));
      if (!size) return false;
      walk.frames.push_back(*size);
    } else if (b.starts(at, "VP8X")) {
      if (in_frame || walk.canvas || *length < 10) return false;
      walk.animated = (*b.u8(payload) & 0x02) != 0;
      walk.canvas = Size{*b.le(payload + 4, 3) + 1, *b.le(payload + 7, 3) + 1};
    } else if (b.starts(at, "ANMF")) {
      if (in_frame || *length < 16) return false;
      walk.frames.push_back(Size{*b.le(payload + 6, 3) + 1, *b.le(payload + 9, 3) + 1});
      if (!walk_webp_chunks(b, payload + 16, payload + *length, true, walk)) return false;
    }
    at = payload + *length + (*length & 1);  // chunks are padded to an even length
  }
  return true;
}

Result<Header> read_webp(const Bytes& b) {
  const auto riff = b.le(4, 4);
  if (!riff || *riff < 4 || !b.has(8, *riff)) return not_a_picture();
  // The decoder reads any other first chunk as a bare bitstream, tag and all.
  if (!b.starts(12, "VP8 ") && !b.starts(12, "VP8L") && !b.starts(12, "VP8X")) return not_a_picture();
  WebpWalk walk;
  if (!walk_webp_chunks(b, 12, std::size_t{8} + *riff, false, walk) || walk.frames.empty()) return not_a_picture();
  if (walk.animated && !walk.canvas) return not_a_picture();
  Header header;
  header.format = Format::Webp;
  header.canvas = walk.canvas ? *walk.canvas : walk.frames.front();
  header.frames = std::move(walk.frames);
  std::uint64_t largest = 0;
  for (const auto& frame : header.frames) largest = std::max(largest, frame.pixels());
  // An animation is put together on a canvas, beside the previous one; a still decodes straight out.
  header.decoder_bytes =
      times(walk.animated ? 2 * header.canvas.pixels() + largest : header.canvas.pixels(), kBytesPerPixel);
  header.first_frame_end = b.size();
  return header;
}

// ---- BMP: the file header, the bitmap header, and the pixel rows. ----

/** Whether run-length pixel data from `at` reaches its end-of-bitmap code. */
bool runs_end(const Bytes& b, std::size_t at, std::uint32_t bits) {
  for (;;) {
    const auto count = b.u8(at), code = b.u8(at + 1);
    if (!count || !code) return false;
    at += 2;
    if (*count > 0 || *code == 0) continue;  // a run of one value, or the end of a line
    if (*code == 1) return true;
    if (*code == 2) {  // a move right and down
      at += 2;
      continue;
    }
    // `code` pixels written out, padded to two bytes.
    const std::size_t n = bits == 8 ? *code : (std::size_t{*code} + 1) / 2;
    at += n + (n & 1);
  }
}

Result<Header> read_bmp(const Bytes& b) {
  const auto pixels_at = b.le(10, 4);
  const auto header_size = b.le(14, 4);
  if (!pixels_at || !header_size) return not_a_picture();
  std::int64_t width = 0, height = 0;
  std::uint32_t bits = 0, compression = 0;
  if (*header_size == 12) {  // the oldest header: 16-bit sides
    if (!b.has(14, 12)) return not_a_picture();
    width = *b.le(18, 2);
    height = *b.le(20, 2);
    bits = *b.le(24, 2);
  } else if (*header_size >= 16 && *header_size <= 124) {
    if (!b.has(14, *header_size)) return not_a_picture();
    width = static_cast<std::int32_t>(*b.le(18, 4));
    height = static_cast<std::int32_t>(*b.le(22, 4));  // negative: rows run top to bottom
    bits = *b.le(28, 2);
    if (*header_size >= 20) compression = *b.le(30, 4);
  } else {
    return not_a_picture();
  }
  if (width < 0 || *pixels_at < 14 + *header_size) return not_a_picture();
  const Size size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height < 0 ? -height : height)};
  const bool known_depth = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
  const bool run_length = (compression == 1 && bits == 8) || (compression == 2 && bits == 4);
  if (!known_depth || !(compression == 0 || compression == 3 || run_length)) return not_a_picture();
  // The decoder makes room for as many palette entries as the header counts, before it reads one.
  std::uint32_t colors = *header_size >= 36 ? *b.le(46, 4) : 0;
  if (colors == 0 && bits <= 8) colors = 1u << bits;
  if (colors > 256 || !b.has(14 + *header_size, std::size_t{colors} * (*header_size == 12 ? 3 : 4))) {
    return not_a_picture();
  }
  if (run_length) {
    if (!runs_end(b, *pixels_at, bits)) return not_a_picture();
  } else {
    // Every row is there, padded to four bytes.
    const std::uint64_t row = (std::uint64_t{size.width} * bits + 31) / 32 * 4;
    if (b.size() < *pixels_at || (b.size() - *pixels_at) / std::max<std::uint64_t>(row, 1) < size.height) {
      return not_a_picture();
    }
  }
  return still(Format::Bmp, size, times(size.pixels(), kBytesPerPixel), b.size());
}

std::string dimensions(Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

}  // namespace

const char* format_name(Format format) {
  switch (format) {
    case Format::Png:
      return "png";
    case Format::Jpeg:
      return "jpeg";
    case Format::Gif:
      return "gif";
    case Format::Webp:
      return "webp";
    case Format::Bmp:
      return "bmp";
  }
  return "";
}

Result<Header> read_header(std::span<const std::uint8_t> bytes) {
  const Bytes b(bytes);
  if (b.has(0, sizeof kPngSignature) && std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0) {
    return read_png(b);
  }
  if (b.has(0, 3) && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff) return read_jpeg(b);
  if ((b.starts(0, "GIF87a") || b.starts(0, "GIF89a")) && b.has(0, 13)) return read_gif(b);
  if (b.starts(0, "RIFF") && b.starts(8, "WEBP")) return read_webp(b);
  if (b.starts(0, "BM")) return read_bmp(b);
  return not_a_picture();
}

Status check_limits(const Header& header, const Limits& limits) {
  std::vector<Size> sizes = {header.canvas};
  sizes.insert(sizes.end(), header.frames.begin(), header.frames.end());
  for (const Size& size : sizes) {
    // A frame without pixels fails in the decoders too, after complaints of their own.
    if (size.pixels() == 0) return fail("the picture has no pixels");
    if (size.pixels() > limits.max_pixels) return fail("the picture is too large (" + dimensions(size) + ")");
  }
  if (header.decoder_bytes > limits.max_decoder_bytes) {
    return fail("the picture is too large (" + dimensions(header.canvas) + ")");
  }
  if (times(header.canvas.pixels(), header.passes) > limits.max_pixel_passes) {
    return fail("the picture has too many scans (" + std::to_string(header.passes) + ")");
  }
  return ok_status();
}

}  // namespace vondo::picture_guard
