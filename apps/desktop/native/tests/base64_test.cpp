#include "base64.hpp"

#include <gtest/gtest.h>

namespace vondo::base64 {
namespace {

TEST(Base64Test, RoundTripAndStrictDecoding) {
  for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto decoded = decode(encode(bytes));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, bytes);
  }
  EXPECT_EQ(encode(std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
  for (const char* bad : {"Zm9", "Zm9v!A==", "Zm=v", "Zh=="}) EXPECT_FALSE(decode(bad).ok()) << bad;
}

}  // namespace
}  // namespace vondo::base64
