// vondo_db_probe: reads (or, asked to, writes) the encrypted library from outside the program, for the
// whole-app checks and benchmarks.
//
//   vondo_db_probe [--write] DATABASE HEXKEY SQL [PARAM...]
//
// HEXKEY is the 64 hex digits of the database key (the keyring's "vondo.databaseKey"). Every statement
// of SQL runs in turn; each PARAM is bound as text to the positional parameters ("?" or "?N") of every
// statement that has them. Each result row is printed as one JSON object (column name to value; a blob
// as lowercase hex) on its own line.
//
// Without --write the file is opened read-only and query-only, so it can be read beside the running
// program (WAL). --write is meant for seeding while the program is stopped. Exit status 0 on success,
// 1 with the SQLite error on standard error, 2 for bad arguments.
#include <sqlite3.h>

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "storage/full_text_tokens.hpp"

namespace {

constexpr std::string_view kUsage = "usage: vondo_db_probe [--write] DATABASE HEXKEY SQL [PARAM...]\n";

bool is_hex_key(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

/** Closes the connection on every path out. */
struct Database {
  sqlite3* db = nullptr;
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() { sqlite3_close_v2(db); }
};

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt); }
};

nlohmann::ordered_json column_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    }
    case SQLITE_BLOB: {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
      const int size = sqlite3_column_bytes(stmt, column);
      std::string hex;
      hex.reserve(static_cast<std::size_t>(size) * 2);
      for (int i = 0; i < size; ++i) {
        hex.push_back(kHex[bytes[i] >> 4]);
        hex.push_back(kHex[bytes[i] & 0x0f]);
      }
      return hex;
    }
    default:
      return nullptr;
  }
}

int fail(sqlite3* db, std::string_view what) {
  std::cerr << "vondo_db_probe: " << what << ": " << (db ? sqlite3_errmsg(db) : "out of memory") << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool write = false;
  if (!args.empty() && args.front() == "--write") {
    write = true;
    args.erase(args.begin());
  }
  if (args.size() < 3 || !is_hex_key(args[1])) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string& path = args[0];
  const std::string& key = args[1];
  const std::string& sql = args[2];
  const std::vector<std::string> params(args.begin() + 3, args.end());

  Database database;
  const int flags = write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  if (sqlite3_open_v2(path.c_str(), &database.db, flags, nullptr) != SQLITE_OK) return fail(database.db, "open");
  sqlite3* db = database.db;
  // The key is checked to be hex above, so it cannot change what the pragma does.
  std::string setup = "PRAGMA key = \"x'" + key + "'\"; PRAGMA busy_timeout = 5000;";
  if (!write) setup += " PRAGMA query_only = ON;";
  if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db, "key");
  if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(db, "the key does not open the database");
  }
  // The full-text table's own words, for statements that read or write it.
  if (vondo::storage::install_full_text_tokenizer(db) != SQLITE_OK) return fail(db, "full-text tokenizer");

  const char* rest = sql.c_str();
  while (rest != nullptr && *rest != '\0') {
    Statement statement;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, rest, -1, &statement.stmt, &tail) != SQLITE_OK) return fail(db, "prepare");
    rest = tail;
    if (statement.stmt == nullptr) continue;  // only white space or a comment was left
    const int wanted = sqlite3_bind_parameter_count(statement.stmt);
    if (wanted > static_cast<int>(params.size())) {
      std::cerr << "vondo_db_probe: a statement wants " << wanted << " parameter(s), " << params.size() << " given\n";
      return 2;
    }
    for (int i = 0; i < wanted; ++i) {
      const std::string& value = params[static_cast<std::size_t>(i)];
      sqlite3_bind_text(statement.stmt, i + 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    const int columns = sqlite3_column_count(statement.stmt);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.stmt)) == SQLITE_ROW) {
      nlohmann::ordered_json row = nlohmann::ordered_json::object();
      for (int c = 0; c < columns; ++c) row[sqlite3_column_name(statement.stmt, c)] = column_value(statement.stmt, c);
      std::cout << row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    if (step != SQLITE_DONE) return fail(db, "step");
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}
