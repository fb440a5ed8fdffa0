// PNG encoding of the pictures the capture stores and their thumbnails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shell/ipc.hpp"
#include "shell/result.hpp"

namespace vondo::clipboard {

/** Rows of 8-bit samples: `channels` 3 (RGB) or 4 (RGBA), `stride` bytes from one row to the next. */
struct PngRows {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  int channels = 4;
  /** With 4 channels: false writes RGB, dropping the fourth sample of every pixel. */
  bool keep_alpha = true;
};

/**
 * The rows as a PNG file. Every row is Paeth-filtered and the filtered rows are compressed with zlib's
 * run-length strategy: two to four times faster than trying each filter per row with the default
 * strategy, for files up to a fifth larger on screenshots (photos and noise come out the same size).
 */
Result<shell::Bytes> write_png(const PngRows& rows);

}  // namespace vondo::clipboard
