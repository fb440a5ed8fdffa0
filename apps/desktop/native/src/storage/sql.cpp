/*
 * Runs SQL text on one SQLite connection, binding JSON values as parameters and turning result
 * columns back into JSON. Most statements come from Connection::cached, which keeps ownership of
 * them; bind fills them, a step loop runs them, and ResetOnExit makes them reusable on each way
 * out. Scripts and the queries of run_cli_select prepare their own statements and finalize them
 * afterwards. Failures are mostly read back from the connection's last error by
 * Connection::failure, so it has to run before another SQLite call on that connection replaces the
 * error.
 */
#include "storage/sql.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>

#include "storage/guard.hpp"

namespace vondo::storage {
namespace {

constexpr std::size_t kCachedStatements = 16;

// The header spells these flags as plain numbers because it does not include sqlite3.h; the build
// stops here if they ever differ from SQLite's own constants.
static_assert(kOpenFlags == (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
static_assert(kReadOnlyFlags == (SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));

struct StatementCloser {
  // The result is ignored because sqlite3_finalize only repeats the error of the statement's last
  // step, which the step loops have already looked at.
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementCloser>;

/** Resets a statement taken from the cache when its user is done, so no read snapshot stays open. */
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* statement) : statement_(statement) {}
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;
  ~ResetOnExit() {
    // Resetting keeps the bindings, so they are cleared separately: bind() leaves pointers into
    // the caller's strings, and a cached statement would otherwise hold them after those strings
    // are gone.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3_stmt* statement_;
};

/** SQLite's virtual-machine steps between two looks at a query's deadline. */
constexpr int kStepsPerDeadlineCheck = 1000;

/**
 * Stops the connection's statements once the deadline has passed, through SQLite's progress handler
 * (the statement then fails with SQLITE_INTERRUPT), for as long as it lives. Without a limit it does
 * nothing.
 */
class QueryDeadline {
 public:
  // A null db_ stands for "no limit": the constructor then installs nothing and the destructor has
  // nothing to remove.
  QueryDeadline(sqlite3* db, std::optional<std::chrono::milliseconds> limit) : db_(limit ? db : nullptr) {
    if (!db_) return;
    deadline_ = std::chrono::steady_clock::now() + *limit;
    // SQLite keeps the address of this object until the handler is removed, so the object must
    // stay where it is; that is why copying is deleted.
    sqlite3_progress_handler(db_, kStepsPerDeadlineCheck, &QueryDeadline::check, this);
  }
  QueryDeadline(const QueryDeadline&) = delete;
  QueryDeadline& operator=(const QueryDeadline&) = delete;
  ~QueryDeadline() {
    // A connection has a single progress handler, so this removes whichever is installed. Two
    // deadlines must therefore not overlap on one connection, and leaving the handler in place
    // would have SQLite call check() on a dead object.
    if (db_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  }
  // Lets run_select tell a stop by the deadline from other failures of a step.
  bool passed() const { return passed_; }

 private:
  static int check(void* data) {
    auto* self = static_cast<QueryDeadline*>(data);
    // Returning 0 lets the statement go on, anything else interrupts it. The steady clock keeps
    // the limit unaffected by changes to the system time. A query that finishes before the first
    // check is not stopped, however small the limit.
    if (std::chrono::steady_clock::now() < self->deadline_) return 0;
    self->passed_ = true;
    return 1;
  }
  sqlite3* db_;
  std::chrono::steady_clock::time_point deadline_{};
  bool passed_ = false;
};

// The range 0x09 to 0x0d is tab, line feed, vertical tab, form feed and carriage return. The
// parameter is unsigned so that bytes from 0x80 up do not compare as negative numbers.
bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); }

// Returns a view into the caller's text, without a copy. Only the ends are trimmed, so "SELECT 1"
// and " SELECT 1\n" share a cache entry while a difference in inner spacing makes a second one.
std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

/** Length in bytes of a Unicode white-space character at the start of `text`, or 0. */
std::size_t unicode_space_at(std::string_view text) {
  if (text.empty()) return 0;
  const auto c0 = static_cast<unsigned char>(text[0]);
  if (is_ascii_space(c0)) return 1;
  if (text.size() >= 2 && c0 == 0xc2) {
    const auto c1 = static_cast<unsigned char>(text[1]);
    if (c1 == 0x85 || c1 == 0xa0) return 2;  // NEL, NO-BREAK SPACE
  }
  if (text.size() >= 3) {
    const auto c1 = static_cast<unsigned char>(text[1]);
    const auto c2 = static_cast<unsigned char>(text[2]);
    if (c0 == 0xe1 && c1 == 0x9a && c2 == 0x80) return 3;  // OGHAM SPACE MARK
    // These are U+2000 to U+200A (third byte 80 to 8A), the line and paragraph separators U+2028
    // and U+2029, and the narrow no-break space U+202F.
    if (c0 == 0xe2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8a) || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf)) return 3;
    if (c0 == 0xe2 && c1 == 0x81 && c2 == 0x9f) return 3;  // MEDIUM MATHEMATICAL SPACE
    if (c0 == 0xe3 && c1 == 0x80 && c2 == 0x80) return 3;  // IDEOGRAPHIC SPACE
  }
  // A sequence cut short by the end of the text also ends up here, so has_content() takes it for
  // content.
  return 0;
}

/** Whether the piece holds anything but Unicode white space. */
bool has_content(std::string_view piece) {
  while (!piece.empty()) {
    std::size_t space = unicode_space_at(piece);
    if (space == 0) return true;
    piece.remove_prefix(space);
  }
  return false;
}

/** The number of ";"-separated pieces that are not blank. Only picks the path of a single statement. */
std::size_t count_pieces(std::string_view sql) {
  // For "a; b;" the pieces are "a", " b" and an empty one, which gives 2. Quotes are not looked
  // at, so a ";" inside a literal splits too; the SQL itself is unaffected, since run_script
  // leaves finding the real statement ends to SQLite.
  std::size_t count = 0;
  while (true) {
    std::size_t end = sql.find(';');
    // Without a further ";" the end is npos and substr takes all that remains, so the last piece
    // is counted before the loop returns.
    if (has_content(sql.substr(0, end))) ++count;
    if (end == std::string_view::npos) return count;
    sql.remove_prefix(end + 1);
  }
}

Status bind(Connection& connection, sqlite3_stmt* statement, const std::vector<Json>& params) {
  const int needed = sqlite3_bind_parameter_count(statement);
  // SQLite counts a repeated name once: "a = $1 OR b = $1" needs one value, while two plain "?"
  // need two.
  if (static_cast<std::size_t>(needed) != params.size()) return fail(wrong_parameter_count(params.size(), needed));
  for (int index = 1; index <= needed; ++index) {
    // "$3" takes the third value wherever it first appears in the text; SQLite numbers parameters by
    // first appearance, so its own index is used only for unnumbered ones.
    std::size_t position = static_cast<std::size_t>(index);
    // In "a = $2 AND b = $1" SQLite gives index 1 to "$2", so the name moves it to the second
    // value, and index 2 takes the first. A plain "?" has no name and keeps its index.
    if (const char* name = sqlite3_bind_parameter_name(statement, index); name && name[0] != '\0' && name[1] != '\0') {
      std::string_view digits(name + 1);
      // A name such as ":id" is not all digits and keeps SQLite's index. At most nine digits are
      // converted, so the number stays below 1,000,000,000 and std::stoul cannot overflow.
      if (digits.find_first_not_of("0123456789") == std::string_view::npos && digits.size() < 10) {
        position = static_cast<std::size_t>(std::stoul(std::string(digits)));
      }
    }
    // Keeps params[position - 1] in range: "$0" would give position 0, and "$5" with two values
    // would read past the end.
    if (position < 1 || position > params.size()) return fail(wrong_parameter_count(params.size(), needed));
    const Json& param = params[position - 1];
    int rc = SQLITE_OK;
    if (param.is_string()) {
      // Bound in place: the parameters outlive the statement's run, and its bindings are cleared
      // before they go (a clip's text would otherwise be copied twice more on its way in).
      const auto& text = param.get_ref<const std::string&>();
      rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
      if (rc != SQLITE_OK) return connection.failure();
      continue;
    }
    // This value dies at the end of each pass, before the statement runs. Text and bytes taken
    // from it are therefore bound with SQLITE_TRANSIENT, which makes SQLite copy them, unlike the
    // strings above.
    SqlValue value = json_to_sql(param);
    if (auto* integer = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(statement, index, *integer);
    } else if (auto* real = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(statement, index, *real);
    } else if (auto* text = std::get_if<std::string>(&value)) {
      // Strings were handled above, so the text here is the JSON of an object, or of an array that
      // does not qualify as bytes.
      rc = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto* blob = std::get_if<Blob>(&value)) {
      // An empty BLOB, not NULL: binding a null pointer would give NULL.
      rc = blob->empty() ? sqlite3_bind_zeroblob(statement, index, 0)
                         : sqlite3_bind_blob64(statement, index, blob->data(), blob->size(), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(statement, index);
    }
    if (rc != SQLITE_OK) return connection.failure();
  }
  return ok_status();
}

Json column_to_json(sqlite3_stmt* statement, int column) {
  // The type is read first because reading a column as another type may convert it, after which
  // SQLite's answer about its type is undefined.
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return sql_to_json(SqlValue(static_cast<std::int64_t>(sqlite3_column_int64(statement, column))));
    case SQLITE_FLOAT:
      return sql_to_json(SqlValue(sqlite3_column_double(statement, column)));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      // Asked for after the text, so that it is the size of the UTF-8 form just returned. Using
      // the size rather than a terminator keeps embedded NUL bytes.
      const int size = sqlite3_column_bytes(statement, column);
      return Json(lossy_utf8(std::string_view(text ? text : "", text ? static_cast<std::size_t>(size) : 0)));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      const int size = sqlite3_column_bytes(statement, column);
      // Bytes go out as unsigned numbers, which json_to_sql turns into a BLOB again when the array
      // comes back as a parameter. An empty BLOB gives [] and also survives the round trip.
      Json array = Json::array();
      for (int i = 0; i < size; ++i) array.push_back(bytes[i]);
      return array;
    }
    default:
      return Json(nullptr);
  }
}

