// The argument records of the native library and its IPC commands. Every command but cancel_search is
// asynchronous and does its database work as a blocking task; a malformed argument record is refused
// with the command table's argument error before any statement runs.
#include "commands.hpp"

#include <future>

#include "native_library.hpp"
#include "shell/panic.hpp"
#include "shell/runtime.hpp"

namespace vondo::native_library {
namespace {

using commands::CommandContext;
using commands::invalid_arg;
using commands::Mode;
using commands::Reply;
using shell::on_blocking_pool;

// Scalars are named together with their value, lists and objects by kind alone, so a large
// argument does not end up in the message. The number 5 gives integer with the 5 in backquotes; a
// string keeps the double quotes that dump puts around it.
std::string kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Error mismatch(const Json& value, const std::string& expected) {
  return fail("invalid type: " + kind_of(value) + ", expected " + expected);
}

/** Reads the keys of one argument record; absent and null keys count as not given. */
class Fields {
 public:
  // Keeps a reference to the value and copies nothing from it, so the parsed JSON must outlive the
  // reader. The record name is used in the shape error alone.
  Fields(const Json& value, std::string record) : value_(value), record_(std::move(record)) {}

  // Decoders call this before reading keys. On anything but an object the JSON library's find
  // reports each key as absent, so a library query sent as a list would otherwise decode as one
  // with no filters instead of being refused.
  Status shape() const {
    if (!value_.is_object()) return mismatch(value_, "struct " + record_);
    return ok_status();
  }
  const Json* find(const char* key) const {
    auto found = value_.find(key);
    return found == value_.end() || found->is_null() ? nullptr : &*found;
  }
  Error missing(const char* key) const { return fail(std::string("missing field `") + key + "`"); }

  Result<std::optional<std::string>> text(const char* key) const {
    const Json* found = find(key);
    if (!found) return std::optional<std::string>();
    if (!found->is_string()) return mismatch(*found, "a string");
    return std::optional<std::string>(found->get<std::string>());
  }
  Result<std::string> required_text(const char* key) const {
    auto found = text(key);
    if (!found.ok()) return found.error();
    // A null lands here as well and is reported as a missing field, not as a wrong type. An empty
    // string counts as given.
    if (!*found) return missing(key);
    return std::move(**found);
  }
  Result<std::optional<bool>> boolean(const char* key) const {
    const Json* found = find(key);
    if (!found) return std::optional<bool>();
    if (!found->is_boolean()) return mismatch(*found, "a boolean");
    return std::optional<bool>(found->get<bool>());
  }
  Result<std::optional<std::uint32_t>> u32(const char* key) const {
    const Json* found = find(key);
    if (!found) return std::optional<std::uint32_t>();
    // The unsigned test comes first so that a number above the signed 64-bit range is not read as
    // a negative one. A signed value is taken when it is zero or more.
    if (found->is_number_unsigned() || (found->is_number_integer() && found->get<std::int64_t>() >= 0)) {
      const auto number = found->get<std::uint64_t>();
      // 4294967295 is the largest number taken; 4294967296 falls through to the invalid value
      // error below, as does -1. A number such as 5.0 is a float and ends as a type mismatch.
      if (number <= 0xFFFFFFFFull) return std::optional<std::uint32_t>(static_cast<std::uint32_t>(number));
    }
    if (found->is_number_integer() || found->is_number_unsigned()) {
      return fail("invalid value: integer `" + found->dump() + "`, expected u32");
    }
    return mismatch(*found, "u32");
  }
  // One element of another type, null included, refuses the whole list. An empty array gives an
  // empty list, which stays distinct from a key that was not given.
  Result<std::optional<std::vector<std::string>>> texts(const char* key) const {
    const Json* found = find(key);
    if (!found) return std::optional<std::vector<std::string>>();
    if (!found->is_array()) return mismatch(*found, "a sequence");
    std::vector<std::string> out;
    for (const auto& element : *found) {
      if (!element.is_string()) return mismatch(element, "a string");
      out.push_back(element.get<std::string>());
    }
    return std::optional<std::vector<std::string>>(std::move(out));
  }
  // A cursor is optional as a whole but not in part: once an object is given, both copiedAt and id
  // must be texts.
  Result<std::optional<Cursor>> cursor(const char* key) const {
    const Json* found = find(key);
    if (!found) return std::optional<Cursor>();
    Fields fields(*found, "LibraryCursor");
    if (auto shaped = fields.shape(); !shaped.ok()) return shaped.error();
    auto copied_at = fields.required_text("copiedAt");
    if (!copied_at.ok()) return copied_at.error();
    auto id = fields.required_text("id");
    if (!id.ok()) return id.error();
    return std::optional<Cursor>(Cursor{std::move(*copied_at), std::move(*id)});
  }

