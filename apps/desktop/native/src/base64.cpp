/*
 * Turns bytes into standard padded Base64 text and back. Encoding works on three-byte groups and
 * writes into a buffer already filled with '='; decoding looks characters up in a table built at
 * compile time from the same alphabet, so the two directions cannot drift apart. Decoding is
 * strict: a wrong length, a foreign symbol or stray bits before the padding give an error instead
 * of bytes.
 */
#include "base64.hpp"

#include <array>

namespace vondo::base64 {
namespace {

constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/** Each byte's value in the alphabet, or -1: one table look-up per character (data URLs run to 100 MiB). */
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> values{};
  // -1 marks bytes outside the alphabet; zero cannot, being the value of 'A'.
  values.fill(-1);
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}();

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  // Written in place into a buffer of the final size: sealed clip texts run to megabytes.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* to = out.data();
  const std::uint8_t* from = bytes.data();
  const std::size_t whole = bytes.size() / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3, to += 4) {
    const std::uint32_t n = (std::uint32_t{from[i]} << 16) | (std::uint32_t{from[i + 1]} << 8) | from[i + 2];
    to[0] = kAlphabet[(n >> 18) & 63];
    to[1] = kAlphabet[(n >> 12) & 63];
    to[2] = kAlphabet[(n >> 6) & 63];
    to[3] = kAlphabet[n & 63];
  }
  if (const std::size_t rest = bytes.size() - whole; rest > 0) {
    // Missing bytes count as zero and the untouched places keep their '=': the single byte 0x41
    // gives "QQ==".
    const std::uint32_t n = (std::uint32_t{from[whole]} << 16) | (rest == 2 ? std::uint32_t{from[whole + 1]} << 8 : 0);
    to[0] = kAlphabet[(n >> 18) & 63];
    to[1] = kAlphabet[(n >> 12) & 63];
    if (rest == 2) to[2] = kAlphabet[(n >> 6) & 63];
  }
  return out;
}

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
  auto value_of = [](char c) -> int { return kValues[static_cast<unsigned char>(c)]; };
  if (text.size() % 4 != 0) return fail("Invalid input length " + std::to_string(text.size()));
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only one or two closing '=' count as padding and read as zero bits; an '=' anywhere else is
    // looked up, gives -1 and fails.
    const bool pad = i >= text.size() - padding;
    const int v = pad ? 0 : value_of(text[i]);
    if (v < 0)
      return fail("Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " +
                  std::to_string(i) + ".");
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
    }
  }
  // Padding must only stand for bits that are zero, as the canonical encoder writes them.
  if (padding > 0) {
    // 'Q' is 16, with its low four bits clear, so "QQ==" passes; 'R' is 17, so "QR==" fails.
    const std::uint8_t last_value = static_cast<std::uint8_t>(value_of(text[text.size() - padding - 1]));
    if ((padding == 1 && (last_value & 0x3) != 0) || (padding == 2 && (last_value & 0xf) != 0)) {
      return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[text.size() - padding - 1])) +
                  ", offset " + std::to_string(text.size() - padding - 1) + ".");
    }
    // Each group added three bytes, so the padded ones go: "QQ==" yields 0x41, 0, 0 and keeps the
    // first.
    out.resize(out.size() - padding);
  }
  return out;
}

}  // namespace vondo::base64