std::vector<std::string> column_names(sqlite3_stmt* statement) {
  std::vector<std::string> names;
  const int count = sqlite3_column_count(statement);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    names.push_back(lossy_utf8(name ? name : ""));
  }
  return names;
}

Result<StatementPtr> prepare_fresh(Connection& connection, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed because a string_view need not end in NUL. The tail pointer is not asked
  // for, so only the first statement of the text is prepared.
  if (sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    return connection.failure();
  }
  // SQLite reports success with a null statement when the text is empty or holds only white space
  // and comments.
  if (!raw) return fail(kNoStatement);
  return StatementPtr(raw);
}

/**
 * Runs a prepared statement to completion. A row is a failure. The count is what SQLite gives for the
 * statement, and 0 when it changed nothing (SQLite would repeat the count of an earlier statement).
 */
Result<std::uint64_t> run_to_completion(Connection& connection, sqlite3_stmt* statement) {
  sqlite3* db = connection.handle();
  // sqlite3_changes64 keeps its value across statements that change no rows: a CREATE TABLE after
  // an UPDATE of 5 rows would still report 5. Comparing the running total before and after shows
  // that nothing changed, and the answer is 0.
  const sqlite3_int64 before = sqlite3_total_changes64(db);
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) return fail(kReturnedRows);
  if (rc != SQLITE_DONE) return connection.failure();
  if (sqlite3_total_changes64(db) == before) return std::uint64_t{0};
  return static_cast<std::uint64_t>(sqlite3_changes64(db));
}

