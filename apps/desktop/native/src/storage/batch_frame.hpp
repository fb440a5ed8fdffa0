// A write batch that carries one long body as bytes beside its statements, so a large clip text
// crosses from the page once, unquoted, and is sealed here rather than in the page.
//
// The frame: a 32-bit big-endian length, that many bytes of JSON `{"statements": [...]}` in the form
// `database_execute_batch` takes, then the body (the rest of the frame, UTF-8 text). A parameter may
// stand for the body in one of two ways, each an object with exactly one key:
//   {"$body": "text"}                        the body as TEXT;
//   {"$sealedBody": {"json": J, "at": P, "keyId": K}}
//                                            the JSON text J with the value at the JSON pointer P
//                                            replaced by the body's envelope {"keyId": K, "iv", "ciphertext"}
//                                            (AES-256-GCM under the key of the `vondo-seal-key` header, a
//                                            random 12-byte IV, ciphertext followed by the tag, both
//                                            base64), as TEXT. J keeps its key order.
// The envelope is byte for byte what the page's own sealing makes for the same key and IV, so the rows
// written either way read the same.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aead.hpp"
#include "storage.hpp"

namespace vondo::storage {

inline constexpr std::string_view kSealKeyHeader = "vondo-seal-key";

using SealIv = aead::Iv;

/**
 * The statements of a frame with every body parameter replaced by its value. `seal_key` is the base64
 * group key (needed only when a parameter seals); `iv`, when given, replaces the random IV (tests).
 * Errors name what is wrong: "batch frame is shorter than its header", "batch frame's statements are
 * not JSON", "batch body is not UTF-8", "batch frame needs a vondo-seal-key header", "seal key is not
 * 32 bytes of base64", "unknown body parameter", and the statement errors of `decode_statement`.
 */
Result<std::vector<DatabaseStatement>> decode_batch_frame(std::span<const std::uint8_t> frame,
                                                          std::optional<std::string_view> seal_key,
                                                          std::optional<SealIv> iv = std::nullopt);

}  // namespace vondo::storage
