// AES-256-GCM with a 12-byte IV and a 16-byte tag after the ciphertext, no associated data: the one
// envelope that blobs, sealed record bodies and the page's own sealing share.
//
// No state; any thread. The functions say only whether they worked; callers word the error for what
// they were sealing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

namespace vondo::aead {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;
using Iv = std::array<std::uint8_t, 12>;

inline constexpr std::size_t kTagSize = 16;

/** 12 bytes from the operating system, or nothing with the cause in `error`. */
std::optional<Iv> random_iv(std::error_code& error);

/** The ciphertext followed by the tag; nothing when the cipher fails or the input is too long for it. */
std::optional<Bytes> seal(const Key& key, const Iv& iv, ByteView plaintext);

/**
 * Opens into a buffer of exactly `sealed.size() - kTagSize` bytes; false for a wrong key, IV, tag or size
 * (input shorter than the tag included). What the buffer holds after a failure is undefined.
 */
bool open_into(const Key& key, const Iv& iv, ByteView sealed, std::span<std::uint8_t> plaintext);

/** The plaintext, or nothing as `open_into`. */
std::optional<Bytes> open(const Key& key, const Iv& iv, ByteView sealed);

}  // namespace vondo::aead
