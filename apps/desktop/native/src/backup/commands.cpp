// The backup commands: arguments checked in the asynchronous body, file work on the blocking pool.
#include "commands.hpp"

#include <glib.h>

#include "backup.hpp"
#include "os_integration/support_files.hpp"
#include "shell/runtime.hpp"

namespace vondo::backup {
namespace {

using commands::CommandContext;
using commands::Mode;
using commands::Reply;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr std::string_view kPoolFailure = "backup task failed: ";

// Runs `work` on the blocking pool and gives back its result, which the command body uses in its
// very next statement. Because the value is finished when this call returns, the bodies below may
// capture their own locals by reference; if it returned before the work ended, those references
// would dangle.
template <typename Work>
auto blocking(Work work) {
  return shell::on_blocking_pool(std::move(work), kPoolFailure);
}

/** An unsigned 64-bit integer field of a record, or the decoder's message. */
Result<std::uint64_t> unsigned_field(const json& value, const char* key) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // The JSON library keeps a number built from a signed C++ integer as signed even when it is not
  // negative, so a 5 held that way is still accepted here. A -1 or a 5.0 falls through to the
  // error.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return fail(std::string("invalid type for `") + key + "`, expected u64");
}

/**
 * One record of `keys` (all text or unsigned integers, as `is_text` says) given as an object with those
 * keys or as an array of the values in that order; the values in key order, or the decoder's message.
 */
Result<std::vector<json>> record_fields(const json& value, const std::vector<const char*>& keys,
                                        const std::string& record) {
  std::vector<json> fields;
  if (value.is_array()) {
    // An array carries no keys to match by, so its length must be exact: two values given for
    // three keys fail with "invalid length 2". Only the count is checked here; the caller checks
    // the type of each value.
    if (value.size() != keys.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected " + record + " with " +
                  std::to_string(keys.size()) + " elements");
    }
    for (const auto& field : value) fields.push_back(field);
    return fields;
  }
  if (!value.is_object()) return fail("invalid type: expected " + record);
  // Members are looked up by key, so their order in the object is free and extra ones are ignored.
  // A key holding null counts as found and is refused later by the type check.
  for (const char* key : keys) {
    auto found = value.find(key);
    if (found == value.end()) return fail(std::string("missing field `") + key + "` of " + record);
    fields.push_back(*found);
  }
  return fields;
}

Result<std::string> text_field(const json& value, const char* key) {
  if (!value.is_string()) return fail(std::string("invalid type for `") + key + "`, expected a string");
  return value.get<std::string>();
}

// Decodes the whole `blobs` argument before any file is touched. The first bad record refuses the
// call, so append_blobs never starts on part of a list; an empty list gives an empty vector.
Result<std::vector<ArchiveBlob>> archive_blobs(const CommandContext& c) {
  auto list = commands::arg<std::vector<json>>(c, "blobs");
  if (!list.ok()) return list.error();
  std::vector<ArchiveBlob> blobs;
  for (const auto& value : *list) {
    // The order of these keys is also the order of the array form, and the indexes 0, 1 and 2
    // below rely on it. Change them together.
    auto fields = record_fields(value, {"id", "size", "sha256"}, "struct ArchiveBlob");
    if (!fields.ok()) return commands::invalid_arg(c, "blobs", fields.message());
    auto id = text_field((*fields)[0], "id");
    auto size = unsigned_field((*fields)[1], "size");
    auto sha = text_field((*fields)[2], "sha256");
    // The text and number results have different types, so pointers to their common Error let one
    // loop check them. With several bad fields, the first in key order is reported: a bad id hides
    // a bad size.
    for (const Error* error :
         {id.ok() ? nullptr : &id.error(), size.ok() ? nullptr : &size.error(), sha.ok() ? nullptr : &sha.error()}) {
      if (error) return commands::invalid_arg(c, "blobs", error->message);
    }
    blobs.push_back({*id, *size, *sha});
  }
  return blobs;
}

// Works as archive_blobs does, with an offset in second place: an array of id, 100, 50 and digest
// means 50 bytes at offset 100. Both numbers are checked only as unsigned 64-bit values; nothing
// here compares them with the size of the archive.
Result<std::vector<LocatedBlob>> located_blobs(const CommandContext& c) {
  auto list = commands::arg<std::vector<json>>(c, "blobs");
  if (!list.ok()) return list.error();
  std::vector<LocatedBlob> blobs;
  for (const auto& value : *list) {
    auto fields = record_fields(value, {"id", "offset", "size", "sha256"}, "struct LocatedBlob");
    if (!fields.ok()) return commands::invalid_arg(c, "blobs", fields.message());
    auto id = text_field((*fields)[0], "id");
    auto offset = unsigned_field((*fields)[1], "offset");
    auto size = unsigned_field((*fields)[2], "size");
    auto sha = text_field((*fields)[3], "sha256");
    for (const Error* error : {id.ok() ? nullptr : &id.error(), offset.ok() ? nullptr : &offset.error(),
                               size.ok() ? nullptr : &size.error(), sha.ok() ? nullptr : &sha.error()}) {
      if (error) return commands::invalid_arg(c, "blobs", error->message);
    }
    blobs.push_back({*id, *offset, *size, *sha});
  }
  return blobs;
}

