// The local endpoint's dispatcher and its commands.
#include "cli_server/dispatch.hpp"

#include <glib.h>

#include <algorithm>
#include <string_view>

#include "commands.hpp"
#include "paths.hpp"

namespace vondo::cli_server {
namespace {

using commands::CommandContext;
using commands::Mode;
using commands::Reply;

const std::vector<std::string>& select_keywords() {
  static const std::vector<std::string> keywords{"SELECT"};
  return keywords;
}
const std::vector<std::string>& execute_keywords() {
  static const std::vector<std::string> keywords{"INSERT", "UPDATE", "DELETE"};
  return keywords;
}

/** The library's path as text (invalid UTF-8 replaced), empty when there is no home directory. */
std::string database_path_text() {
  auto path = paths::vondo_database_path();
  if (!path.ok()) return "";
  const std::string raw = path->string();
  // nlohmann's dump() throws on invalid UTF-8 by default, so bad bytes are replaced before the
  // path can enter a reply. GLib allocates the result, which is copied and then freed.
  gchar* valid = g_utf8_make_valid(raw.c_str(), static_cast<gssize>(raw.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

// The range 0x2000 to 0x200a stops short of U+200B, so a zero-width space counts as text and is
// not trimmed.
bool is_unicode_space(gunichar c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

/** The text without Unicode whitespace at either end; invalid UTF-8 is kept as it is. */
std::string_view trim_unicode(std::string_view text) {
  // An embedded NUL fails this check too, so such text also comes back untrimmed. The loops below
  // need valid UTF-8 because they step by whole characters: U+00A0, for one, takes two bytes.
  if (g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr) == FALSE) return text;
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && is_unicode_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  // For text that is all whitespace, begin has already reached end, so this loop is skipped and
  // the view is empty.
  while (end > begin) {
    const char* previous = g_utf8_find_prev_char(begin, end);
    if (previous == nullptr || !is_unicode_space(g_utf8_get_char(previous))) break;
    end = previous;
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

std::string quoted_keyword(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Reads both shapes into one struct: {"sql": "SELECT ?", "params": [1]} and ["SELECT ?", [1]] give
// the same statement and parameter. Absent or null params leave the list empty, and unknown
// members of an object are ignored.
Result<CliDatabaseArgs> read_database_args(const Json& args, const std::optional<std::string>& repeated) {
  CliDatabaseArgs out;
  Json sql, params;
  if (args.is_object()) {
    if (repeated && (*repeated == "sql" || *repeated == "params")) return fail("duplicate field `" + *repeated + "`");
    if (!args.contains("sql")) return fail("missing field `sql`");
    sql = args["sql"];
    if (args.contains("params")) params = args["params"];
  } else if (args.is_array()) {
    if (args.empty() || args.size() > 2) {
      return fail("invalid length " + std::to_string(args.size()) + ", expected 1 or 2 elements");
    }
    sql = args[0];
    if (args.size() == 2) params = args[1];
  } else {
    return fail(std::string("invalid type: ") + args.type_name() + ", expected CliDatabaseArgs");
  }
  if (!sql.is_string()) return fail(std::string("invalid type for `sql`: ") + sql.type_name() + ", expected a string");
  out.sql = sql.get<std::string>();
  if (!params.is_null()) {
    if (!params.is_array()) {
      return fail(std::string("invalid type for `params`: ") + params.type_name() + ", expected a sequence");
    }
    out.params.assign(params.begin(), params.end());
  }
  return out;
}

Json capture_state(const CommandParts& parts) {
  // Going through text yields this namespace's Json whatever JSON type to_json() returns.
  return Json::parse(capture::current_state(*parts.capture.capture).to_json().dump());
}

/** Sets the pause and lets the windows hear it, as the tray's item does. */
Json apply_pause(const CommandParts& parts, bool paused, std::optional<std::uint32_t> minutes) {
  // Applied before the state is read, so the event and the reply both carry the state after the
  // change.
  capture::apply_capture_pause(parts.capture, paused, minutes);
  Json state = capture_state(parts);
  if (parts.emit) parts.emit("capture://changed", state);
  return state;
}

/** {"minutes": n} with n a non-negative JSON integer; anything else pauses without end. */
std::optional<std::uint32_t> pause_minutes(const std::optional<Json>& args) {
  if (!args || !args->is_object() || !args->contains("minutes")) return std::nullopt;
  const Json& minutes = (*args)["minutes"];
  if (!minutes.is_number_unsigned()) return std::nullopt;  // a fraction, an exponent, a sign or a text
  const auto value = minutes.get<std::uint64_t>();
  // Capped while still 64 bits wide; narrowing first would turn 4294967297 into 1.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, capture::kMaxPauseMinutes));
}

// Arguments are checked before the database, so a malformed request gets its own error even when
// no worker is attached.
Json database_select(const CommandParts& parts, const CliRequest& request) {
  auto args = parse_cli_database_args(request.args, request.repeated_arg, select_keywords());
  if (!args.ok()) return error_reply(args.message());
  if (parts.database == nullptr) return error_reply(storage::database_worker_stopped());
  auto rows = storage::cli_select(parts.database->reader(), parts.app, std::move(args->sql), std::move(args->params));
  if (!rows.ok()) return error_reply(rows.message());
  return ok_reply(rows->to_json());
}

Json database_execute(const CommandParts& parts, const CliRequest& request) {
  auto args = parse_cli_database_args(request.args, request.repeated_arg, execute_keywords());
  if (!args.ok()) return error_reply(args.message());
  if (parts.database == nullptr) return error_reply(storage::database_worker_stopped());
  auto done = storage::execute(parts.database->sender(), parts.app, std::move(args->sql), std::move(args->params));
  if (!done.ok()) return error_reply(done.message());
  // Windows are told only after the statement succeeded. `ids` stays empty because nothing here
  // works out which clips a free-form statement touched.
  if (parts.emit) {
    parts.emit("vondo://library-change", Json{{"ids", Json::array()},
                                              {"operation", "reset"},
                                              {"origin", "cli"},
                                              {"revision", done->revision},
                                              {"scope", "clips"}});
  }
  return ok_reply(Json::parse(done->to_json().dump()));
}

Json group_key(const CommandParts& parts) {
  // The store is read first, so a missing or damaged key asks the user nothing.
  auto stored = storage::secure_store_read(kGroupKeyItem);
  // Two layers: the Result says whether the store could be read, the optional inside it whether
  // the item exists.
  if (!stored.ok()) return error_reply(stored.message());
  if (!*stored) return error_reply(kGroupKeyMissing);
  Json key;
  try {
    key = Json::parse(**stored);
  } catch (const Json::exception&) {
    return error_reply(kGroupKeyInvalid);
  }
  // With no way to ask the user, the request counts as refused, so the key is never handed out
  // unasked.
  if (parts.key_requests == nullptr || !parts.ask_for_key) return error_reply(kGroupKeyRefused);
  const auto approved = parts.key_requests->ask(parts.ask_for_key, parts.key_wait);
  // The optional tells whether an answer came, its value what the answer was. Testing `approved`
  // alone would take a refusal for consent.
  if (!approved) return error_reply(kGroupKeyTimedOut);
  if (!*approved) return error_reply(kGroupKeyRefused);
  return ok_reply(std::move(key));
}

}  // namespace

// Looks at the text only, without parsing SQL. The checks run on a trimmed view, but the statement
// returned is the text as it was sent.
Result<CliDatabaseArgs> parse_cli_database_args(const std::optional<Json>& args,
                                                const std::optional<std::string>& repeated_arg,
                                                const std::vector<std::string>& allowed) {
  if (!args || args->is_null()) return fail(kDatabaseArgsRequired);
  auto read = read_database_args(*args, repeated_arg);
  if (!read.ok()) return fail("invalid database arguments: " + read.message());
  const std::string_view trimmed = trim_unicode(read->sql);
  // A ";" is refused wherever it stands, even at the end or inside a string literal: "SELECT 1;"
  // fails. A leading comment would fail the keyword test as well; caught here, it gets the
  // one-statement message.
  if (trimmed.empty() || trimmed.find(';') != std::string_view::npos ||
      (trimmed.size() >= 2 && (trimmed.starts_with("--") || trimmed.starts_with("/*")))) {
    return fail(kOneStatement);
  }
  // The first word ends at ASCII whitespace only, then has its ASCII letters raised: "select 1"
  // gives SELECT and passes, while "select* from t" gives SELECT* and is refused.
  std::string word(trimmed.substr(0, trimmed.find_first_of(" \t\n\f\r")));
  std::transform(word.begin(), word.end(), word.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  if (std::find(allowed.begin(), allowed.end(), word) == allowed.end()) {
    return fail("CLI database statement " + quoted_keyword(word) + " is not allowed");
  }
  return std::move(*read);
}

// Empty until answered. Read and written under `mutex_`; shared by the map and the waiting thread.
struct KeyRequests::Pending {
  std::optional<bool> approved;
};

std::optional<bool> KeyRequests::ask(const std::function<void(const std::string&)>& ask,
                                     std::chrono::milliseconds wait) {
  auto pending = std::make_shared<Pending>();
  std::string id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = std::to_string(next_++);
    pending_[id] = pending;
  }
  // Called without the lock, since answer() takes the same mutex: a hook that answered at once on
  // this thread would otherwise deadlock.
  ask(id);
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before sleeping, so an answer given during `ask` is not lost. It also
  // sends the thread back to sleep when the wake-up was for another question.
  answered_.wait_for(lock, wait, [&] { return pending->approved.has_value(); });
  // Erased under the lock on timeout too, so a late answer finds no question and answer() returns
  // false.
  pending_.erase(id);
  return pending->approved;
}

bool KeyRequests::answer(const std::string& request_id, bool approved) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = pending_.find(request_id);
    // An answered question stays in the map until its waiter wakes, so the second test is what
    // makes the first answer final.
    if (found == pending_.end() || found->second->approved) return false;
    found->second->approved = approved;
  }
  // All questions share one condition variable; notify_one could wake a thread waiting on a
  // different id and leave the right one asleep.
  answered_.notify_all();
  return true;
}

Json handle_cli_request(const CommandParts& parts, const CliRequest& request) {
  const std::string& command = request.command;
  if (command == "status") {
    return ok_reply(Json{{"capture", capture_state(parts)}, {"dbPath", database_path_text()}, {"running", true}});
  }
  if (command == "db.path") return ok_reply(Json{{"path", database_path_text()}});
  if (command == "capture.pause") return ok_reply(apply_pause(parts, true, pause_minutes(request.args)));
  if (command == "capture.resume") return ok_reply(apply_pause(parts, false, std::nullopt));
  if (command == "database.select") return database_select(parts, request);
  if (command == "database.execute") return database_execute(parts, request);
  if (command == "keys.group") return group_key(parts);
  if (command == "strip.toggle") {
    if (parts.toggle_strip) parts.toggle_strip();
    return ok_reply(nullptr);
  }
  // Without the agents' state, both commands fall through to the unsupported reply like any
  // unknown name.
  if (parts.mcp.state != nullptr) {
    if (command == "mcp.message") return mcp_host::handle_mcp_message(parts.mcp, request.args);
    if (command == "mcp.close") return mcp_host::handle_mcp_close(parts.mcp, request.args);
  }
  return error_reply(kUnsupportedCommand);
}

void register_commands(commands::CommandTable& table, KeyRequests& key_requests) {
  // The handler keeps a reference, so `key_requests` must outlive the table's use of it.
  table.add("answer_cli_key_request", Mode::Sync, [&key_requests](CommandContext& c) -> Result<Reply> {
    auto id = commands::arg<std::string>(c, "requestId");
    if (!id.ok()) return id.error();
    auto approved = commands::arg<bool>(c, "approved");
    if (!approved.ok()) return approved.error();
    // The result is dropped: an answer that comes too late gets the same null reply as one in
    // time.
    key_requests.answer(*id, *approved);
    return Reply(nlohmann::json(nullptr));
  });
}

}  // namespace vondo::cli_server
