// Write batches with a body of bytes: the frame, its body parameters, and sealing the body into the
// envelope that records carry.
#include "batch_frame.hpp"

#include <glib.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "base64.hpp"

namespace vondo::storage {
namespace {

using ByteView = std::span<const std::uint8_t>;

constexpr std::size_t kTagSize = 16;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

Result<SealIv> random_iv() {
  SealIv iv{};
  std::size_t filled = 0;
  while (filled < iv.size()) {
    ssize_t n = ::getrandom(iv.data() + filled, iv.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("no randomness for a seal IV");
    filled += static_cast<std::size_t>(n);
  }
  return iv;
}

/** AES-256-GCM: the ciphertext followed by the 16-byte tag. */
Result<std::vector<std::uint8_t>> seal(const std::vector<std::uint8_t>& key, const SealIv& iv, ByteView plaintext) {
  const Error failed{"body encryption failed"};
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX)) return failed;
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), iv.data()) != 1) {
    return failed;
  }
  std::vector<std::uint8_t> out(plaintext.size() + kTagSize);
  int length = 0;
  if (!plaintext.empty() && EVP_EncryptUpdate(context.get(), out.data(), &length, plaintext.data(),
                                              static_cast<int>(plaintext.size())) != 1) {
    return failed;
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(context.get(), out.data() + length, &tail) != 1) return failed;
  if (static_cast<std::size_t>(length) + static_cast<std::size_t>(tail) != plaintext.size()) return failed;
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + plaintext.size()) != 1) {
    return failed;
  }
  return out;
}

/** What the body parameters of one frame need, worked out at most once. */
class Body {
 public:
  Body(ByteView bytes, std::optional<std::string_view> key, std::optional<SealIv> iv)
      : bytes_(bytes), key_text_(key), iv_(iv) {}

  Result<Json> text() {
    if (!text_) {
      if (g_utf8_validate_len(reinterpret_cast<const char*>(bytes_.data()), bytes_.size(), nullptr) == FALSE) {
        return fail("batch body is not UTF-8");
      }
      text_ = Json(std::string(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
    }
    return *text_;
  }

  /** The JSON text with the body's envelope at the pointer. */
  Result<Json> sealed_into(const Json& spec) {
    if (!spec.is_object() || spec.size() != 3 || !spec.contains("json") || !spec["json"].is_string() ||
        !spec.contains("at") || !spec["at"].is_string() || !spec.contains("keyId") || !spec["keyId"].is_string()) {
      return fail("$sealedBody takes json, at and keyId texts");
    }
    if (auto checked = text(); !checked.ok()) return checked.error();
    auto sealed = envelope_parts();
    if (!sealed.ok()) return sealed.error();
    OrderedJson document = OrderedJson::parse(spec["json"].get<std::string>(), nullptr, false);
    if (document.is_discarded()) return fail("$sealedBody json is not JSON");
    try {
      const OrderedJson::json_pointer at(spec["at"].get<std::string>());
      if (at.empty() || !document.contains(at)) return fail("$sealedBody points at no value");
      document[at] = OrderedJson{
          {"keyId", spec["keyId"].get<std::string>()}, {"iv", sealed->first}, {"ciphertext", sealed->second}};
    } catch (const nlohmann::json::exception&) {
      return fail("$sealedBody points at no value");
    }
    return Json(document.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
  }

 private:
  /** The IV and the ciphertext with its tag, both base64; one sealing serves every parameter. */
  Result<std::pair<std::string, std::string>> envelope_parts() {
    if (envelope_) return *envelope_;
    if (!key_text_) return fail("batch frame needs a vondo-seal-key header");
    auto key = base64::decode(*key_text_);
    if (!key.ok() || key->size() != 32) return fail("seal key is not 32 bytes of base64");
    SealIv iv{};
    if (iv_) {
      iv = *iv_;
    } else {
      auto random = random_iv();
      if (!random.ok()) return random.error();
      iv = *random;
    }
    auto sealed = seal(*key, iv, bytes_);
    if (!sealed.ok()) return sealed.error();
    envelope_ = std::pair{base64::encode(iv), base64::encode(*sealed)};
    return *envelope_;
  }

  ByteView bytes_;
  std::optional<std::string_view> key_text_;
  std::optional<SealIv> iv_;
  std::optional<Json> text_;
  std::optional<std::pair<std::string, std::string>> envelope_;
};

}  // namespace

Result<std::vector<DatabaseStatement>> decode_batch_frame(ByteView frame, std::optional<std::string_view> seal_key,
                                                          std::optional<SealIv> iv) {
  if (frame.size() < 4) return fail("batch frame is shorter than its header");
  const std::size_t length = (std::size_t{frame[0]} << 24) | (std::size_t{frame[1]} << 16) |
                             (std::size_t{frame[2]} << 8) | std::size_t{frame[3]};
  if (frame.size() - 4 < length) return fail("batch frame is shorter than its header");
  const auto* head = reinterpret_cast<const char*>(frame.data() + 4);
  Json document = Json::parse(head, head + length, nullptr, false);
  if (document.is_discarded() || !document.is_object() || !document.contains("statements") ||
      !document["statements"].is_array()) {
    return fail("batch frame's statements are not JSON");
  }
  Body body(frame.subspan(4 + length), seal_key, iv);
  std::vector<DatabaseStatement> statements;
  statements.reserve(document["statements"].size());
  for (const auto& element : document["statements"]) {
    auto statement = decode_statement(element);
    if (!statement.ok()) return statement.error();
    for (Json& param : statement->params) {
      if (!param.is_object()) continue;
      Result<Json> value = fail("unknown body parameter");
      if (param.size() == 1 && param.contains("$body") && param["$body"] == "text") {
        value = body.text();
      } else if (param.size() == 1 && param.contains("$sealedBody")) {
        value = body.sealed_into(param["$sealedBody"]);
      }
      if (!value.ok()) return value.error();
      param = std::move(*value);
    }
    statements.push_back(std::move(*statement));
  }
  return statements;
}

}  // namespace vondo::storage
