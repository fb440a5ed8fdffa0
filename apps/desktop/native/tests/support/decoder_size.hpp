// What the decoders themselves say about a picture's size, for comparing with the picture guard's
// header readers: the size gdk-pixbuf's loader announces before it allocates, or libwebp's.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <optional>
#include <span>

#include "picture_guard.hpp"

namespace vondo::testing {

inline void record_decoder_size(GdkPixbufLoader*, int width, int height, gpointer out) {
  *static_cast<std::optional<picture_guard::Size>*>(out) =
      picture_guard::Size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

/** The size the format's decoder finds in `bytes`, or nothing when it stops before telling. */
inline std::optional<picture_guard::Size> decoder_size(std::span<const std::uint8_t> bytes,
                                                       picture_guard::Format format) {
  using picture_guard::Size;
  if (format == picture_guard::Format::Webp) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
    if (!features.has_animation)
      return Size{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height)};
    const WebPData data{bytes.data(), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return std::nullopt;
    const Size size{WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT)};
    WebPDemuxDelete(demux);
    return size;
  }
  std::optional<Size> seen;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(picture_guard::format_name(format), nullptr);
  g_signal_connect(loader, "size-prepared", G_CALLBACK(record_decoder_size), &seen);
  gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return seen;
}

}  // namespace vondo::testing
