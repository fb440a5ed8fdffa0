// Picture decoding and the picture hashes other devices compare: the pixel hash, the 9x8 difference
// hash, the 96x96 fingerprint; PNG thumbnails.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "clipboard.hpp"
#include "clipboard/png_writer.hpp"
#include "picture_guard.hpp"
#include "shell/glib_ptr.hpp"

namespace vondo::clipboard {
namespace {

// Turns encoded images into tightly packed RGBA pictures and derives hashes, a fingerprint and PNG
// files from those pixels. decode_picture returns the pixels as stored and the orientation beside
// them, so each caller decides whether to run apply_orientation: the pixel hash uses the stored
// pixels, the fingerprint the upright ones. The perceptual hash and the fingerprint both shrink
// through resize_triangle, which takes its weights from triangle_taps, while thumbnails go through
// gdk-pixbuf's scaler. The functions share no mutable state, and failures come back as a Result or
// as nullopt.
constexpr std::uint32_t kFingerprintSide = 96;

/** RGBA without padding from a pixbuf of 3 or 4 channels of 8 bits. */
Picture picture_from_pixbuf(GdkPixbuf* pixbuf) {
  Picture out;
  out.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  out.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  // Pixbuf rows may end in padding, so each row is found by the stride and not by width times
  // channels.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const guint8* row = pixels + static_cast<size_t>(y) * stride;
    std::uint8_t* dest = out.rgba.data() + static_cast<size_t>(y) * out.width * 4;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const guint8* p = row + static_cast<size_t>(x) * channels;
      dest[x * 4 + 0] = p[0];
      dest[x * 4 + 1] = p[1];
      dest[x * 4 + 2] = p[2];
      // Three-channel input gets alpha 255, so later code can count on four bytes per pixel.
      dest[x * 4 + 3] = channels == 4 ? p[3] : 255;
    }
  }
  return out;
}

/** A pixbuf over the picture's bytes (the picture must outlive it). */
GdkPixbuf* pixbuf_over(const Picture& picture) {
  // No destroy function is passed, so releasing the pixbuf leaves the picture's bytes alone.
  return gdk_pixbuf_new_from_data(picture.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(picture.width),
                                  static_cast<int>(picture.height), static_cast<int>(picture.width * 4), nullptr,
                                  nullptr);
}

Result<shell::Bytes> save_png(GdkPixbuf* pixbuf) {
  // `keep_alpha` stays at its default of true, so a four-channel pixbuf is written as RGBA even
  // when opaque, unlike in encode_png.
  return write_png(PngRows{.pixels = gdk_pixbuf_read_pixels(pixbuf),
                           .width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf)),
                           .height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf)),
                           .stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf)),
                           .channels = gdk_pixbuf_get_n_channels(pixbuf)});
}

/** Weights of one output sample of a triangle filter along an axis of `source` samples. */
struct Taps {
  // Index of the source sample that weights[0] applies to; weights[k] belongs to sample first + k,
  // and the weights add up to 1.
  std::uint32_t first = 0;
  std::vector<double> weights;
};

// Centres a triangle on each output sample's position in the source and weighs the samples under
// it. With source 4 and target 2, output 0 has centre 1 and scale 2, covers samples 0 to 2 with
// raw weights 0.75, 0.75 and 0.25, and ends with 3/7, 3/7 and 1/7.
std::vector<Taps> triangle_taps(std::uint32_t source, std::uint32_t target) {
  std::vector<Taps> out(target);
  const double ratio = static_cast<double>(source) / static_cast<double>(target);
  // When enlarging, the radius stays at one source sample, so outputs blend neighbours: from 2 to
  // 4 samples, output 1 has centre 0.75 and weights 0.75 and 0.25.
  const double scale = std::max(ratio, 1.0);
  for (std::uint32_t i = 0; i < target; ++i) {
    const double center = (static_cast<double>(i) + 0.5) * ratio;
    const auto left = static_cast<std::int64_t>(std::max(0.0, std::floor(center - scale)));
    const auto right = static_cast<std::int64_t>(std::min(static_cast<double>(source), std::ceil(center + scale)));
    Taps taps;
    taps.first = static_cast<std::uint32_t>(left);
    double sum = 0;
    for (std::int64_t j = left; j < right; ++j) {
      const double w = std::max(0.0, 1.0 - std::fabs((static_cast<double>(j) + 0.5 - center) / scale));
      taps.weights.push_back(w);
      sum += w;
    }
    if (sum > 0) {
      // The window is cut off at the borders; dividing by the sum keeps edge samples from turning
      // darker.
      for (double& w : taps.weights) w /= sum;
    } else {
      // Cannot happen for a non-empty source; the nearest sample keeps the output defined.
      taps.first = std::min(static_cast<std::uint32_t>(center), source - 1);
      taps.weights.assign(1, 1.0);
    }
    out[i] = std::move(taps);
  }
  return out;
}

}  // namespace