/**
 * One statement through the cache: a batch repeats the same few texts (a clip row, its full-text row,
 * an outbox entry), so preparing each only once is most of a batch's cost.
 */
Result<std::uint64_t> run_one(Connection& connection, const std::string& sql, const std::vector<Json>& params) {
  auto prepared = connection.cached(sql);
  if (!prepared.ok()) return prepared.error();
  sqlite3_stmt* statement = *prepared;
  // Created before binding, so that values already bound are cleared when a later one fails. It is
  // destroyed after the return value is built, so failure() still reads the error before the
  // reset.
  ResetOnExit reset(statement);
  if (auto bound = bind(connection, statement, params); !bound.ok()) return bound.error();
  return run_to_completion(connection, statement);
}

/** Each statement of the text stepped once, in order; the first failure ends the script. */
Status run_script(Connection& connection, const std::string& sql) {
  sqlite3* db = connection.handle();
  const char* rest = sql.c_str();
  while (*rest) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // Each statement is prepared only after the previous one has run, so it can use a table that
    // an earlier one created. The length -1 reads up to the string's NUL.
    if (sqlite3_prepare_v2(db, rest, -1, &raw, &tail) != SQLITE_OK) return connection.failure();
    StatementPtr statement(raw);
    // Null for a stretch of only comments or white space, which is passed over without an error.
    if (statement) {
      // A row is accepted but not read, and the statement is finalized at the end of the pass, so
      // a SELECT here gets no further than its first row.
      const int rc = sqlite3_step(statement.get());
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return connection.failure();
    }
    // Ends the loop when SQLite made no progress through the text, which would otherwise repeat
    // forever.
    if (!tail || tail == rest) break;
    rest = tail;
  }
  return ok_status();
}

}  // namespace

