// The page's icon (kept as served) and its hero picture (decoded, scaled, re-encoded as JPEG).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "link_preview.hpp"

namespace vondo::link_preview {
namespace {

// Formats a page may name as its picture; the other loaders of the system are not offered page data.
constexpr const char* kPictureFormats[] = {"png", "jpeg", "gif", "webp", "bmp"};

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, Unref>;
using LoaderPtr = std::unique_ptr<GdkPixbufLoader, Unref>;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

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

/** The declared width, height and format name of picture bytes, read without decoding the pixels. */
struct Declared {
  int width = 0, height = 0;
  std::string format;
};

std::optional<Declared> declared_size(const Bytes& data) {
  // gdk-pixbuf reads only the header when it is asked for a file's size; an anonymous in-memory file
  // gives it one.
  Fd file{::memfd_create("vondo-picture", MFD_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  for (size_t written = 0; written < data.size();) {
    const ssize_t n = ::write(file.fd, data.data() + written, data.size() - written);
    if (n <= 0) return std::nullopt;
    written += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(file.fd);
  Declared declared;
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &declared.width, &declared.height);
  if (!format) return std::nullopt;
  char* name = gdk_pixbuf_format_get_name(format);
  declared.format = name ? name : "";
  g_free(name);
  return declared;
}

int scaled_height(int width, int height, int limit) {
  return std::max(1, static_cast<int>(static_cast<std::int64_t>(height) * limit / width));
}

}  // namespace

std::optional<Bytes> picture_to_jpeg(const Bytes& data, const Limits& limits) {
  if (data.empty()) return std::nullopt;
  auto declared = declared_size(data);
  if (!declared) return std::nullopt;
  const auto known = std::find(std::begin(kPictureFormats), std::end(kPictureFormats), declared->format);
  if (known == std::end(kPictureFormats)) return std::nullopt;
  // The declared size is checked before any pixel is decoded: a small file may claim a huge picture.
  if (declared->width <= 0 || declared->height <= 0 ||
      static_cast<std::uint64_t>(declared->width) * static_cast<std::uint64_t>(declared->height) >
          limits.max_picture_pixels) {
    return std::nullopt;
  }

  GError* error = nullptr;
  LoaderPtr loader(gdk_pixbuf_loader_new_with_type(declared->format.c_str(), &error));
  if (!loader) {
    g_clear_error(&error);
    return std::nullopt;
  }
  const int limit = limits.picture_width;
  if (declared->width > limit) {
    gdk_pixbuf_loader_set_size(loader.get(), limit, scaled_height(declared->width, declared->height, limit));
  }
  const bool written = gdk_pixbuf_loader_write(loader.get(), data.data(), data.size(), &error);
  g_clear_error(&error);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
  g_clear_error(&error);
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!written || !closed || !decoded) return std::nullopt;
  PixbufPtr picture(GDK_PIXBUF(g_object_ref(decoded)));

  const int width = gdk_pixbuf_get_width(picture.get());
  const int height = gdk_pixbuf_get_height(picture.get());
  if (width > limit) {  // a loader that does not scale while decoding (animations)
    PixbufPtr scaled(gdk_pixbuf_scale_simple(picture.get(), limit, scaled_height(width, height, limit),
                                             GDK_INTERP_BILINEAR));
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
  if (!gdk_pixbuf_save_to_buffer(picture.get(), &buffer, &size, "jpeg", &error, "quality", "85", nullptr)) {
    g_clear_error(&error);
    return std::nullopt;
  }
  Bytes jpeg(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  return jpeg;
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
