// Write batches with a body of bytes: the frame, its body parameters, and sealing the body into the
// envelope that records carry.
#include "batch_frame.hpp"

#include <glib.h>

#include <algorithm>
#include <system_error>

#include "aead.hpp"
#include "base64.hpp"
#include "shell/bounded_json.hpp"

namespace vondo::storage {
namespace {

using ByteView = std::span<const std::uint8_t>;

/** What the body parameters of one frame need, worked out at most once. */
class Body {
 public:
  Body(ByteView bytes, std::optional<std::string_view> key, std::optional<SealIv> iv)
      : bytes_(bytes), key_text_(key), iv_(iv) {}

  /** The body as a JSON string: a copy of its own for each parameter, the check made once. */
  Result<Json> text() {
    if (auto checked = check_text(); !checked.ok()) return checked.error();
    return Json(std::string(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
  }

  /** The JSON text with the body's envelope at the pointer. */
  Result<Json> sealed_into(const Json& spec) {
    if (!spec.is_object() || spec.size() != 3 || !spec.contains("json") || !spec["json"].is_string() ||
        !spec.contains("at") || !spec["at"].is_string() || !spec.contains("keyId") || !spec["keyId"].is_string()) {
      return fail("$sealedBody takes json, at and keyId texts");
    }
    if (auto checked = check_text(); !checked.ok()) return checked.error();
    auto sealed = envelope_parts();
    if (!sealed.ok()) return sealed.error();
    auto parsed = shell::parse_bounded_ordered_json(spec["json"].get<std::string>());
    if (!parsed.ok()) return fail("$sealedBody json is " + parsed.message());
    OrderedJson document = std::move(*parsed);
    OrderedJson::json_pointer at;
    try {
      at = OrderedJson::json_pointer(spec["at"].get<std::string>());
      if (at.empty() || !document.contains(at)) return fail("$sealedBody points at no value");
    } catch (const nlohmann::json::exception&) {
      return fail("$sealedBody points at no value");
    }
    // The ciphertext runs to megabytes of base64, which JSON writes as it is: the document is written
    // with a short stand-in in its place and the ciphertext put there after, rather than passing every
    // character of it through the writer's escaping.
    // A stand-in that the document holds elsewhere as well is not taken.
    for (unsigned attempt = 0;; ++attempt) {
      const std::string stand_in = "sealed-body-" + std::to_string(attempt);
      document[at] =
          OrderedJson{{"keyId", spec["keyId"].get<std::string>()}, {"iv", (*sealed)->first}, {"ciphertext", stand_in}};
      std::string written = document.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
      const std::string quoted = '"' + stand_in + '"';
      const std::size_t found = written.find(quoted);
      if (found == std::string::npos || written.find(quoted, found + 1) != std::string::npos) continue;
      std::string out;
      out.reserve(written.size() + (*sealed)->second.size());
      out.append(written, 0, found + 1);
      out.append((*sealed)->second);
      out.append(written, found + quoted.size() - 1, std::string::npos);
      return Json(std::move(out));
    }
  }

 private:
  Status check_text() {
    if (!utf8_) {
      utf8_ = g_utf8_validate_len(reinterpret_cast<const char*>(bytes_.data()), bytes_.size(), nullptr) != FALSE;
    }
    if (!*utf8_) return fail("batch body is not UTF-8");
    return ok_status();
  }

  /** The IV and the ciphertext with its tag, both base64; one sealing serves every parameter. */
  Result<const std::pair<std::string, std::string>*> envelope_parts() {
    if (envelope_) return &*envelope_;
    if (!key_text_) return fail("batch frame needs a vondo-seal-key header");
    auto key = base64::decode(*key_text_);
    if (!key.ok() || key->size() != 32) return fail("seal key is not 32 bytes of base64");
    aead::Key group_key{};
    std::copy(key->begin(), key->end(), group_key.begin());
    SealIv iv{};
    if (iv_) {
      iv = *iv_;
    } else {
      std::error_code error;
      auto random = aead::random_iv(error);
      if (!random) return fail("no randomness for a seal IV");
      iv = *random;
    }
    auto sealed = aead::seal(group_key, iv, bytes_);
    if (!sealed) return fail("body encryption failed");
    envelope_ = std::pair{base64::encode(iv), base64::encode(*sealed)};
    return &*envelope_;
  }

  ByteView bytes_;
  std::optional<std::string_view> key_text_;
  std::optional<SealIv> iv_;
  std::optional<bool> utf8_;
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
  auto parsed = shell::parse_bounded_json(std::string_view(head, length));
  if (!parsed.ok()) return fail("batch frame's statements are " + parsed.message());
  Json document = std::move(*parsed);
  if (!document.is_object() || !document.contains("statements") || !document["statements"].is_array()) {
    return fail("batch frame's statements are not valid JSON");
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
