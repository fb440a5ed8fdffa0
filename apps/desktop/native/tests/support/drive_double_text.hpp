// Text helpers of the cloud-drive double: query and form fields, percent decoding, base64url and the
// PKCE challenge of a verifier.
#pragma once

#include <openssl/evp.h>

#include <cctype>
#include <map>
#include <string>
#include <string_view>

namespace vondo::testing::drive_text {

// Decodes in one pass: a decoded byte goes straight to the output and is not looked at again, so
// "%2B" yields a literal '+' even when plus_is_space is set, and "%2541" yields "%41".
inline std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%') {
      const auto hex = [](char h) {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      const int high = i + 1 < text.size() ? hex(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hex(text[i + 2]) : -1;
      // A malformed or cut-off escape is not an error: only the '%' is copied, and the characters
      // after it go through the loop as ordinary text, so "%4" and "%zz" come out unchanged.
      if (high < 0 || low < 0) {
        out += c;
        continue;
      }
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Unsigned, because a negative char would be undefined for isalnum and would index hex out of
    // bounds; UTF-8 bytes C3 A9 become "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

/** "a=1&b=2" (form-encoded) as a map; the last of repeated names wins. */
inline std::map<std::string, std::string> fields(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    const auto end = text.find('&');
    const std::string_view part = text.substr(0, end);
    const auto equals = part.find('=');
    if (!part.empty()) {
      // Splitting comes before decoding, so "%26" and "%3D" stay inside a name or value. Only the
      // first '=' separates: "a=b=c" gives "b=c", and a bare "a" gives an empty value.
      out[percent_decode(part.substr(0, equals), true)] =
          equals == std::string_view::npos ? "" : percent_decode(part.substr(equals + 1), true);
    }
    // Must precede the removal below: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

/** The target's path and its query fields. */
inline std::pair<std::string, std::map<std::string, std::string>> split_target(const std::string& target) {
  const auto mark = target.find('?');
  if (mark == std::string::npos) return {target, {}};
  // Cuts at the first '?'; the path stays percent-encoded while the fields are decoded.
  return {target.substr(0, mark), fields(std::string_view(target).substr(mark + 1))};
}

inline std::string base64url(const unsigned char* data, std::size_t size) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    // Packs up to three bytes into 24 bits, with zeros for missing ones. The single byte 0x4D
    // gives the indexes 19 and 16, hence "TQ".
    const unsigned value = (data[i] << 16) | (i + 1 < size ? data[i + 1] << 8 : 0) | (i + 2 < size ? data[i + 2] : 0);
    out += alphabet[(value >> 18) & 63];
    out += alphabet[(value >> 12) & 63];
    if (i + 1 < size) out += alphabet[(value >> 6) & 63];
    if (i + 2 < size) out += alphabet[value & 63];
  }
  return out;
}

/** The S256 challenge of a PKCE verifier: base64url of its SHA-256, unpadded. */
inline std::string pkce_challenge(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  // A 32-byte digest makes 43 characters: ten full groups of four, then three for the last two
  // bytes.
  return base64url(digest, length);
}

}  // namespace vondo::testing::drive_text
