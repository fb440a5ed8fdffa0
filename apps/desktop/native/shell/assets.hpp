// The embedded front end: a read-only map from request path ("/main.html") to Brotli-compressed bytes,
// linked into the executable at build time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vondo::shell {

struct PackedAsset {
  const char* path;             // absolute request path, leading "/"
  const unsigned char* packed;  // Brotli stream
  std::size_t packed_size;
  std::size_t raw_size;
};

class AssetMap {
 public:
  AssetMap() = default;
  explicit AssetMap(std::span<const PackedAsset> assets) : assets_(assets) {}

  const PackedAsset* find(std::string_view path) const;

  /** The decompressed bytes of `path`, or nullopt when it is not in the map or does not decode. */
  std::optional<std::vector<unsigned char>> read(std::string_view path) const;

  std::size_t size() const { return assets_.size(); }
  std::span<const PackedAsset> entries() const { return assets_; }

 private:
  std::span<const PackedAsset> assets_;
};

/** The MIME type served for a request path, from its extension. */
std::string mime_type_for(std::string_view path);

}  // namespace vondo::shell
