// The labels and constructions the front end's key module shares with every device, recomputed here with
// OpenSSL from testdata/keys.json, so that a change on either side shows up as a broken vector.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "blob_crypto.hpp"

namespace vondo::blob_crypto {
namespace {

using json = nlohmann::json;

// Parses the vector file anew at each call, so no test sees another's changes to the tree. If the
// file can't be opened, the stream is unreadable and json::parse throws, which fails the test
// before anything is compared.
json keys_vectors() {
  std::ifstream file(std::string(VONDO_TESTDATA_DIR) + "/keys.json");
  return json::parse(file);
}

// Takes two digits at a time, so "0aff" gives the bytes 10 and 255. An empty string gives no
// bytes, and the bound i + 1 < hex.size() keeps substr on whole pairs.
Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A text the decoder refuses is reported as a failure and becomes empty bytes. EXPECT is used
// because ASSERT can't return from a function that has a result, so the calling test goes on and
// its later comparisons fail too.
Bytes b64(const std::string& text) {
  auto bytes = decode_base64_canonical(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(Bytes{});
}

Bytes hmac_sha256(const Bytes& key, std::string_view message) {
  // SHA-256 gives 32 bytes, so the buffer has its full size before HMAC writes into it.
  Bytes out(32);
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out.data(), &length);
  return out;
}

// Lets unique_ptr release keys through OpenSSL, also when an ASSERT leaves a test early.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

TEST(SharedKeyVectorsTest, LabelsHaveTheirFixedLengthsAndTheBlobLabelIsOurs) {
  json v = keys_vectors();
  EXPECT_EQ(v["labels"]["blobIv"].get<std::string>(), kBlobIvLabel);
  const std::pair<const char*, std::size_t> lengths[] = {
      {"blobIv", 17}, {"pairKey", 18}, {"relayGroup", 21}, {"lanDiscovery", 23}, {"lanHello", 18}};
  for (const auto& [name, length] : lengths) {
    const std::string label = v["labels"][name];
    EXPECT_EQ(label.size(), length) << name;
    // The bounds shut out control characters, space (0x20) and DEL (0x7f). A byte of a multi-byte
    // UTF-8 character fails as well: it is negative where char is signed and above 0x7f where it
    // is not.
    for (char c : label) EXPECT_TRUE(c > 0x20 && c < 0x7f) << name;
  }
}

TEST(SharedKeyVectorsTest, TagsAreTruncatedMacsOfTheLabelAndKeyId) {
  json v = keys_vectors();
  const Bytes key = b64(v["groupKey"]["key"]);
  const std::string id = v["groupKey"]["id"];
  // The label and id are joined without a separator; the label's fixed length, 21 characters here,
  // marks where the id begins. The 32-byte MAC is 44 characters in base64, and the 22 kept carry
  // 22 * 6 = 132 of its 256 bits.
  EXPECT_EQ(encode_base64(hmac_sha256(key, v["labels"]["relayGroup"].get<std::string>() + id)).substr(0, 22),
            v["tags"]["relayGroupTag"].get<std::string>());
  EXPECT_EQ(encode_base64(hmac_sha256(key, v["labels"]["lanDiscovery"].get<std::string>() + id)).substr(0, 22),
            v["tags"]["lanDiscoveryTag"].get<std::string>());
}

TEST(SharedKeyVectorsTest, HelloIsSignedAndProvenOverItsProofText) {
  json v = keys_vectors();
  const json& hello = v["hello"]["message"];
  const json& identity = v["identities"]["a"];
  // The order and the separators are part of what is signed: the device id follows the label
  // directly, and a colon stands before each later field. Any change here alters both the proof
  // and the signature.
  const std::string proof_text = v["labels"]["lanHello"].get<std::string>() + hello["deviceId"].get<std::string>() +
                                 ":" + hello["publicKey"].get<std::string>() + ":" +
                                 hello["discoveryTag"].get<std::string>() + ":" + hello["nonce"].get<std::string>();
  EXPECT_EQ(proof_text, v["hello"]["proofText"].get<std::string>());
  // The device id is the first 12 base64 characters of the public key, which stand for its first 9
  // bytes.
  EXPECT_EQ(hello["deviceId"].get<std::string>(), identity["publicKey"].get<std::string>().substr(0, 12));
  EXPECT_EQ(hello["discoveryTag"], v["tags"]["lanDiscoveryTag"]);
  // The proof is keyed with the group key, which members share, while the signature checked below
  // comes from the device's own key.
  EXPECT_EQ(encode_base64(hmac_sha256(b64(v["groupKey"]["key"]), proof_text)), hello["proof"].get<std::string>());

  // The stored private key is the Ed25519 seed, from which OpenSSL works out the public key.
  // Comparing that with the file shows that the two halves belong together before the signature is
  // checked.
  const Bytes seed = b64(identity["privateKey"]);
  Pkey secret(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  ASSERT_TRUE(secret);
  Bytes public_key(32);
  std::size_t length = public_key.size();
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(secret.get(), public_key.data(), &length), 1);
  EXPECT_EQ(encode_base64(public_key), identity["publicKey"].get<std::string>());

  Pkey verifier(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  const Bytes signature = b64(hello["signature"]);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 hashes the message itself, so no digest is named, and the whole text goes to
  // EVP_DigestVerify in one call.
  ASSERT_EQ(EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, verifier.get()), 1);
  EXPECT_EQ(EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                             reinterpret_cast<const unsigned char*>(proof_text.data()), proof_text.size()),
            1);
}

TEST(SharedKeyVectorsTest, PairKeyIsHkdfOfTheX25519SecretUnderTheGroupKey) {
  json v = keys_vectors();
  Bytes x_public[2];
  Pkey x_secret[2];
  const char* names[] = {"a", "b"};
  for (int i = 0; i < 2; ++i) {
    const json& identity = v["identities"][names[i]];
    // The X25519 secret of an Ed25519 seed: the first half of its SHA-512 (X25519 clamps it).
    unsigned char digest[64];
    const Bytes seed = b64(identity["privateKey"]);
    ASSERT_EQ(EVP_Digest(seed.data(), seed.size(), digest, nullptr, EVP_sha512(), nullptr), 1);
    // The file holds this half as the digest gives it, before clamping.
    EXPECT_EQ(Bytes(digest, digest + 32), from_hex(identity["x25519PrivateHex"]));
    x_secret[i].reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, digest, 32));
    x_public[i].resize(32);
    std::size_t length = 32;
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(x_secret[i].get(), x_public[i].data(), &length), 1);
    EXPECT_EQ(x_public[i], from_hex(identity["x25519PublicHex"]));
  }
  for (int i = 0; i < 2; ++i) {  // both sides reach the same secret
    // The index 1 - i picks the other device: a's secret meets b's public key, then b's secret
    // meets a's.
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, x_public[1 - i].data(), 32));
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(x_secret[i].get(), nullptr),
                                                                        EVP_PKEY_CTX_free);
    Bytes shared(32);
    std::size_t length = shared.size();
    ASSERT_EQ(EVP_PKEY_derive_init(context.get()), 1);
    ASSERT_EQ(EVP_PKEY_derive_set_peer(context.get(), peer.get()), 1);
    ASSERT_EQ(EVP_PKEY_derive(context.get(), shared.data(), &length), 1);
    EXPECT_EQ(shared, from_hex(v["pairKey"]["sharedSecretHex"]));
  }

  const std::string a = v["identities"]["a"]["publicKey"];
  const std::string b = v["identities"]["b"]["publicKey"];
  // Sorting the two public keys as strings gives both devices the same info text, whichever of
  // them is a.
  const std::string info = v["labels"]["pairKey"].get<std::string>() + "|" + std::min(a, b) + "|" + std::max(a, b);
  EXPECT_EQ(info, v["pairKey"]["info"].get<std::string>());
  // The file's secret can stand in for a derived one, as both derivations were just compared with
  // it.
  Bytes ikm = from_hex(v["pairKey"]["sharedSecretHex"]);
  Bytes salt = b64(v["groupKey"]["key"]);
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
  // OSSL_PARAM entries hold pointers to writable memory and copy nothing, so the digest name and
  // the info get their own buffers, which must live until EVP_KDF_derive returns.
  char digest_name[] = "SHA256";
  std::string info_copy = info;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
                         OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.data(), ikm.size()),
                         OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
                         OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info_copy.data(), info_copy.size()),
                         OSSL_PARAM_construct_end()};
  Bytes derived(32);
  ASSERT_EQ(EVP_KDF_derive(context.get(), derived.data(), derived.size(), params), 1);
  EXPECT_EQ(encode_base64(derived), v["pairKey"]["key"].get<std::string>());
}

}  // namespace
}  // namespace vondo::blob_crypto
