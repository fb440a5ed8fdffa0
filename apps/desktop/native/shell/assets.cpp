/*
 * Looks up embedded files by exact path, unpacks them whole into memory and derives a content type
 * from the ending of a path.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace vondo::shell {

const PackedAsset* AssetMap::find(std::string_view path) const {
  // The first entry with an equal path wins. The pointer given back refers into the table behind
  // the span, so it is valid only as long as that table.
  for (const auto& asset : assets_) {
    if (path == asset.path) return &asset;
  }
  return nullptr;
}

std::optional<std::vector<unsigned char>> AssetMap::read(std::string_view path) const {
  const PackedAsset* asset = find(path);
  if (!asset) return std::nullopt;
  std::vector<unsigned char> out(asset->raw_size);
  size_t out_size = out.size();
  // out_size goes in as the room available and comes back as the bytes written. A stream that
  // decodes to fewer bytes than raw_size is refused too, so no zero-filled tail is handed out.
  if (BrotliDecoderDecompress(asset->packed_size, asset->packed, &out_size, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != asset->raw_size) {
    return std::nullopt;
  }
  return out;
}

std::string mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [extension, type] : kTypes) {
    // The dot is part of the match, so "/app.mjs" misses ".js" and reaches ".mjs". Case matters.
    if (path.size() >= extension.size() && path.substr(path.size() - extension.size()) == extension) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

}  // namespace vondo::shell
