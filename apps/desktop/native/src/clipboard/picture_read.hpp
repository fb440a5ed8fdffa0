// Reading a picture another program put on the clipboard, for the composer's "Paste image".
#pragma once

#include <cstddef>
#include <optional>

#include "shell/ipc.hpp"
#include "shell/result.hpp"

namespace vondo::clipboard {

/** Pictures larger than this are not handed to a window by `read_clipboard_picture`. */
inline constexpr std::size_t kMaxReadPictureBytes = 64 * 1024 * 1024;

/**
 * The encoded bytes of the first picture the clipboard's owner offers (PNG, JPEG, GIF, WebP, then
 * BMP), as the owner sent them; none when it offers no picture or cannot be read. Error: "That image
 * is too large." past `kMaxReadPictureBytes`. Blocks like `read_clipboard_text`; the blocking pool.
 */
Result<std::optional<shell::Bytes>> read_clipboard_picture();

}  // namespace vondo::clipboard
