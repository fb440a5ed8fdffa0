/*
 * Checks minisign signatures with OpenSSL. The key and signature texts are split into lines,
 * decoded from base64 and cut into fixed fields; the package is hashed separately, in pieces,
 * through Blake2b512. Verification then compares key ids, checks the signature over the finished
 * digest, and last checks the second signature that covers the trusted comment. Each step returns
 * an error at the first mismatch, so success means that all of them passed.
 */
#include "shell/minisign.hpp"

#include <algorithm>
#include <memory>

namespace vondo::shell::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// Two algorithm letters, the eight-byte key id, then the key itself, 42 bytes in all; a signature
// has the same head before its 64 bytes, which makes 74.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

/** The lines of `text` without their line ends ("\n" or "\r\n"); a last empty line is dropped. */
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // Empty lines in the middle are kept and count: "a\n\nb\n" gives three lines. The parsers rely
  // on this when they demand an exact number of lines.
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool ed25519_verifies(const std::array<std::uint8_t, 32>& key, std::span<const std::uint8_t> message,
                      const std::array<std::uint8_t, 64>& signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
  if (!pkey || !context) return false;
  // The digest argument is null because Ed25519 hashes internally and OpenSSL accepts no separate
  // digest for it. For the same reason the message goes in whole, in one call.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Padding is required, so the length must be a multiple of four; empty text is an error, not an
  // empty result.
  if (text.empty() || text.size() % 4 != 0) return fail("not base64");
  std::size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the trailing padding counts as zero bits. An equals sign anywhere earlier reaches
    // base64_value and fails the decode.
    const bool pad = i >= text.size() - padding;
    const int value = pad ? 0 : base64_value(text[i]);
    if (value < 0) return fail("not base64");
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
    }
  }
  // Padded groups still produced three bytes, so the surplus is cut here. "TQ==" has values 19,
  // 16, 0, 0, which give 4D 00 00; with two padding characters only 4D, the letter M, remains.
  out.resize(out.size() - padding);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  const Error bad = fail("The built-in update key is not a minisign public key.");
  auto file = decode_base64(base64_file);
  if (!file.ok()) return bad;
  const std::string text(file->begin(), file->end());
  const auto lines = lines_of(text);
  // Exactly two lines, the comment and the key; a final line end adds no third.
  if (lines.size() != 2 || lines[0].rfind(kUntrusted, 0) != 0) return bad;
  auto raw = decode_base64(lines[1]);
  if (!raw.ok() || raw->size() != kKeyBytes || (*raw)[0] != 'E' || (*raw)[1] != 'd') return bad;
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  const Error bad = fail("The update's signature is not a minisign signature.");
  const auto lines = lines_of(text);
  if (lines.size() != 4 || lines[0].rfind(kUntrusted, 0) != 0 || lines[2].rfind(kTrusted, 0) != 0) return bad;
  auto raw = decode_base64(lines[1]);
  if (!raw.ok() || raw->size() != kSignatureBytes) return bad;
  // Tested before the general algorithm check so that this known but unsupported kind gets its own
  // message. The case of the second letter decides: "Ed" is refused here, "ED" goes on.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    return fail(
        "The update's signature covers the whole file instead of its BLAKE2b digest; Vondo accepts only "
        "prehashed signatures.");
  }
  if ((*raw)[0] != 'E' || (*raw)[1] != 'D') return bad;
  auto global = decode_base64(lines[3]);
  if (!global.ok() || global->size() != 64) return bad;
  Signature signature;
  std::copy_n(raw->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, signature.signature.begin());
  // Stored without its prefix, because comment_signed rebuilds the signed bytes from the comment
  // text alone.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

std::string key_id_text(const KeyId& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // The id is kept little-endian: its text reads from the last byte.
  for (std::size_t i = id.size(); i-- > 0;) {
    // High half first: the byte 0x3C adds "3C", so an id always gives sixteen digits.
    text += kDigits[id[i] >> 4];
    text += kDigits[id[i] & 15];
  }
  return text;
}

Blake2b512::Blake2b512() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_blake2b512(), nullptr); }
Blake2b512::~Blake2b512() { EVP_MD_CTX_free(context_); }
void Blake2b512::update(const void* data, std::size_t size) { EVP_DigestUpdate(context_, data, size); }
// Call once, after the last update; the context is not started again for another message.
Digest Blake2b512::finish() {
  Digest digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_, digest.data(), &size);
  return digest;
}

namespace {

// Compared before any signature check, so a release signed with a different key is reported with
// both ids rather than as a damaged package.
Status same_key(const PublicKey& key, const Signature& signature) {
  if (signature.key_id == key.key_id) return ok_status();
  return fail("The update was signed with another key (key id " + key_id_text(signature.key_id) + ", expected " +
              key_id_text(key.key_id) + "). Nothing was installed.");
}

Status comment_signed(const PublicKey& key, const Signature& signature) {
  // The second signature covers the 64 signature bytes followed by the comment, so a 20-byte
  // comment makes an 84-byte message. This ties the comment to its signature: one copied from
  // another release does not verify.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verifies(key.key, global, signature.global_signature)) {
    return fail("The update's trusted comment is not signed by the release key. Nothing was installed.");
  }
  return ok_status();
}

}  // namespace

// Needs no digest, so it can run before the package is hashed, but it proves nothing about the
// package; that takes verify_prehashed.
Status verify_trusted_comment(const PublicKey& key, const Signature& signature) {
  if (auto same = same_key(key, signature); !same.ok()) return same;
  return comment_signed(key, signature);
}

Status verify_prehashed(const PublicKey& key, const Signature& signature, const Digest& digest) {
  if (auto same = same_key(key, signature); !same.ok()) return same;
  // The signed message is the raw 64-byte digest, not its hexadecimal text and not the package
  // itself.
  if (!ed25519_verifies(key.key, digest, signature.signature)) {
    return fail("The update's signature does not match the downloaded package. Nothing was installed.");
  }
  return comment_signed(key, signature);
}

}  // namespace vondo::shell::minisign
