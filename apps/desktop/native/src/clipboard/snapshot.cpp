// The snapshot reader: which flavour of the clipboard content becomes the capture payload.
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>
#include <thread>

#include "clipboard.hpp"
#include "shell/glib_ptr.hpp"

namespace vondo::clipboard {
namespace {

struct PictureExtension {
  const char* extension;
  const char* mime;
};

constexpr PictureExtension kPictureExtensions[] = {
    {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"},
    {"gif", "image/gif"},  {"bmp", "image/bmp"},   {"webp", "image/webp"},
};

constexpr std::string_view kRawTags[] = {"xml", "head", "style", "title", "script", "template"};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

/** Text with every byte sequence that is not UTF-8 replaced by U+FFFD. */
std::string lossy_utf8(const std::string& bytes) {
  const shell::GCharPtr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  return std::string(valid.get());
}

/** Unicode White_Space: the characters GLib counts as space plus the ones it files elsewhere. */
bool is_white_space(gunichar c) { return g_unichar_isspace(c) || c == 0x0b || c == 0x85; }

/** Trims Unicode white space from both ends; the text must be UTF-8. */
std::string_view trim_unicode(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !is_white_space(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return {begin, static_cast<size_t>(end - begin)};
}

bool contains_white_space(std::string_view text) {
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    if (is_white_space(g_utf8_get_char(p))) return true;
  }
  return false;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string dimensions_of(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

/** The MIME type of a picture file name by its extension, or none. */
std::optional<std::string> picture_mime(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string extension = name.substr(dot + 1);
  if (!g_utf8_validate(extension.data(), static_cast<gssize>(extension.size()), nullptr)) return std::nullopt;
  const std::string lower = ascii_lower(extension);
  for (const auto& known : kPictureExtensions) {
    if (lower == known.extension) return std::string(known.mime);
  }
  return std::nullopt;
}

/** The file's bytes when it is a regular file of 1 to 8 MiB. */
std::optional<shell::Bytes> read_picture_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (info.st_size < 1 || static_cast<std::uint64_t>(info.st_size) > kMaxPictureFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  shell::Bytes bytes;
  bytes.resize(static_cast<size_t>(info.st_size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return std::nullopt;
  // A file that grew past the limit since the size check is refused as well.
  if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return bytes;
}

/** Hashes, thumbnails and dimensions of an upright picture into the payload. */
void fill_picture(CapturePayload& payload, const Picture& upright) {
  payload.image_dimensions = dimensions_of(upright.width, upright.height);
  payload.perceptual_hash = image_perceptual_hash(upright);
  payload.thumbnail_128 = png_thumbnail(upright, 128);
  payload.thumbnail_512 = png_thumbnail(upright, 512);
}

/**
 * The picture encoded as PNG, with `beside` run meanwhile on a thread of its own: the encoding of the whole
 * picture takes longest, the rest fits beside it. In turn when no thread can start (or `beside` failed there).
 */
Result<shell::Bytes> encode_beside(const Picture& picture, const std::function<void()>& beside) {
  bool done = false;
  auto encoded = [&] {
    std::jthread helper;
    try {
      helper = std::jthread([&beside, &done] {
        try {
          beside();
          done = true;
        } catch (...) {
          // Run again below, where a failure reaches the caller.
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: run below.
    }
    return encode_png(picture);
  }();  // the helper has ended here
  if (!done) beside();
  return encoded;
}

/** A single copied picture file as a picture payload, or none when any condition fails. */
std::optional<CapturePayload> picture_file_payload(const std::string& path) {
  auto mime = picture_mime(path);
  if (!mime) return std::nullopt;
  auto bytes = read_picture_file(path);
  if (!bytes) return std::nullopt;
  auto decoded = decode_picture(*bytes);
  if (!decoded.ok()) return std::nullopt;
  CapturePayload payload;
  payload.mime = *mime;
  payload.pixel_hash = image_pixel_hash(decoded->stored.rgba, decoded->stored.width, decoded->stored.height);
  const Picture upright = apply_orientation(std::move(decoded->stored), decoded->orientation);
  fill_picture(payload, upright);
  payload.image_bytes = std::move(*bytes);
  return payload;
}

std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

bool html_has_visible_text(std::string_view html) {
  const std::string lower = ascii_lower(html);
  size_t at = 0;
  while (at < lower.size()) {
    if (lower.compare(at, 4, "<!--") == 0) {
      const size_t end = lower.find("-->", at + 4);
      if (end == std::string::npos) return false;
      at = end + 3;
      continue;
    }
    if (lower[at] == '<') {
      const size_t close = lower.find('>', at);
      if (close == std::string::npos) return false;
      size_t name_end = at + 1;
      while (name_end < lower.size() && g_ascii_isalnum(lower[name_end])) ++name_end;
      const std::string_view name(lower.data() + at + 1, name_end - at - 1);
      const bool raw = std::find(std::begin(kRawTags), std::end(kRawTags), name) != std::end(kRawTags);
      if (raw && lower[close - 1] != '/') {
        const size_t end_tag = lower.find("</" + std::string(name), close);
        if (end_tag == std::string::npos) return false;
        const size_t after = lower.find('>', end_tag);
        if (after == std::string::npos) return false;
        at = after + 1;
      } else {
        at = close + 1;
      }
      continue;
    }
    const size_t next = lower.find('<', at);
    const size_t end = next == std::string::npos ? lower.size() : next;
    std::string run = lower.substr(at, end - at);
    run = replace_all(replace_all(replace_all(std::move(run), "&nbsp;", " "), "&#160;", " "), "&#xa0;", " ");
    if (!trim_unicode(lossy_utf8(run)).empty()) return true;
    at = end;
  }
  return false;
}

namespace {

/** The outcome for the content of a snapshot that has begun. */
SnapshotOutcome content_outcome(SnapshotSource& source, const std::optional<std::string>& previous_pixel_hash,
                                const std::optional<std::string>& previous_signature,
                                const std::function<std::optional<std::string>()>& foreground_app) {
  auto source_app = [&]() -> std::optional<std::string> { return foreground_app ? foreground_app() : std::nullopt; };

  // 1. A file list, or the one picture file it names.
  if (auto paths = source.file_list(); paths && !paths->empty()) {
    std::vector<std::string> texts;
    std::string joined;
    for (const auto& path : *paths) {
      texts.push_back(lossy_utf8(path));
      if (!joined.empty()) joined += '\n';
      joined += texts.back();
    }
    std::string signature = signature_for("files", joined);
    if (previous_signature && signature == *previous_signature) return Unchanged{};
    std::optional<std::string> app = source_app();
    if (paths->size() == 1) {
      if (auto payload = picture_file_payload(paths->front())) {
        payload->source_app = std::move(app);
        return Captured{std::move(*payload), std::move(signature)};
      }
    }
    CapturePayload payload;
    payload.text = joined;
    payload.files = std::move(texts);
    payload.mime = "application/x-vondo-file-list";
    payload.source_app = std::move(app);
    return Captured{std::move(payload), std::move(signature)};
  }

  // 2. Text and HTML decide between rich text, plain text and the bitmap.
  std::optional<std::string> text = non_empty(source.text());
  std::optional<std::string> html = non_empty(source.html());
  bool try_bitmap = false;
  if (html && html_has_visible_text(*html)) {
    // rich text
  } else {
    // HTML without visible text that shows a picture, or no text at all: the bitmap decides.
    if (!text || (html && ascii_lower(*html).find("<img") != std::string::npos)) {
      try_bitmap = true;
    } else {
      const std::string_view trimmed = trim_unicode(*text);
      if (trimmed.empty()) {
        try_bitmap = true;
      } else if (!contains_white_space(trimmed)) {
        for (std::string_view prefix : {"http://", "https://", "file:", "data:image/", "blob:"}) {
          if (starts_with_ignoring_case(trimmed, prefix)) try_bitmap = true;
        }
      }
    }
  }

  // 3. The bitmap, when text and HTML leave the decision to it.
  if (try_bitmap) {
    if (auto image = source.image()) {
      std::string pixel_hash = image_pixel_hash(image->rgba, image->width, image->height);
      if (previous_pixel_hash && pixel_hash == *previous_pixel_hash) return SamePicture{};
      const std::uint64_t needed = static_cast<std::uint64_t>(image->width) * 4 * image->height;
      if (image->width > 0 && image->height > 0 && needed <= image->rgba.size()) {
        image->rgba.resize(needed);
        CapturePayload payload;
        auto png = encode_beside(*image, [&] { fill_picture(payload, *image); });
        if (png.ok()) {
          payload.mime = "image/png";
          payload.pixel_hash = std::move(pixel_hash);
          payload.image_bytes = std::move(png.value());
          payload.source_app = source_app();
          std::string signature = signature_for("image", *payload.perceptual_hash + ":" + *payload.image_dimensions);
          return Captured{std::move(payload), std::move(signature)};
        }
      }
    }
  }

  // Text capture: rich text when the HTML was kept, else plain text.
  CapturePayload payload;
  std::string signature;
  if (html) {
    signature = signature_for("html", *html);
    payload.mime = "text/html";
  } else if (text) {
    signature = signature_for("text", *text);
    payload.mime = "text/plain";
  } else {
    return Unchanged{};
  }
  if (previous_signature && signature == *previous_signature) return Unchanged{};
  payload.text = std::move(text);
  payload.html = std::move(html);
  payload.source_app = source_app();
  return Captured{std::move(payload), std::move(signature)};
}

}  // namespace

SnapshotOutcome read_clipboard_snapshot(SnapshotSource& source, const std::optional<std::string>& previous_pixel_hash,
                                        const std::optional<std::string>& previous_signature,
                                        const std::function<std::optional<std::string>()>& foreground_app) {
  source.begin();
  const bool secret = source.marked_secret();
  SnapshotOutcome outcome = content_outcome(source, previous_pixel_hash, previous_signature, foreground_app);
  // The content served to tell it apart from the next copy; nothing else of it leaves here.
  if (auto* captured = std::get_if<Captured>(&outcome); captured && secret) {
    return MarkedSecret{std::move(captured->signature), std::move(captured->payload.source_app)};
  }
  return outcome;
}

}  // namespace vondo::clipboard
