// The blob commands. Bodies come as raw bytes with their parameters in `vondo-blob-*` headers; blob
// replies go back as raw bytes, never as JSON arrays.
#include "commands.hpp"

#include "blob_crypto.hpp"

namespace vondo::blob_crypto {
namespace {

using json = nlohmann::json;
using commands::CommandContext;
using commands::Mode;
using commands::Reply;

constexpr const char* kIdHeader = "vondo-blob-id";
constexpr const char* kOverwriteHeader = "vondo-blob-overwrite";
constexpr const char* kKeyHeader = "vondo-blob-key";
constexpr const char* kIvHeader = "vondo-blob-iv";

/** Flags compare exactly: only "1" overwrites (not "true", not "yes"). */
bool wants_overwrite(const CommandContext& c) { return commands::optional_header(c, kOverwriteHeader) == "1"; }

Result<Reply> blob_put(CommandContext& c) {
  auto body = commands::binary_body(c);
  if (!body.ok()) return body.error();
  auto id = commands::required_header(c, kIdHeader);
  if (!id.ok()) return id.error();
  auto path = vondo_blob_path(*id);
  if (!path.ok()) return path.error();
  const bool overwrite = wants_overwrite(c);
  // A blob already present is not copied to the pool at all. The id is not checked against the bytes:
  // callers store sealed bytes under the id of their plaintext.
  if (!overwrite && blob_file_exists(*path)) return commands::null_reply();
  const Bytes& bytes = **body;
  auto written = on_blob_pool<Unit>([&] { return write_blob(*path, bytes, overwrite); });
  if (!written.ok()) return written.error();
  return commands::null_reply();
}

Result<Reply> blob_get(CommandContext& c) {
  auto id = commands::arg<std::string>(c, "id");
  if (!id.ok()) return id.error();
  return on_blob_pool<Reply>([&]() -> Result<Reply> {
    auto path = vondo_blob_path(*id);
    if (!path.ok()) return path.error();
    auto bytes = read_blob(*path);
    if (!bytes.ok()) return bytes.error();
    return Reply(bytes->value_or(Bytes{}));
  });
}

// The ids of the stored blobs; with `modified`, one {id, modifiedMs} per blob instead, the file's
// modification time telling how recently any window (or a restore) wrote it.
Result<Reply> blob_list(CommandContext& c) {
  auto modified = commands::optional_arg<bool>(c, "modified");
  if (!modified.ok()) return modified.error();
  const bool with_times = modified->value_or(false);
  return on_blob_pool<Reply>([with_times]() -> Result<Reply> {
    auto blobs = list_blobs();
    if (!blobs.ok()) return blobs.error();
    json listed = json::array();
    for (const auto& blob : *blobs) {
      if (with_times) {
        listed.push_back({{"id", blob.id}, {"modifiedMs", blob.modified_ms}});
      } else {
        listed.push_back(blob.id);
      }
    }
    return Reply(std::move(listed));
  });
}

Result<Reply> blob_open(CommandContext& c) {
  auto id = commands::arg<std::string>(c, "id");
  if (!id.ok()) return id.error();
  auto key_text = commands::arg<std::string>(c, "key");
  if (!key_text.ok()) return key_text.error();
  auto iv_text = commands::arg<std::string>(c, "iv");
  if (!iv_text.ok()) return iv_text.error();
  return on_blob_pool<Reply>([&]() -> Result<Reply> {
    auto path = vondo_blob_path(*id);
    if (!path.ok()) return path.error();
    auto sealed = read_blob(*path);
    if (!sealed.ok()) return sealed.error();
    // A malformed key or IV is only reported when there is a file to open.
    if (!sealed->has_value()) return Reply(Bytes{0});
    auto key = parse_key(*key_text);
    if (!key.ok()) return key.error();
    auto iv = parse_iv(*iv_text);
    if (!iv.ok()) return iv.error();
    const Bytes& bytes = **sealed;
    if (bytes.size() < kTagSize) return Reply(Bytes{0});
    // Decrypted straight into the reply, behind its leading byte: one plaintext-sized buffer per call.
    Bytes reply(bytes.size() - kTagSize + 1);
    if (!open_into(*key, *iv, bytes, std::span(reply).subspan(1)).ok()) return Reply(Bytes{0});
    reply[0] = 1;
    return Reply(std::move(reply));
  });
}

Result<Reply> blob_seal(CommandContext& c) {
  auto body = commands::binary_body(c);
  if (!body.ok()) return body.error();
  const std::string key_text = commands::optional_header(c, kKeyHeader).value_or("");
  const bool deterministic = commands::optional_header(c, kIvHeader) == "deterministic";
  const bool overwrite = wants_overwrite(c);
  const Bytes& plaintext = **body;
  return on_blob_pool<Reply>([&]() -> Result<Reply> {
    auto key = parse_key(key_text);
    if (!key.ok()) return key.error();
    Iv iv{};
    if (deterministic) {
      iv = deterministic_iv(*key, plaintext);
    } else {
      auto random = random_iv();
      if (!random.ok()) return random.error();
      iv = *random;
    }
    const std::string id = blob_id(plaintext);
    auto path = vondo_blob_path(id);
    if (!path.ok()) return path.error();
    // A blob kept as it is is not sealed at all; the reply then names the IV computed here.
    if (overwrite || !blob_file_exists(*path)) {
      auto sealed = seal(*key, iv, plaintext);
      if (!sealed.ok()) return sealed.error();
      auto written = write_blob(*path, *sealed, overwrite);
      if (!written.ok()) return written.error();
    }
    return Reply(json{{"id", id}, {"iv", encode_base64(iv)}});
  });
}

Result<Reply> blob_has(CommandContext& c) {
  auto id = commands::arg<std::string>(c, "id");
  if (!id.ok()) return id.error();
  auto path = vondo_blob_path(*id);
  if (!path.ok()) return path.error();
  return Reply(json(blob_file_exists(*path)));
}

Result<Reply> blob_delete(CommandContext& c) {
  auto id = commands::arg<std::string>(c, "id");
  if (!id.ok()) return id.error();
  auto path = vondo_blob_path(*id);
  if (!path.ok()) return path.error();
  auto deleted = delete_blob_file(*path);
  if (!deleted.ok()) return deleted.error();
  return commands::null_reply();
}

}  // namespace

void register_commands(commands::CommandTable& table) {
  table.add("blob_put", Mode::Async, blob_put);
  table.add("blob_get", Mode::Async, blob_get);
  table.add("blob_list", Mode::Async, blob_list);
  table.add("blob_open", Mode::Async, blob_open);
  table.add("blob_seal", Mode::Async, blob_seal);
  table.add("blob_has", Mode::Sync, blob_has);
  table.add("blob_delete", Mode::Sync, blob_delete);
}

}  // namespace vondo::blob_crypto
