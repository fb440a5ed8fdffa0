/*
 * Checks that encoding gives the padded standard text, that decoding reverses it, and that
 * decoding rejects text an encoder would not produce.
 */
#include "base64.hpp"

#include <gtest/gtest.h>

namespace vondo::base64 {
namespace {

TEST(Base64Test, RoundTripAndStrictDecoding) {
  // RFC 4648's vectors: every length of tail, each padded.
  const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [text, encoded] : vectors) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(encode(bytes), encoded) << text;
    auto decoded = decode(encode(bytes));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, bytes);
  }
  // 769 bytes is one more than a multiple of three, so the text ends in two padding signs. Since 7
  // is odd, i * 7 passes through all 256 byte values in each run of 256.
  std::vector<std::uint8_t> every(256 * 3 + 1);
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint8_t>(i * 7);
  auto decoded = decode(encode(every));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, every);
  // In turn: padding missing, a character outside the alphabet, padding inside a group, and unused
  // low bits that are not zero ("Zg==" is the valid form).
  for (const char* bad : {"Zm9", "Zm9v!A==", "Zm=v", "Zh=="}) EXPECT_FALSE(decode(bad).ok()) << bad;
}

}  // namespace
}  // namespace vondo::base64
