// Decoding, once the header has passed: gdk-pixbuf's loader for the named format only (never the
// loader gdk-pixbuf would guess), or libwebp for WebP. The decoder must agree with the header on the
// size, and must reach the last row.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "picture_guard.hpp"

namespace vondo::picture_guard {
namespace {

constexpr std::size_t kLoaderChunk = 64 * 1024;

std::atomic<std::uint64_t> g_decodes_started{0};

/** What the loader reports while it decodes. */
struct Progress {
  Size expected;
  bool other_size = false;
  std::uint32_t top = UINT32_MAX;  // the rows its updates have covered, [top, bottom)
  std::uint32_t bottom = 0;
};

void on_size_prepared(GdkPixbufLoader*, int width, int height, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  if (width < 0 || height < 0 ||
      Size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)} != progress->expected) {
    progress->other_size = true;
  }
}

void on_area_updated(GdkPixbufLoader*, int, int y, int, int height, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  if (y < 0 || height <= 0) return;
  progress->top = std::min(progress->top, static_cast<std::uint32_t>(y));
  progress->bottom = std::max(progress->bottom, static_cast<std::uint32_t>(y) + static_cast<std::uint32_t>(height));
}

int orientation_of(GdkPixbuf* pixbuf) {
  const gchar* tag = gdk_pixbuf_get_option(pixbuf, "orientation");
  if (!tag) return 1;
  const int value = std::atoi(tag);
  return value >= 1 && value <= 8 ? value : 1;
}

Result<Decoded> with_loader(std::span<const std::uint8_t> bytes, Header header) {
  // Of a GIF only the first frame is decoded: the loader would otherwise composite every frame it
  // reads, again and again, which grows with the square of their number.
  std::vector<std::uint8_t> first_frame;
  if (header.format == Format::Gif) {
    first_frame.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header.first_frame_end));
    first_frame.push_back(';');
    bytes = first_frame;
  }
  shell::GErrorSlot error;
  shell::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(format_name(header.format), error.out()));
  if (!loader) return fail(kNotAPicture);
  Progress progress{header.canvas};
  // Disconnected before `progress` goes, whatever the loader does when it is finalised.
  const shell::SignalConnection size_prepared(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &progress);
  const shell::SignalConnection area_updated(loader.get(), "area-updated", G_CALLBACK(on_area_updated), &progress);
  bool written = true;
  for (std::size_t at = 0; at < bytes.size() && written && !progress.other_size; at += kLoaderChunk) {
    const std::size_t n = std::min(kLoaderChunk, bytes.size() - at);
    written = gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, n, error.out());
  }
  shell::GErrorSlot close_error;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), close_error.out());
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!written || !closed || !pixbuf || progress.other_size) return fail(kNotAPicture);
  const Size decoded{static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf)),
                     static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf))};
  if (decoded != header.canvas) return fail(kNotAPicture);
  // A loader that runs out of data keeps the rows it has and does not complain; the rows its updates
  // covered tell. (A GIF's updates follow its frame, not the screen; its loader reports a short file.)
  if (header.format != Format::Gif && (progress.top != 0 || progress.bottom < decoded.height)) {
    return fail(kNotAPicture);
  }
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
    return fail("unsupported pixel format");
  }
  const int orientation = orientation_of(pixbuf);
  return Decoded{std::move(header), PixbufPtr(GDK_PIXBUF(g_object_ref(pixbuf))), orientation};
}

struct AnimDecoderFree {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

Result<Decoded> webp(std::span<const std::uint8_t> bytes, Header header) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return fail(kNotAPicture);
  const Size canvas = header.canvas;
  PixbufPtr pixbuf(
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(canvas.width), static_cast<int>(canvas.height)));
  if (!pixbuf) return fail(kNotAPicture);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  const std::size_t length = static_cast<std::size_t>(stride) * canvas.height;
  if (!features.has_animation) {
    if (Size{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height)} != canvas) {
      return fail(kNotAPicture);
    }
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), pixels, length, stride)) return fail(kNotAPicture);
  } else {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return fail(kNotAPicture);
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderFree> decoder(WebPAnimDecoderNew(&data, &options));
    WebPAnimInfo info;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) ||
        Size{info.canvas_width, info.canvas_height} != canvas) {
      return fail(kNotAPicture);
    }
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame) return fail(kNotAPicture);
    for (std::uint32_t y = 0; y < canvas.height; ++y) {
      std::memcpy(pixels + static_cast<std::size_t>(y) * stride, frame + static_cast<std::size_t>(y) * canvas.width * 4,
                  static_cast<std::size_t>(canvas.width) * 4);
    }
  }
  return Decoded{std::move(header), std::move(pixbuf), 1};
}

}  // namespace

Result<Decoded> decode(std::span<const std::uint8_t> bytes, const Limits& limits) {
  auto header = read_header(bytes);
  if (!header.ok()) return header.error();
  if (auto allowed = check_limits(*header, limits); !allowed.ok()) return allowed.error();
  g_decodes_started.fetch_add(1, std::memory_order_relaxed);
  if (header->format == Format::Webp) return webp(bytes, std::move(header.value()));
  return with_loader(bytes, std::move(header.value()));
}

std::uint64_t decodes_started() { return g_decodes_started.load(std::memory_order_relaxed); }

}  // namespace vondo::picture_guard
