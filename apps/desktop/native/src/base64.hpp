// Standard base64 (RFC 4648 alphabet, with padding), for data URLs, fingerprints and keys.
//
// No state; any thread. `decode` is strict: one text per byte string, so what it accepts `encode` gives
// back unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace vondo::base64 {

/** The padded encoding of the bytes. */
std::string encode(std::span<const std::uint8_t> bytes);

/**
 * The bytes of a padded text: its length a multiple of 4, "=" only as the last one or two characters,
 * and the bits the padding stands for zero. Errors: "Invalid input length N", "Invalid symbol B, offset
 * I.", "Invalid last symbol B, offset I.".
 */
Result<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace vondo::base64