 private:
  const Json& value_;
  std::string record_;
};

// Assigns a decoded field or returns its error from the enclosing decoder.
#define VONDO_TAKE(target, expression)     \
  do {                                     \
    auto taken = (expression);             \
    if (!taken.ok()) return taken.error(); \
    (target) = std::move(*taken);          \
  } while (false)

// The result points at the context's app, so the app must outlive each task that carries this
// record to another thread.
Database database_of(const storage::DatabaseWorker& worker, const CommandContext& c) {
  return Database{worker.reader(), worker.sender(), &c.app};
}

/** An argument record: present, then decoded; both failures read as the command table's. */
template <typename Record>
Result<Record> record_arg(const CommandContext& c, const char* key, Result<Record> (*decode)(const Json&)) {
  auto raw = commands::arg<Json>(c, key);
  if (!raw.ok()) return raw.error();
  auto decoded = decode(*raw);
  // Decoders know nothing of the command or the argument's name, so their message is wrapped here
  // with the context and key. An error from arg is returned above as it stands.
  if (!decoded.ok()) return invalid_arg(c, key, decoded.message());
  return decoded;
}

Result<Reply> ordered(Result<OrderedJson> value) {
  if (!value.ok()) return value.error();
  return Reply(std::move(*value));
}

}  // namespace

Result<LibraryQuery> decode_library_query(const Json& value) {
  Fields fields(value, "LibraryQuery");
  if (auto shaped = fields.shape(); !shaped.ok()) return shaped.error();
  // Fields are read in a fixed order and the first bad one ends the decoding, so a record with
  // several faults reports just one. Keys that are not read here are ignored.
  LibraryQuery query;
  VONDO_TAKE(query.collection_id, fields.text("collectionId"));
  VONDO_TAKE(query.cursor, fields.cursor("cursor"));
  VONDO_TAKE(query.limit, fields.u32("limit"));
  // Read through an optional because the query holds a plain flag: not given means false. The
  // pinned filter below stays an optional, so false and not given remain different there.
  std::optional<bool> include_deleted;
  VONDO_TAKE(include_deleted, fields.boolean("includeDeleted"));
  query.include_deleted = include_deleted.value_or(false);
  VONDO_TAKE(query.types, fields.texts("types"));
  VONDO_TAKE(query.pinned, fields.boolean("pinned"));
  return query;
}

Result<SearchQuery> decode_search_query(const Json& value) {
  Fields fields(value, "LibrarySearchQuery");
  if (auto shaped = fields.shape(); !shaped.ok()) return shaped.error();
  SearchQuery query;
  // The request id and the text are the two keys a search cannot do without; an empty text passes.
  // cancel_search reads its id under the same key name.
  VONDO_TAKE(query.request_id, fields.required_text("requestId"));
  VONDO_TAKE(query.text, fields.required_text("text"));
  VONDO_TAKE(query.cursor, fields.cursor("cursor"));
  std::optional<std::uint32_t> offset;
  VONDO_TAKE(offset, fields.u32("offset"));
  query.offset = offset.value_or(0);
  VONDO_TAKE(query.limit, fields.u32("limit"));
  VONDO_TAKE(query.types, fields.texts("types"));
  VONDO_TAKE(query.pinned, fields.boolean("pinned"));
  VONDO_TAKE(query.collection_id, fields.text("collectionId"));
  std::optional<bool> keyword_only;
  VONDO_TAKE(keyword_only, fields.boolean("keywordOnly"));
  query.keyword_only = keyword_only.value_or(false);
  return query;
}

Result<MutationBatch> decode_mutation_batch(const Json& value) {
  Fields fields(value, "MutationBatch");
  if (auto shaped = fields.shape(); !shaped.ok()) return shaped.error();
  std::string kind;
  VONDO_TAKE(kind, fields.required_text("kind"));
  MutationBatch batch;
  std::optional<std::vector<std::string>> ids;
  // The ids are read before the kind is looked at, so a batch with an unknown kind and no ids is
  // refused for the ids. An empty list is accepted.
  VONDO_TAKE(ids, fields.texts("ids"));
  if (!ids) return fields.missing("ids");
  batch.ids = std::move(*ids);
  if (kind == "moveToTrash") {
    batch.kind = MutationBatch::Kind::MoveToTrash;
    // This key is spelled with an underscore, unlike the camel case of the others; deletedAt would
    // count as missing. A deleted_at sent with another kind is not read.
    VONDO_TAKE(batch.deleted_at, fields.required_text("deleted_at"));
  } else if (kind == "restore") {
    batch.kind = MutationBatch::Kind::Restore;
  } else if (kind == "setPinned") {
    batch.kind = MutationBatch::Kind::SetPinned;
    std::optional<bool> pinned;
    // The target state must be stated: a missing flag is an error here and is not taken as false,
    // which would ask for the opposite of pinning.
    VONDO_TAKE(pinned, fields.boolean("pinned"));
    if (!pinned) return fields.missing("pinned");
    batch.pinned = *pinned;
  } else {
    return fail("unknown variant `" + kind + "`, expected one of `moveToTrash`, `restore`, `setPinned`");
  }
  return batch;
}

#undef VONDO_TAKE

// The handlers that use the database keep a reference to the worker, so it must outlive the table
// they are added to.
void register_commands(commands::CommandTable& table, const storage::DatabaseWorker& database) {
  table.add("app_bootstrap", Mode::Async, [&database](CommandContext& c) -> Result<Reply> {
    auto surface = commands::arg<std::string>(c, "surface");
    if (!surface.ok()) return surface.error();
    return ordered(on_blocking_pool(
        [db = database_of(database, c), surface = std::move(*surface)] { return app_bootstrap(db, surface); }));
  });

  // Decoded on the event loop and answered from the read-only thread: a page waits on no pool thread.
  table.add("library_page", Mode::Sync, [&database](CommandContext& c) -> Result<Reply> {
    auto query = record_arg(c, "query", &decode_library_query);
    if (!query.ok()) return query.error();
    // The page is answered by callback, so without a responder there would be nowhere to send it.
    if (c.responder == nullptr) return fail("library_page needs its call's responder");
    // Copied because the callback may run after this handler has returned, when the context's
    // pointer can no longer be relied on.
    const shell::Responder responder = *c.responder;
    const bool queued = library_page_reply(database_of(database, c), *query, [responder](Result<std::string> page) {
      if (page.ok()) {
        responder.reply_text(shell::JsonText{std::move(*page)});
      } else {
        responder.reject(page.message());
      }
    });
    // A read that was not queued is answered here with an error. A queued one returns Deferred,
    // which leaves the answer to the callback's reply_text or reject.
    if (!queued) return fail(storage::database_worker_stopped());
    return Reply(commands::Deferred{});
  });

  table.add("library_search", Mode::Async, [&database](CommandContext& c) -> Result<Reply> {
    auto query = record_arg(c, "query", &decode_search_query);
    if (!query.ok()) return query.error();
    return ordered(on_blocking_pool(
        [db = database_of(database, c), query = std::move(*query)] { return library_search(db, query); }));
  });

  // Needs no pool task, so searches that fill the pool cannot hold a cancellation back.
  table.add("cancel_search", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
    auto id = commands::arg<std::string>(c, "requestId");
    if (!id.ok()) return id.error();
    return Reply(Json(cancel_search(*id)));
  });

