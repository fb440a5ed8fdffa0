// A minisign signer for tests: a fresh Ed25519 key (made at test time) with a random key id, its
// public-key file in the base64 form the program builds in, and signature files over given bytes —
// prehashed ("ED", the BLAKE2b-512 digest) or the older whole-file form ("Ed").
#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vondo::testing {

class MinisignSigner {
 public:
  MinisignSigner() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &key) != 1) {
      throw std::runtime_error("Ed25519 key generation failed");
    }
    EVP_PKEY_CTX_free(context);
    key_.reset(key);
    RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size()));
  }

  /** Signs as another key that claims this one's id (a forged key id). */
  void claim_key_id_of(const MinisignSigner& other) { key_id_ = other.key_id_; }

  /** The public-key file, base64-encoded as a whole (comment line and key line). */
  std::string public_key_file_base64() const {
    std::array<std::uint8_t, 32> raw{};
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &size);
    std::string blob = "Ed";
    blob.append(key_id_.begin(), key_id_.end());
    blob.append(raw.begin(), raw.end());
    const std::string file = "untrusted comment: minisign public key\n" + encode(blob) + "\n";
    return encode(file);
  }

  /** A trusted comment as the release tooling writes it, naming the package's version. */
  static std::string release_comment(std::string_view version) {
    return "timestamp:1700000000\tfile:vondo.AppImage\tversion:" + std::string(version);
  }

  /** The signature file's text over `data`; `prehashed` false makes the older whole-file form. */
  std::string sign(std::string_view data, std::string trusted_comment, bool prehashed = true) const {
    std::string message(data);
    if (prehashed) {
      std::array<unsigned char, 64> digest{};
      unsigned int length = 0;
      EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr);
      message.assign(digest.begin(), digest.end());
    }
    const std::string signature = ed25519(message);
    std::string blob = prehashed ? "ED" : "Ed";
    blob.append(key_id_.begin(), key_id_.end());
    blob += signature;
    const std::string global = ed25519(signature + trusted_comment);
    return "untrusted comment: signature from a test key\n" + encode(blob) + "\ntrusted comment: " + trusted_comment +
           "\n" + encode(global) + "\n";
  }

  static std::string encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
  }

 private:
  std::string ed25519(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::array<unsigned char, 64> signature{};
    std::size_t size = signature.size();
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &size, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
      throw std::runtime_error("Ed25519 signing failed");
    }
    return std::string(signature.begin(), signature.end());
  }

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
  std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace vondo::testing
