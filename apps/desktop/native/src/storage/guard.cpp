#include "storage/guard.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

namespace vondo::storage {
namespace {

/**
 * A PRAGMA the guard lets through. `value` "*": with any argument (those that read about a table or an
 * index); "": only the query form without an argument; otherwise the query form or that value (in
 * any case).
 */
struct AllowedPragma {
  std::string_view name;
  std::string_view value;
};

constexpr AllowedPragma kAllowedPragmas[] = {
    // The layout of a table or an index: the front end checks the full-text table's columns.
    {"table_info", "*"},
    {"table_xinfo", "*"},
    {"index_list", "*"},
    {"index_info", "*"},
    {"index_xinfo", "*"},
    // The full-text tables issue it themselves.
    {"data_version", ""},
    // The nearest-neighbour codes notice with it that the vector table was made again.
    {"schema_version", ""},
    // The front end repeats these on its first call, with these values.
    {"busy_timeout", "5000"},
    {"journal_mode", "wal"},
    // Set by the open: they may be read back, not changed.
    {"foreign_keys", ""},
    {"query_only", ""},
};

/** Functions no window may call: a decrypted copy of the library, or code loaded into the process. */
constexpr std::string_view kRefusedFunctions[] = {"sqlcipher_export", "load_extension"};

/** Tables whose rows are the schema; SQLite names them in its own refusal. */
constexpr std::string_view kSchemaTableRefusals[] = {"table sqlite_master may not be modified",
                                                     "table sqlite_temp_master may not be modified"};

constexpr std::size_t kLongestName = 64;

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

/** A name for the refusal text: printable ASCII, at most 64 bytes. */
std::string shown_name(std::string_view name) {
  std::string shown;
  for (char c : name.substr(0, kLongestName)) {
    shown.push_back(c > ' ' && c < 0x7f ? c : '?');
  }
  return shown;
}

std::optional<std::string> pragma_refusal(const char* name, const char* value) {
  const std::string_view pragma = name ? name : "";
  for (const auto& allowed : kAllowedPragmas) {
    if (!same_text(allowed.name, pragma)) continue;
    if (!value || allowed.value == "*") return std::nullopt;
    if (!allowed.value.empty() && same_text(allowed.value, value)) return std::nullopt;
    break;
  }
  return "PRAGMA " + shown_name(pragma);
}

}  // namespace

std::optional<std::string> guard_refusal(GuardRole role, int action, const char* first, const char* second) {
  switch (action) {
    case SQLITE_ATTACH:
      // VACUUM attaches a database without a file name to build its copy in.
      return (first && first[0] != '\0') ? "ATTACH" : "VACUUM";
    case SQLITE_DETACH:
      return "DETACH";
    case SQLITE_FUNCTION:
      for (auto refused : kRefusedFunctions) {
        if (second && same_text(refused, second)) return std::string(refused) + "()";
      }
      return std::nullopt;
    case SQLITE_PRAGMA:
      return pragma_refusal(first, second);
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      if (role == GuardRole::Reader) return "transaction control on the read-only connection";
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

Status StatementGuard::install(sqlite3* db) {
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK ||
      sqlite3_set_authorizer(db, &StatementGuard::authorize, this) != SQLITE_OK) {
    return fail(sqlite3_errmsg(db));
  }
  return ok_status();
}

std::optional<std::string> StatementGuard::take_refusal(sqlite3* db) {
  std::string reason = std::move(refusal_);
  refusal_.clear();
  const int code = sqlite3_errcode(db);
  const std::string_view message = sqlite3_errmsg(db);
  // A refused function fails its statement with SQLITE_ERROR, every other refusal with SQLITE_AUTH.
  if (!reason.empty() && (code == SQLITE_AUTH || message.starts_with("not authorized"))) {
    return std::string(kNotAllowed) + reason;
  }
  if (code == SQLITE_ERROR) {
    for (auto refusal : kSchemaTableRefusals) {
      if (message == refusal) return std::string(kNotAllowed) + "writes to sqlite_master";
    }
  }
  return std::nullopt;
}

int StatementGuard::authorize(void* self, int action, const char* first, const char* second, const char*, const char*) {
  auto* guard = static_cast<StatementGuard*>(self);
  auto refusal = guard_refusal(guard->role_, action, first, second);
  if (!refusal) return SQLITE_OK;
  guard->refusal_ = std::move(*refusal);
  return SQLITE_DENY;
}

}  // namespace vondo::storage