  table.add("library_total_count", Mode::Async, [&database](CommandContext& c) -> Result<Reply> {
    auto total = on_blocking_pool([db = database_of(database, c)] { return library_total_count(db); });
    if (!total.ok()) return total.error();
    // A failed read is an error, while a count that is not available is a successful reply of
    // null; the two must stay apart.
    return Reply(total->has_value() ? Json(**total) : Json(nullptr));
  });

  table.add("clip_detail", Mode::Async, [&database](CommandContext& c) -> Result<Reply> {
    auto id = commands::arg<std::string>(c, "id");
    if (!id.ok()) return id.error();
    auto held = commands::optional_arg<std::uint64_t>(c, "heldChars");
    if (!held.ok()) return held.error();
    return ordered(on_blocking_pool(
        [db = database_of(database, c), id = std::move(*id), held = *held] { return clip_detail(db, id, held); }));
  });

  table.add("clip_card_previews", Mode::Async, [&database](CommandContext& c) -> Result<Reply> {
    auto ids = commands::arg<std::vector<std::string>>(c, "ids");
    if (!ids.ok()) return ids.error();
    return ordered(on_blocking_pool(
        [db = database_of(database, c), ids = std::move(*ids)] { return clip_card_previews(db, ids); }));
  });

  table.add("thumbnail_asset", Mode::Async, [&database](CommandContext& c) -> Result<Reply> {
    auto id = commands::arg<std::string>(c, "id");
    if (!id.ok()) return id.error();
    auto size = commands::arg<std::string>(c, "size");
    if (!size.ok()) return size.error();
    auto path = on_blocking_pool([db = database_of(database, c), id = std::move(*id), size = std::move(*size)] {
      return thumbnail_asset(db, id, size);
    });
    if (!path.ok()) return path.error();
    return Reply(*path ? Json(**path) : Json(nullptr));
  });

  table.add("mutate_clips", Mode::Async, [&database](CommandContext& c) -> Result<Reply> {
    auto batch = record_arg(c, "batch", &decode_mutation_batch);
    if (!batch.ok()) return batch.error();
    return ordered(on_blocking_pool(
        [db = database_of(database, c), batch = std::move(*batch)] { return mutate_clips(db, batch); }));
  });
}

}  // namespace vondo::native_library