Result<DecodedPicture> decode_picture(std::span<const std::uint8_t> bytes) {
  auto decoded = picture_guard::decode(
      bytes, picture_guard::Limits{.max_pixels = kMaxPicturePixels, .max_decoder_bytes = kDecodeAllocationLimit});
  if (!decoded.ok()) return decoded.error();
  return DecodedPicture{picture_from_pixbuf(decoded->pixbuf.get()), decoded->orientation};
}

Picture apply_orientation(Picture picture, int orientation) {
  // 1 means already upright, and values outside the range are treated the same way, so the switch
  // below covers whatever gets past here.
  if (orientation < 2 || orientation > 8) return picture;
  const std::uint32_t w = picture.width;
  const std::uint32_t h = picture.height;
  // Orientations 5 to 8 exchange the axes, so width and height trade places.
  const bool swap = orientation >= 5;
  Picture out;
  out.width = swap ? h : w;
  out.height = swap ? w : h;
  out.rgba.resize(picture.rgba.size());
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      // The loop walks the output and looks up the source pixel for each position, so every output
      // pixel is written exactly once. For a 3x2 picture with orientation 6 the output is 2x3, and
      // its top left pixel comes from (0, 1), the source's bottom left.
      std::uint32_t sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          sy = y;
          break;  // mirrored
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;  // upside down
        case 4:
          sx = x;
          sy = h - 1 - y;
          break;  // mirrored upside down
        case 5:
          sx = y;
          sy = x;
          break;  // transposed
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;  // turned a quarter clockwise
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;  // transversed
        case 8:
          sx = w - 1 - y;
          sy = x;
          break;  // turned a quarter anticlockwise
      }
      std::memcpy(&out.rgba[(static_cast<size_t>(y) * out.width + x) * 4],
                  &picture.rgba[(static_cast<size_t>(sy) * w + sx) * 4], 4);
    }
  }
  return out;
}

// The size is part of the hash, so a 2x8 and a 4x4 picture with identical bytes differ. Alpha
// counts too.
std::string image_pixel_hash(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, rgba.data(), static_cast<gssize>(rgba.size()));
  // The digest string belongs to the checksum, so it is copied into `out` before the checksum is
  // freed.
  std::string out = std::to_string(width) + "x" + std::to_string(height) + ":" + g_checksum_get_string(sum);
  g_checksum_free(sum);
  return out;
}

Picture resize_triangle(const Picture& picture, std::uint32_t width, std::uint32_t height) {
  Picture out;
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<size_t>(width) * height * 4);
  // An empty source or target yields the requested size filled with zero bytes, before any weights
  // are computed.
  if (picture.width == 0 || picture.height == 0 || width == 0 || height == 0) return out;
  // Weights depend only on the position along one axis, so they are computed once per row and once
  // per column.
  const auto rows = triangle_taps(picture.height, height);
  const auto columns = triangle_taps(picture.width, width);
  // Vertical pass: `height` rows of the source's width, kept unrounded.
  std::vector<double> middle(static_cast<size_t>(picture.width) * height * 4, 0.0);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Taps& taps = rows[y];
    double* dest = &middle[static_cast<size_t>(y) * picture.width * 4];
    for (size_t k = 0; k < taps.weights.size(); ++k) {
      const std::uint8_t* src = &picture.rgba[static_cast<size_t>(taps.first + k) * picture.width * 4];
      const double w = taps.weights[k];
      // All four channels are filtered independently, without weighting colour by alpha.
      for (size_t i = 0; i < static_cast<size_t>(picture.width) * 4; ++i) dest[i] += w * src[i];
    }
  }
  // Horizontal pass, rounded at the end.
  for (std::uint32_t y = 0; y < height; ++y) {
    const double* row = &middle[static_cast<size_t>(y) * picture.width * 4];
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps& taps = columns[x];
      for (int c = 0; c < 4; ++c) {
        double v = 0;
        for (size_t k = 0; k < taps.weights.size(); ++k) v += taps.weights[k] * row[(taps.first + k) * 4 + c];
        // This is the only rounding, half upwards; rounding between the passes as well would
        // change the hashes built on this result.
        out.rgba[(static_cast<size_t>(y) * width + x) * 4 + c] =
            static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
      }
    }
  }
  return out;
}

