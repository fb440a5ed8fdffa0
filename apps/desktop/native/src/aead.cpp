// AES-256-GCM sealing and opening through OpenSSL, and random IVs from the kernel.
#include "aead.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace vondo::aead {
namespace {

// Lets the smart pointer release the context on every way out of the sealing and opening
// functions, early returns included.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

/** GCM lengths are ints; everything sealed here is read whole into memory and stays far below that. */
bool fits_int(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

// Collects bytes until the IV is full, because getrandom may hand over fewer than asked: if 5
// arrive first, the next call asks for the other 7 at offset 5.
std::optional<Iv> random_iv(std::error_code& error) {
  Iv iv{};
  std::size_t filled = 0;
  while (filled < iv.size()) {
    ssize_t n = ::getrandom(iv.data() + filled, iv.size() - filled, 0);
    // A signal cut the call short before any byte came; `filled` is unchanged, so the same request
    // is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::error_code(errno, std::generic_category());
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(n);
  }
  return iv;
}

// The result is one buffer, ciphertext first and tag last: 5 plaintext bytes give 21 bytes. The
// caller must never use an IV twice with the same key, since GCM loses its protection then.
std::optional<Bytes> seal(const Key& key, const Iv& iv, ByteView plaintext) {
  if (!fits_int(plaintext.size())) return std::nullopt;
  CipherContext context(EVP_CIPHER_CTX_new());
  // No IV length is set because OpenSSL's GCM default is 12 bytes, the size of `Iv`; another size
  // would need an extra control call first.
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), iv.data()) != 1) {
    return std::nullopt;
  }
  Bytes out(plaintext.size() + kTagSize);
  int length = 0;
  // Empty input skips the update and still succeeds; the output is then the 16-byte tag alone.
  if (!plaintext.empty() && EVP_EncryptUpdate(context.get(), out.data(), &length, plaintext.data(),
                                              static_cast<int>(plaintext.size())) != 1) {
    return std::nullopt;
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(context.get(), out.data() + length, &tail) != 1) return std::nullopt;
  // The tag is written at `plaintext.size()`, so the ciphertext must end exactly there.
  if (static_cast<std::size_t>(length) + static_cast<std::size_t>(tail) != plaintext.size()) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + plaintext.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

// Plaintext is written before the tag is verified, so the buffer may be used only after a true
// result.
bool open_into(const Key& key, const Iv& iv, ByteView sealed, std::span<std::uint8_t> plaintext) {
  // The length test comes first because the unsigned subtraction below would wrap for input
  // shorter than a tag.
  if (sealed.size() < kTagSize || !fits_int(sealed.size())) return false;
  const std::size_t size = sealed.size() - kTagSize;
  if (plaintext.size() != size) return false;
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), iv.data()) != 1) {
    return false;
  }
  int length = 0;
  if (size > 0 &&
      EVP_DecryptUpdate(context.get(), plaintext.data(), &length, sealed.data(), static_cast<int>(size)) != 1) {
    return false;
  }
  // The tag is only read by the cipher; OpenSSL's interface takes it as non-const.
  std::array<std::uint8_t, kTagSize> tag{};
  std::memcpy(tag.data(), sealed.data() + size, kTagSize);
  // The expected tag must be set before the final call, which compares it and decides the result.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) return false;
  int tail = 0;
  return EVP_DecryptFinal_ex(context.get(), plaintext.data() + length, &tail) == 1;
}

std::optional<Bytes> open(const Key& key, const Iv& iv, ByteView sealed) {
  // Repeated from `open_into` because the buffer is sized first: 10 bytes minus 16 would wrap to a
  // huge allocation.
  if (sealed.size() < kTagSize) return std::nullopt;
  Bytes out(sealed.size() - kTagSize);
  if (!open_into(key, iv, sealed, out)) return std::nullopt;
  return out;
}

}  // namespace vondo::aead
