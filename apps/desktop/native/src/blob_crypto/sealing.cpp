// Blob ids, the text forms of keys and IVs, and AES-256-GCM sealing with a random or deterministic IV.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <memory>
#include <system_error>

#include "aead.hpp"
#include "base64.hpp"
#include "blob_crypto.hpp"

namespace vondo::blob_crypto {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Deleters that let unique_ptr release the OpenSSL MAC objects on each way out of
// deterministic_iv, including the throw.
struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextFree {
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// Shared by parse_key and parse_iv. The two failures stay apart: text that does not decode gives
// the first message, decoded bytes of another length the second. For N = 32, the padded text of 31
// bytes is valid base64 and so fails on size. The size test must come before the copy, which reads
// exactly N bytes.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> parse_fixed(std::string_view text, const char* not_base64, const char* wrong_size) {
  auto bytes = decode_base64_canonical(text);
  if (!bytes) return fail(not_base64);
  if (bytes->size() != N) return fail(wrong_size);
  std::array<std::uint8_t, N> out{};
  std::memcpy(out.data(), bytes->data(), N);
  return out;
}

}  // namespace

// Throws instead of returning an error. Inside blob_seal that happens on the blob pool, so the
// caller gets "blob task failed: SHA-256 failed".
std::string blob_id(ByteView plaintext) {
  unsigned char digest[32];
  unsigned int length = 0;
  // SHA-256 over memory cannot fail short of an allocation failure inside OpenSSL.
  if (EVP_Digest(plaintext.data(), plaintext.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  std::string id(64, '0');
  for (std::size_t i = 0; i < 32; ++i) {
    // The high half of each byte comes first: 0xa7 becomes "a" then "7". The digits must stay
    // lower case, because is_blob_id rejects "A" to "F".
    id[2 * i] = kHex[digest[i] >> 4];
    id[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return id;
}

bool is_blob_id(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string encode_base64(ByteView bytes) { return base64::encode(bytes); }

// Drops the decoder's detailed error, so callers such as parse_fixed report only their own fixed
// text, which quotes nothing of a key.
std::optional<Bytes> decode_base64_canonical(std::string_view text) {
  auto bytes = base64::decode(text);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes.value());
}

Result<Key> parse_key(std::string_view text) {
  return parse_fixed<32>(text, "blob key is not base64", "blob key is not 32 bytes");
}

Result<Iv> parse_iv(std::string_view text) {
  return parse_fixed<12>(text, "blob IV is not base64", "blob IV is not 12 bytes");
}

// The two updates run as one message, label first and plaintext straight after it. Changing the
// label, the order or the cut to 12 bytes would give other IVs, and so other blob files, than the
// front end produces for the same input.
Iv deterministic_iv(const Key& key, ByteView plaintext) {
  std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  // A writable array because the OpenSSL parameter takes a non-const pointer. The length 0 passed
  // with it makes OpenSSL measure the string itself.
  char digest_name[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                         OSSL_PARAM_construct_end()};
  unsigned char out[32];
  std::size_t length = 0;
  // A failed fetch leaves mac null and therefore context null, so this first test covers both and
  // the later calls are not reached.
  if (!context || EVP_MAC_init(context.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(kBlobIvLabel.data()), kBlobIvLabel.size()) !=
          1 ||
      EVP_MAC_update(context.get(), plaintext.data(), plaintext.size()) != 1 ||
      EVP_MAC_final(context.get(), out, &length, sizeof out) != 1 || length != sizeof out) {
    // Only a broken crypto library gets here; nothing sensible can be sealed after it.
    throw std::runtime_error("HMAC-SHA-256 failed");
  }
  Iv iv{};
  // Keeps the first 12 of the 32 MAC bytes, the IV size used for sealing here.
  std::memcpy(iv.data(), out, iv.size());
  return iv;
}

Result<Iv> random_iv() {
  std::error_code error;
  auto iv = aead::random_iv(error);
  if (!iv) {
    return fail("no randomness for a blob IV: " + error.message() + " (os error " + std::to_string(error.value()) +
                ")");
  }
  return *iv;
}

Result<Bytes> seal(const Key& key, const Iv& iv, ByteView plaintext) {
  auto sealed = aead::seal(key, iv, plaintext);
  if (!sealed) return fail("blob encryption failed");
  return std::move(*sealed);
}

Status open_into(const Key& key, const Iv& iv, ByteView sealed, std::span<std::uint8_t> plaintext) {
  if (!aead::open_into(key, iv, sealed, plaintext)) return fail("blob does not decrypt under this key");
  return ok_status();
}

Result<Bytes> open(const Key& key, const Iv& iv, ByteView sealed) {
  auto opened = aead::open(key, iv, sealed);
  if (!opened) return fail("blob does not decrypt under this key");
  return std::move(*opened);
}

}  // namespace vondo::blob_crypto
