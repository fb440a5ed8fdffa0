// The page's icon (kept as served) and its hero picture (decoded, turned upright, scaled, re-encoded as
// JPEG).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>

#include "link_preview.hpp"
#include "picture_guard.hpp"

namespace vondo::link_preview {
namespace {

using picture_guard::PixbufPtr;

bool is_token_char(char c) {
  return g_ascii_isalnum(c) || std::string_view("!#$&+-.^_").find(c) != std::string_view::npos;
}

/** "image/…" from a Content-Type, or nothing. */
std::optional<std::string> image_media_type(const Response& response) {
  std::string type = content_type(response);
  type = type.substr(0, type.find(';'));
  while (!type.empty() && g_ascii_isspace(type.back())) type.pop_back();
  while (!type.empty() && g_ascii_isspace(type.front())) type.erase(0, 1);
  if (type.rfind("image/", 0) != 0 || type.size() == 6) return std::nullopt;
  if (!std::all_of(type.begin() + 6, type.end(), is_token_char)) return std::nullopt;
  return type;
}

int scaled_height(int width, int height, int limit) {
  return std::max(1, static_cast<int>(static_cast<std::int64_t>(height) * limit / width));
}

}  // namespace

std::optional<Bytes> picture_to_jpeg(const Bytes& data, const Limits& limits) {
  // Every frame's declared size is checked before any pixel is decoded: a small file may claim a huge
  // picture, and a GIF a huge frame on a small screen. Only PNG, JPEG, GIF, WebP and BMP are decoded.
  auto decoded = picture_guard::decode(data, picture_guard::Limits{.max_pixels = limits.max_picture_pixels});
  if (!decoded.ok()) return std::nullopt;
  PixbufPtr picture = std::move(decoded->pixbuf);
  // A photo's EXIF orientation is applied first, so that the width limit is the upright picture's.
  if (decoded->orientation != 1) {
    PixbufPtr upright(gdk_pixbuf_apply_embedded_orientation(picture.get()));
    if (!upright) return std::nullopt;
    picture = std::move(upright);
  }
  const int width = gdk_pixbuf_get_width(picture.get());
  const int height = gdk_pixbuf_get_height(picture.get());
  const int limit = limits.picture_width;
  if (width > limit) {
    PixbufPtr scaled(
        gdk_pixbuf_scale_simple(picture.get(), limit, scaled_height(width, height, limit), GDK_INTERP_BILINEAR));
    if (!scaled) return std::nullopt;
    picture = std::move(scaled);
  }
  if (gdk_pixbuf_get_has_alpha(picture.get())) {
    // JPEG has no transparency: transparent parts become white, as they look on most pages.
    const int w = gdk_pixbuf_get_width(picture.get()), h = gdk_pixbuf_get_height(picture.get());
    PixbufPtr flat(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h));
    if (!flat) return std::nullopt;
    gdk_pixbuf_fill(flat.get(), 0xffffffffu);
    gdk_pixbuf_composite(picture.get(), flat.get(), 0, 0, w, h, 0, 0, 1, 1, GDK_INTERP_NEAREST, 255);
    picture = std::move(flat);
  }

  gchar* buffer = nullptr;
  gsize size = 0;
  shell::GErrorSlot error;
  if (!gdk_pixbuf_save_to_buffer(picture.get(), &buffer, &size, "jpeg", error.out(), "quality", "85", nullptr)) {
    return std::nullopt;
  }
  const shell::GCharPtr owned(buffer);
  return Bytes(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
}

std::optional<Picture> fetch_favicon(const Url& page, const std::optional<std::string>& icon_href, Session& session) {
  const auto target = page.join(icon_href ? *icon_href : "/favicon.ico");
  if (!target || !guard_public_http(*target, session.options.policy).ok()) return std::nullopt;
  BodyRule rule{session.options.limits.icon_bytes, [](const Response& r) { return image_media_type(r).has_value(); }};
  auto response = public_get(*target, session, rule);
  if (!response.ok() || response->status < 200 || response->status > 299) return std::nullopt;
  auto mime = image_media_type(*response);
  // A cut-off icon is a broken picture: one larger than the cap is left out rather than kept in part.
  if (!mime || response->body.empty() || response->truncated) return std::nullopt;
  return Picture{std::move(response->body), *mime};
}

std::optional<Bytes> fetch_hero_image(const std::string& image_url, Session& session) {
  auto url = Url::parse(image_url);
  if (!url.ok() || !guard_public_http(*url, session.options.policy).ok()) return std::nullopt;
  auto is_image = [](const Response& r) { return content_type(r).rfind("image/", 0) == 0; };
  auto response = public_get(*url, session, BodyRule{session.options.limits.picture_bytes, is_image});
  if (!response.ok() || response->status < 200 || response->status > 299 || !is_image(*response)) {
    return std::nullopt;
  }
  if (response->truncated) return std::nullopt;  // a cut-off picture would decode wrong or not at all
  return picture_to_jpeg(response->body, session.options.limits);
}

}  // namespace vondo::link_preview