// A used-up disk quota (EDQUOT) counts as a full disk, since either way no more can be written.
bool is_disk_full(int os_error) { return os_error == ENOSPC || os_error == EDQUOT; }

std::string disk_full_failure(std::string_view cause) {
  return std::string(kDiskFull) + " (" + std::string(cause) + ")";
}

std::string wrong_parameter_count(std::size_t given, int needed) {
  return "wrong number of parameters: got " + std::to_string(given) + ", needed " + std::to_string(needed);
}

// ---------------------------------------------------------------------------------------------------
// Value mapping.

SqlValue json_to_sql(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return std::monostate{};
    case Json::value_t::boolean:
      return std::int64_t{value.get<bool>() ? 1 : 0};
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      // 9223372036854775807 still fits a signed INTEGER. From 9223372036854775808 on the value
      // becomes a REAL, which keeps the magnitude but may lose the last digits.
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(number);
      }
      return static_cast<double>(number);
    }
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::string:
      return value.get<std::string>();
    // [1, 2, 255] becomes a BLOB of three bytes and [] an empty BLOB, while [1, 256] is stored as
    // the text "[1,256]". A single element that does not qualify discards the bytes gathered so
    // far.
    case Json::value_t::array: {
      // Bytes only when every element was written as a plain unsigned integer up to 255: the parser
      // keeps "-1", "-0" and "1.0" apart from those, so such an array stays JSON text.
      Blob bytes;
      bytes.reserve(value.size());
      for (const auto& element : value) {
        if (!element.is_number_unsigned() || element.get<std::uint64_t>() > 255) {
          // The replace handler matters: by default dump() throws on a string with invalid UTF-8,
          // and this conversion must not fail.
          return value.dump(-1, ' ', false, Json::error_handler_t::replace);
        }
        bytes.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
      }
      return bytes;
    }
    default:
      // Objects: nlohmann::json keeps keys sorted by their bytes, and dump() writes no white space.
      return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

