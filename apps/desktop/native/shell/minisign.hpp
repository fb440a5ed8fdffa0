// Minisign signatures, as the release key signs update packages: the public key (algorithm "Ed", an
// 8-byte key id, a 32-byte Ed25519 key) and the signature file (an untrusted comment line; the
// algorithm, key id and Ed25519 signature of the BLAKE2b-512 digest of the file; the trusted comment;
// the global signature over the signature and the trusted comment). Only prehashed signatures ("ED")
// are accepted; the older form that signs the whole file is refused.
//
// No state; any thread. The failure texts are whole sentences that reach the user's update status.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace vondo::shell::minisign {

using KeyId = std::array<std::uint8_t, 8>;
using Digest = std::array<std::uint8_t, 64>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

/** Strict padded base64 (RFC 4648); nothing for any other text. */
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

/**
 * The key from the base64 text of a public-key file (its comment line, then the key line), as it is
 * built into the program. Errors: "The built-in update key is not a minisign public key."
 */
Result<PublicKey> parse_public_key(std::string_view base64_file);

/** A signature file's text. Errors name what is wrong (not minisign, legacy algorithm). */
Result<Signature> parse_signature(std::string_view text);

/** The key id as minisign prints it: 16 upper-case hexadecimal digits, the little-endian number. */
std::string key_id_text(const KeyId& id);

/** A running BLAKE2b-512. Not copyable; one thread at a time. */
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;
  void update(const void* data, std::size_t size);
  /** The digest; the state is spent afterwards. */
  Digest finish();

 private:
  EVP_MD_CTX* context_;
};

/**
 * Verifies what a signature says before its package is fetched: the key ids agree and the global
 * signature covers the signature and the trusted comment, so the comment's claims are the release
 * key's. Any failure is a sentence saying which.
 */
Status verify_trusted_comment(const PublicKey& key, const Signature& signature);

/**
 * Verifies a package whose BLAKE2b-512 digest is `digest` against `signature` under `key`: the key ids
 * agree, the signature covers the digest, and the global signature covers the signature and the
 * trusted comment. Any failure is a sentence saying which.
 */
Status verify_prehashed(const PublicKey& key, const Signature& signature, const Digest& digest);

}  // namespace vondo::shell::minisign