// A Linux path is a run of bytes that need not be UTF-8, while the JSON library throws when it
// writes invalid UTF-8. Bad bytes are replaced, so the text is for the page to show and may not
// open the same file. GLib allocates the copy, hence g_free.
std::string path_text(const std::filesystem::path& path) {
  char* valid = g_utf8_make_valid(path.c_str(), -1);
  std::string text(valid);
  g_free(valid);
  return text;
}

}  // namespace

// Each body decodes its arguments in turn and returns the first failure, so a call with two bad
// arguments reports the earlier one. File work starts only once they have all passed.
void register_commands(commands::CommandTable& table) {
  table.add("backup_archive_create", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto body = commands::binary_body(c);
    if (!body.ok()) return body.error();
    // The request's bytes are moved into the task, so `body` must not be read after this line.
    auto name = blocking([bytes = std::move(**body)]() { return create_archive(bytes); });
    if (!name.ok()) return name.error();
    return Reply(json(*name));
  });
  table.add("backup_archive_read", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto name = commands::arg<std::string>(c, "name");
    if (!name.ok()) return name.error();
    auto offset = commands::arg<std::uint64_t>(c, "offset");
    if (!offset.ok()) return offset.error();
    auto length = commands::arg<std::uint64_t>(c, "length");
    if (!length.ok()) return length.error();
    // Checked before the read is queued, so an oversized request never reaches the pool. A length
    // equal to the limit passes, and the offset is left to read_archive.
    if (*length > kMaxReadBytes) return fail("That read is too large.");
    auto bytes = blocking([&] { return read_archive(*name, *offset, *length); });
    if (!bytes.ok()) return bytes.error();
    return Reply(std::move(*bytes));
  });
  table.add("backup_archive_import_begin", Mode::Async, [](CommandContext&) -> Result<Reply> {
    auto name = blocking([] { return begin_import(); });
    if (!name.ok()) return name.error();
    return Reply(json(*name));
  });
  table.add("backup_archive_import_append", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto body = commands::binary_body(c);
    if (!body.ok()) return body.error();
    // The request body is the raw piece of the archive, so the archive's name has to travel in a
    // header.
    auto name = commands::required_header(c, "vondo-archive");
    if (!name.ok()) return name.error();
    auto size = blocking([&, bytes = std::move(**body)]() { return append_import(*name, bytes); });
    if (!size.ok()) return size.error();
    return Reply(json(*size));
  });
  table.add("backup_archive_save", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto name = commands::arg<std::string>(c, "name");
    if (!name.ok()) return name.error();
    auto filename = commands::arg<std::string>(c, "filename");
    if (!filename.ok()) return filename.error();
    if (!valid_export_filename(*filename)) return fail("The backup filename is invalid.");
    // The download folder is looked up inside the task, so that step also runs on the pool and not
    // in the command body.
    auto saved = blocking([&] { return save_archive(*name, os_integration::download_dir(), *filename); });
    if (!saved.ok()) return saved.error();
    return Reply(json(path_text(*saved)));
  });
  // The one command here that calls its file function directly instead of through `blocking`.
  // Success is answered with null.
  table.add("backup_archive_discard", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    auto name = commands::arg<std::string>(c, "name");
    if (!name.ok()) return name.error();
    if (auto removed = discard_archive(*name); !removed.ok()) return removed.error();
    return commands::null_reply();
  });
  table.add("backup_blob_digests", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto ids = commands::arg<std::vector<std::string>>(c, "ids");
    if (!ids.ok()) return ids.error();
    auto digests = blocking([&] { return blob_digests(*ids); });
    if (!digests.ok()) return digests.error();
    // The ordered type writes keys as they were inserted, size before sha256; the plain one would
    // sort them the other way round.
    ordered_json reply = ordered_json::array();
    for (const auto& digest : *digests) {
      // A missing digest becomes null instead of being skipped, so later entries keep their
      // positions: found, missing, found gives an object, null, an object.
      if (!digest) {
        reply.push_back(nullptr);
        continue;
      }
      ordered_json entry;
      entry["size"] = digest->size;
      entry["sha256"] = digest->sha256;
      reply.push_back(std::move(entry));
    }
    return Reply(std::move(reply));
  });
  table.add("backup_archive_append_blobs", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto name = commands::arg<std::string>(c, "name");
    if (!name.ok()) return name.error();
    auto blobs = archive_blobs(c);
    if (!blobs.ok()) return blobs.error();
    auto size = blocking([&] { return append_blobs(*name, *blobs); });
    if (!size.ok()) return size.error();
    return Reply(json(*size));
  });
  table.add("backup_archive_restore_blobs", Mode::Async, [](CommandContext& c) -> Result<Reply> {
    auto name = commands::arg<std::string>(c, "name");
    if (!name.ok()) return name.error();
    // The records are decoded in full first, so a malformed one at the end of the list stops the
    // call before restore_blobs has run.
    auto blobs = located_blobs(c);
    if (!blobs.ok()) return blobs.error();
    auto restored = blocking([&] { return restore_blobs(*name, *blobs); });
    if (!restored.ok()) return restored.error();
    ordered_json reply;
    reply["written"] = restored->written;
    reply["present"] = restored->present;
    return Reply(std::move(reply));
  });
}

}  // namespace vondo::backup