Json sql_to_json(const SqlValue& value) {
  if (auto* integer = std::get_if<std::int64_t>(&value)) return Json(*integer);
  if (auto* real = std::get_if<double>(&value)) return std::isfinite(*real) ? Json(*real) : Json(nullptr);
  if (auto* text = std::get_if<std::string>(&value)) return Json(lossy_utf8(*text));
  if (auto* blob = std::get_if<Blob>(&value)) {
    Json array = Json::array();
    for (std::uint8_t byte : *blob) array.push_back(byte);
    return array;
  }
  return Json(nullptr);
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr const char* kReplacement = "\xEF\xBF\xBD";
  std::string out;
  // Only a starting size: an invalid byte grows into the three bytes of the replacement character.
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  while (i < n) {
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // The expected length and the allowed range of the second byte (the rest are 80..BF).
    std::size_t length = 0;
    // The narrowed ranges below rule out forms that the general pattern would let through: after
    // E0 and F0 overlong encodings, after ED the surrogates U+D800 to U+DFFF, after F4 values
    // above U+10FFFF.
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead == 0xe0) {
      length = 3, low = 0xa0;
    } else if ((lead >= 0xe1 && lead <= 0xec) || lead == 0xee || lead == 0xef) {
      length = 3;
    } else if (lead == 0xed) {
      length = 3, high = 0x9f;
    } else if (lead == 0xf0) {
      length = 4, low = 0x90;
    } else if (lead >= 0xf1 && lead <= 0xf3) {
      length = 4;
    } else if (lead == 0xf4) {
      length = 4, high = 0x8f;
    }
    // No valid sequence starts with this byte: a stray 80 to BF, C0 or C1 (only overlong forms),
    // or F5 and above. It is replaced alone.
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take the longest valid prefix; an incomplete sequence becomes one replacement character.
    std::size_t taken = 1;
    // For E2 82 41 the loop takes two bytes and stops at 41, giving one replacement character
    // followed by "A". For ED A0 80 it stops at once, and A0 and 80 are then replaced one by one,
    // giving three.
    while (taken < length && i + taken < n) {
      const unsigned char next = byte(i + taken);
      const unsigned char min = taken == 1 ? low : 0x80;
      const unsigned char max = taken == 1 ? high : 0xbf;
      if (next < min || next > max) break;
      ++taken;
    }
    if (taken == length) {
      out.append(bytes.substr(i, length));
    } else {
      out += kReplacement;
    }
    // At least 1, so the outer loop ends; the byte that broke the sequence is not consumed and is
    // looked at again as a possible lead.
    i += taken;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------
// Connection.

struct Connection::State {
  sqlite3* db = nullptr;
  struct Cached {
    std::string key;
    StatementPtr statement;
  };
  std::list<Cached> cache;                // most recently used first
  std::unique_ptr<StatementGuard> guard;  // the authorizer's user data: never moves once installed

  ~State() {
    cache.clear();  // statements go before the connection they belong to
    // sqlite3_close refuses to close while a statement is still open, hence the clearing first.
    // The guard is a member and so is destroyed after this body, which keeps the authorizer's data
    // alive until the connection is closed.
    if (db) sqlite3_close(db);
  }
};

// The special members are defined here because State is incomplete in the header. Moving a
// Connection moves only the pointer, so the State keeps its address; the moved-from object has
// none, and its methods must not be called.
Connection::Connection(std::unique_ptr<State> state) : state_(std::move(state)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

Result<Connection> Connection::open(const std::filesystem::path& file, Access access) {
  auto state = std::make_unique<State>();
  const int flags = access == Access::ReadOnly ? kReadOnlyFlags : kOpenFlags;
  const int rc = sqlite3_open_v2(file.c_str(), &state->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually gives a handle even when opening fails, and its message is the more precise
    // one. It is copied into a string before the State goes out of scope and closes that handle.
    std::string message = state->db ? sqlite3_errmsg(state->db) : sqlite3_errstr(rc);
    return fail(message);
  }
  // With extended codes off, results are the primary ones, such as SQLITE_IOERR, which failure()
  // and checkpoint_log compare against.
  sqlite3_extended_result_codes(state->db, 0);
  return Connection(std::move(state));
}

sqlite3* Connection::handle() const { return state_->db; }

Status Connection::exec(const std::string& script) {
  if (sqlite3_exec(state_->db, script.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return failure();
  return ok_status();
}

Status Connection::guard(GuardRole role) {
  // The role of a later call is ignored. The guard is stored only after it was installed, so a
  // failed attempt can be repeated.
  if (state_->guard) return ok_status();
  auto guard = std::make_unique<StatementGuard>(role);
  if (auto installed = guard->install(state_->db); !installed.ok()) return installed;
  state_->guard = std::move(guard);
  return ok_status();
}

Error Connection::failure() const {
  sqlite3* db = state_->db;
  if (state_->guard) {
    // Asked first, because SQLite's own message for a statement denied by an authorizer does not
    // say what was refused.
    if (auto refusal = state_->guard->take_refusal(db)) return Error{std::move(*refusal)};
  }
  const int code = sqlite3_errcode(db);
  // The operating system's cause outlives its failure, so it is consulted only for I/O failures.
  if (code == SQLITE_FULL ||
      ((code == SQLITE_IOERR || code == SQLITE_CANTOPEN) && is_disk_full(sqlite3_system_errno(db)))) {
    return Error{disk_full_failure(sqlite3_errmsg(db))};
  }
  return Error{sqlite3_errmsg(db)};
}

// The pointer belongs to the cache and must not be finalized by the caller. It stays valid until
// enough other texts push its entry out, so it should be used at once rather than kept.
Result<sqlite3_stmt*> Connection::cached(std::string_view sql) {
  const std::string_view key = trim_ascii(sql);
  auto& cache = state_->cache;
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->key == key) {
      // Splicing relinks the list node without moving the entry, so the statement pointer stays
      // the same.
      cache.splice(cache.begin(), cache, it);
      return cache.front().statement.get();
    }
  }
  sqlite3_stmt* raw = nullptr;
  // The persistent flag tells SQLite that the statement will be kept and reused for long.
  if (sqlite3_prepare_v3(state_->db, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                         nullptr) != SQLITE_OK) {
    return failure();
  }
  if (!raw) return fail(kNoStatement);
  cache.push_front(State::Cached{std::string(key), StatementPtr(raw)});
  // The new entry is at the front, so the one dropped is the least recently used: a 17th text
  // finalizes the statement unused for longest.
  if (cache.size() > kCachedStatements) cache.pop_back();
  return raw;
}

// ---------------------------------------------------------------------------------------------------
// Operations.

Result<Rows> run_select(Connection& connection, const std::string& sql, const std::vector<Json>& params,
                        std::optional<std::chrono::milliseconds> time_limit) {
  auto prepared = connection.cached(sql);
  if (!prepared.ok()) return prepared.error();
  sqlite3_stmt* statement = *prepared;
  // Checked before binding and stepping, so a refused statement has done nothing and needs no
  // reset.
  if (!sqlite3_stmt_readonly(statement)) return fail(kQueryMayNotWrite);
  ResetOnExit reset(statement);
  const auto names = column_names(statement);
  if (auto bound = bind(connection, statement, params); !bound.ok()) return bound.error();
  // The time starts after preparing and binding and also covers building the rows below. Being
  // declared after the reset guard, the deadline is removed before the statement is reset.
  const QueryDeadline deadline(connection.handle(), time_limit);
  Rows rows;
  while (true) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) break;
    // Comes before the general failure, which would report the interrupt in SQLite's words. A
    // query that reached SQLITE_DONE has already left the loop and succeeds.
    if (deadline.passed()) return fail(kQueryTooLong);
    if (rc != SQLITE_ROW) return connection.failure();
    Json row = Json::object();
    for (std::size_t column = 0; column < names.size(); ++column) {
      row[names[column]] = column_to_json(statement, static_cast<int>(column));  // a later repeat wins
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Status run_each_row(Connection& connection, const std::string& sql, const std::vector<Json>& params,
                    const std::function<Status(const RowView&)>& visit) {
  auto prepared = connection.cached(sql);
  if (!prepared.ok()) return prepared.error();
  sqlite3_stmt* statement = *prepared;
  if (!sqlite3_stmt_readonly(statement)) return fail(kQueryMayNotWrite);
  ResetOnExit reset(statement);
  if (auto bound = bind(connection, statement, params); !bound.ok()) return bound.error();
  const RowView row(statement);
  while (true) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) return ok_status();
    if (rc != SQLITE_ROW) return connection.failure();
    // The statement is in the middle of its run here, so visit must not run the same text on this
    // connection: it would be handed this very statement. Text views taken from the row end with
    // the next step or reset, and visit has to copy what it keeps.
    if (auto visited = visit(row); !visited.ok()) return visited;
  }
}

bool RowView::is_integer(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_INTEGER; }

bool RowView::is_text(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_TEXT; }

// SQLite converts other types, so NULL and the text 'abc' both read as 0; is_integer() tells them
// from a stored 0.
std::int64_t RowView::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::string_view RowView::text(int column) const {
  // Without this check SQLite would convert a number to text. The empty view also stands for an
  // empty text, and is_text() tells the two apart.
  if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) return {};
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  return text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

Result<CliDatabaseRows> run_cli_select(Connection& connection, const std::string& sql,
                                       const std::vector<Json>& params) {
  // A statement of its own keeps one-off texts from pushing repeated ones out of the cache; it is
  // finalized on return.
  auto statement = prepare_fresh(connection, sql);
  if (!statement.ok()) return statement.error();
  if (!sqlite3_stmt_readonly(statement->get())) return fail(kQueryMayNotWrite);
  CliDatabaseRows answer;
  answer.columns = column_names(statement->get());
  if (auto bound = bind(connection, statement->get(), params); !bound.ok()) return bound.error();
  while (true) {
    const int rc = sqlite3_step(statement->get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return connection.failure();
    std::vector<Json> row;
    for (std::size_t column = 0; column < answer.columns.size(); ++column) {
      // Rows are arrays in column order, so columns with the same name all keep their values,
      // which the objects of run_select cannot do.
      row.push_back(column_to_json(statement->get(), static_cast<int>(column)));
    }
    answer.rows.push_back(std::move(row));
  }
  return answer;
}

Result<ExecuteOutcome> execute_statement(Connection& connection, const std::string& sql,
                                         const std::vector<Json>& params) {
  sqlite3* db = connection.handle();
  ExecuteOutcome outcome;
  // "DELETE FROM a; DELETE FROM b" runs as a script and leaves rows_affected at 0. With parameters
  // the same text takes the other branch, where only its first statement is prepared.
  if (params.empty() && count_pieces(sql) >= 2) {
    if (auto ran = run_script(connection, sql); !ran.ok()) return ran.error();
  } else {
    auto changed = run_one(connection, sql, params);
    if (!changed.ok()) return changed.error();
    outcome.rows_affected = *changed;
  }
  // This is the connection's last inserted row id, so a statement that inserts nothing reports
  // that of an earlier insert.
  outcome.last_insert_id = sqlite3_last_insert_rowid(db);
  return outcome;
}

Result<std::uint64_t> execute_batch(Connection& connection, const std::vector<DatabaseStatement>& statements,
                                    BatchTimes* times) {
  sqlite3* db = connection.handle();
  // Set before BEGIN, so the first time recorded includes it. An empty batch records a single
  // time, for BEGIN and COMMIT together.
  auto mark = std::chrono::steady_clock::now();
  auto lap = [&] {
    if (!times) return;
    const auto now = std::chrono::steady_clock::now();
    times->push_back(now - mark);
    mark = now;
  };
  if (auto begun = connection.exec("BEGIN DEFERRED"); !begun.ok()) return begun.error();
  auto roll_back_if_open = [&] {
    // Some failures, a full disk among them, can make SQLite roll back by itself, and a second
    // ROLLBACK would then be an error. Autocommit is off only while a transaction is open.
    if (!sqlite3_get_autocommit(db)) (void)connection.exec("ROLLBACK");
  };
  std::uint64_t total = 0;
  for (const auto& statement : statements) {
    auto changed = run_one(connection, statement.sql, statement.params);
    if (!changed.ok()) {
      // The error is already held in `changed`, so the ROLLBACK cannot replace it with its own
      // result.
      roll_back_if_open();
      return changed.error();
    }
    total += *changed;
    lap();
  }
  auto committed = connection.exec("COMMIT");
  lap();
  // A COMMIT can fail, on a busy database for instance, and leave the transaction open, which
  // would make the next BEGIN fail. After a successful COMMIT this does nothing. It follows the
  // last lap, so the time of a rollback is not counted as the commit's.
  roll_back_if_open();
  if (!committed.ok()) return committed.error();
  return total;
}

Result<int> checkpoint_log(Connection& connection) {
  int frames = 0;
  int copied = 0;
  const int code = sqlite3_wal_checkpoint_v2(connection.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
  // Busy: another connection checkpoints at the moment, which does the same work.
  if (code != SQLITE_OK && code != SQLITE_BUSY) return connection.failure();
  // SQLite sets the count to -1 when the database has no write-ahead log, which is answered as 0.
  return std::max(copied, 0);
}

// Frees page memory only; the prepared statements in the connection's cache stay usable.
void release_cache(Connection& connection) { sqlite3_db_release_memory(connection.handle()); }

}  // namespace vondo::storage
