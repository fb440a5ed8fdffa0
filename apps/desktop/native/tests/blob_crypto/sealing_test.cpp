/*
 * Checks the sealing functions directly, without commands or files. Shared vectors tie the id, the
 * deterministic IV and the sealed bytes to fixed results, and each one is opened again to close
 * the circle. The other tests cover damaged input, the texts accepted for keys and IVs, base64
 * tails and the shape of an id. Results carry either a value or a message, so ok() is checked
 * before the value is used wherever failure is expected.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "blob_crypto.hpp"

namespace vondo::blob_crypto {
namespace {

using json = nlohmann::json;

json read_vectors(const char* name) {
  std::ifstream file(std::string(VONDO_TESTDATA_DIR) + "/" + name);
  return json::parse(file);
}

// Takes digits in pairs, so "10ff" gives 0x10 and 0xff, and ignores a last digit without a
// partner.
Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(BlobSealingTest, SharedVectorsSealToTheSameFiles) {
  json vectors = read_vectors("blob-seal.json");
  // The label is compared as well, so a change to the constant shows up here by name and not just
  // as IVs that differ.
  EXPECT_EQ(vectors["blobIvLabel"].get<std::string>(), kBlobIvLabel);
  // With an empty list the loop below would run no checks and the test would pass.
  ASSERT_FALSE(vectors["seal"].empty());
  for (const auto& v : vectors["seal"]) {
    SCOPED_TRACE(v["name"].get<std::string>());
    const Bytes plaintext = from_hex(v["plaintextHex"]);
    auto key = parse_key(v["key"].get<std::string>());
    ASSERT_TRUE(key.ok());
    // The IV is computed from the key and the plaintext, so sealing the same content under the
    // same key gives the same bytes each time.
    const Iv iv = deterministic_iv(*key, plaintext);
    EXPECT_EQ(blob_id(plaintext), v["id"].get<std::string>());
    EXPECT_EQ(encode_base64(iv), v["deterministicIv"].get<std::string>());
    auto sealed = seal(*key, iv, plaintext);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(*sealed, from_hex(v["sealedHex"]));
    EXPECT_EQ(sealed->size(), plaintext.size() + kTagSize);
    auto opened = open(*key, iv, *sealed);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, plaintext);
  }
}

TEST(BlobSealingTest, EmptyPlaintextSealsToJustTheTag) {
  auto key = parse_key(encode_base64(Bytes(32, 7)));
  ASSERT_TRUE(key.ok());
  auto sealed = seal(*key, *random_iv(), {});
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->size(), 16u);
  EXPECT_EQ(blob_id({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(BlobSealingTest, OpenRefusesWrongKeyWrongIvAndDamage) {
  Key key{};
  key.fill(1);
  Key other = key;
  // One bit in the last byte is enough, which also shows that the whole key is used and not just
  // its beginning.
  other[31] ^= 1;
  const Iv iv = *random_iv();
  Iv other_iv = iv;
  other_iv[0] ^= 0x80;
  const Bytes plaintext = text_bytes("a picture, say");
  const Bytes sealed = *seal(key, iv, plaintext);
  Bytes flipped = sealed;
  flipped[3] ^= 1;
  Bytes bad_tag = sealed;
  bad_tag.back() ^= 1;
  const Bytes truncated(sealed.begin(), sealed.end() - 1);
  // 15 bytes is one short of the tag, so open() must refuse on length before it looks for a tag.
  const Bytes too_short(sealed.begin(), sealed.begin() + 15);

  // The members are references, so the table copies nothing and relies on the locals above staying
  // alive.
  struct Case {
    const char* name;
    const Key& key;
    const Iv& iv;
    const Bytes& bytes;
  } cases[] = {{"wrong key", other, iv, sealed},   {"wrong IV", key, other_iv, sealed},
               {"flipped byte", key, iv, flipped}, {"damaged tag", key, iv, bad_tag},
               {"truncated", key, iv, truncated},  {"shorter than the tag", key, iv, too_short}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open(c.key, c.iv, c.bytes);
    ASSERT_FALSE(opened.ok());
    // All six causes give the same message, so a caller cannot tell a wrong key from damaged data.
    EXPECT_EQ(opened.message(), "blob does not decrypt under this key");
  }
  // The untouched bytes still open, so the refusals above come from the changes and not from a bad
  // seal.
  EXPECT_EQ(*open(key, iv, sealed), plaintext);
}

// Two equal 12-byte random values are too unlikely to matter, so a failure here means that the
// source repeats.
TEST(BlobSealingTest, RandomIvsDiffer) { EXPECT_NE(*random_iv(), *random_iv()); }

TEST(BlobSealingTest, KeyAndIvTexts) {
  const std::string key44 = encode_base64(Bytes(32, 0xfe));
  const std::string iv16 = encode_base64(Bytes(12, 0x01));
  // 32 bytes need eleven groups of four characters, the last one padded, which makes 44. Twelve
  // bytes fill four groups exactly, so an IV's text has no padding.
  ASSERT_EQ(key44.size(), 44u);
  ASSERT_EQ(iv16.size(), 16u);
  // Each text goes through both parsers. Base64 is judged before length: the 16-character IV text
  // decodes and then fails as a key for its size, while a key text without its padding fails as
  // base64 in both.
  struct Case {
    std::string text;
    const char* key_error;  // nullptr: accepted as a key
    const char* iv_error;   // nullptr: accepted as an IV
  } cases[] = {
      {key44, nullptr, "blob IV is not 12 bytes"},
      {iv16, "blob key is not 32 bytes", nullptr},
      {"", "blob key is not 32 bytes", "blob IV is not 12 bytes"},
      {key44.substr(0, 43), "blob key is not base64", "blob IV is not base64"},         // padding left out
      {key44.substr(0, 42) + "/=", "blob key is not base64", "blob IV is not base64"},  // stray low bits
      {key44.substr(0, 43) + "==", "blob key is not base64", "blob IV is not base64"},
      {"-" + key44.substr(1), "blob key is not base64", "blob IV is not base64"},  // URL-safe alphabet
      {"AAAA====", "blob key is not base64", "blob IV is not base64"},
      {"AA=A", "blob key is not base64", "blob IV is not base64"},
      {std::string(43, 'A') + "=", nullptr, "blob IV is not 12 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto key = parse_key(c.text);
    auto iv = parse_iv(c.text);
    if (c.key_error) {
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(key.message(), c.key_error);
    } else {
      EXPECT_TRUE(key.ok()) << key.message();
    }
    if (c.iv_error) {
      ASSERT_FALSE(iv.ok());
      EXPECT_EQ(iv.message(), c.iv_error);
    } else {
      EXPECT_TRUE(iv.ok()) << iv.message();
    }
  }
}

TEST(BlobSealingTest, Base64RoundTripsEveryTailLength) {
  // Lengths 0 to 7 cover each remainder of three at least twice, including the empty input, whose
  // text is empty.
  for (std::size_t n = 0; n < 8; ++n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(0xf0 + i);
    const std::string text = encode_base64(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(decode_base64_canonical(text), bytes) << text;
  }
}

TEST(BlobSealingTest, BlobIds) {
  const std::string good(64, 'a');
  EXPECT_TRUE(is_blob_id(good));
  EXPECT_TRUE(is_blob_id("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  // The last three need care: an empty string, characters just below "0" in ASCII, and a zero byte
  // in a string that still has the full length of 64, so length alone does not reject it.
  for (const std::string& bad :
       {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", std::string(),
        std::string(62, 'a') + "/.", std::string(63, 'a') + '\0'}) {
    EXPECT_FALSE(is_blob_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace vondo::blob_crypto