std::string image_perceptual_hash(const Picture& picture) {
  // Nine columns give eight neighbour comparisons per row, and eight rows make 64 bits.
  const Picture small = resize_triangle(picture, 9, 8);
  std::uint64_t value = 0;
  auto brightness = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &small.rgba[(static_cast<size_t>(y) * 9 + x) * 4];
    return static_cast<unsigned>(p[0]) + p[1] + p[2];
  };
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      value <<= 1;
      // The bit is set only when the left pixel is strictly brighter, so a plain or empty picture
      // hashes to sixteen zeros, and a row that darkens steadily to the right gives ff. The top
      // left comparison ends up in the highest bit.
      if (brightness(x, y) > brightness(x + 1, y)) value |= 1;
    }
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
  return hex;
}

Result<shell::Bytes> encode_png(const Picture& picture) {
  // write_png receives only a pointer and cannot check the buffer's length, so a short one must be
  // refused here. Surplus bytes are ignored.
  if (picture.width == 0 || picture.height == 0 ||
      picture.rgba.size() < static_cast<size_t>(picture.width) * picture.height * 4) {
    return fail("the picture has no pixels");
  }
  const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
  bool opaque = true;
  for (std::size_t i = 0; i < pixels && opaque; ++i) opaque = picture.rgba[i * 4 + 3] == 255;
  // Without transparency the alpha channel says nothing: the same pixels go out as RGB, a quarter fewer
  // samples to filter and compress.
  return write_png(PngRows{.pixels = picture.rgba.data(),
                           .width = picture.width,
                           .height = picture.height,
                           .stride = static_cast<std::size_t>(picture.width) * 4,
                           .channels = 4,
                           .keep_alpha = !opaque});
}

std::optional<shell::Bytes> png_thumbnail(const Picture& picture, std::uint32_t size) {
  if (picture.width == 0 || picture.height == 0 || size == 0) return std::nullopt;
  // The longer side becomes `size` and the other follows in proportion: 1920x1080 at 128 gives
  // 128x72. A 1000x2 picture would round to height 0 and is raised to 1. Smaller pictures are
  // enlarged.
  std::uint32_t w = size, h = size;
  if (picture.width >= picture.height) {
    h = std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(std::lround(static_cast<double>(picture.height) * size / picture.width)));
  } else {
    w = std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(std::lround(static_cast<double>(picture.width) * size / picture.height)));
  }
  shell::GObjectPtr<GdkPixbuf> source(pixbuf_over(picture));
  if (!source) return std::nullopt;
  shell::GObjectPtr<GdkPixbuf> scaled(
      gdk_pixbuf_scale_simple(source.get(), static_cast<int>(w), static_cast<int>(h), GDK_INTERP_BILINEAR));
  if (!scaled) return std::nullopt;
  auto png = save_png(scaled.get());
  if (!png.ok()) return std::nullopt;
  return std::move(png.value());
}

std::optional<shell::Bytes> image_fingerprint_of_bytes(std::span<const std::uint8_t> bytes) {
  auto decoded = decode_picture(bytes);
  if (!decoded.ok()) return std::nullopt;
  // Turning comes before shrinking, so a photo stored sideways with an orientation tag compares
  // with the same photo stored upright.
  Picture upright = apply_orientation(std::move(decoded->stored), decoded->orientation);
  const Picture small = resize_triangle(upright, kFingerprintSide, kFingerprintSide);
  shell::Bytes out;
  out.reserve(static_cast<size_t>(kFingerprintSide) * kFingerprintSide * 3);
  for (size_t i = 0; i < small.rgba.size(); i += 4) {
    const unsigned alpha = small.rgba[i + 3];
    // Colour is multiplied by alpha with rounding, so colours hidden under full transparency
    // become 0: 201 at alpha 128 gives (25728 + 127) / 255 = 101. The result is 96 * 96 * 3 =
    // 27648 bytes.
    for (int c = 0; c < 3; ++c) out.push_back(static_cast<std::uint8_t>((small.rgba[i + c] * alpha + 127) / 255));
  }
  return out;
}

std::optional<std::string> image_pixel_hash_of_bytes(std::span<const std::uint8_t> bytes) {
  auto decoded = decode_picture(bytes);
  if (!decoded.ok()) return std::nullopt;
  // The stored pixels are hashed without applying the orientation, as picture_file_payload does;
  // both must agree for their hashes to match.
  const Picture& p = decoded->stored;
  return image_pixel_hash(p.rgba, p.width, p.height);
}

}  // namespace vondo::clipboard
