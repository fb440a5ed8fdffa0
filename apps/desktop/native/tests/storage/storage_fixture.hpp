// Shared by the storage tests: a throw-away HOME (so ~/.vondo and the configuration directory are the
// test's own), the in-memory secret store, plain SQLite files in the older layout, and a SQL function
// that blocks the connection running it until the test lets it go.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "storage.hpp"
#include "storage/secret_store.hpp"

namespace vondo::storage::test {

namespace fs = std::filesystem;

/** HOME and XDG_CONFIG_HOME point into a fresh directory for the life of the object. */
class TempHome {
 public:
  explicit TempHome(const std::string& name = "home") {
    std::string pattern = (fs::temp_directory_path() / "vondo-storage-test.XXXXXX").string();
    base_ = ::mkdtemp(pattern.data());
    root_ = base_ / name;
    fs::create_directories(root_);
    save("HOME");
    save("XDG_CONFIG_HOME");
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    for (const auto& [variable, value] : saved_) {
      if (value) {
        ::setenv(variable.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(variable.c_str());
      }
    }
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  const fs::path& root() const { return root_; }
  fs::path vondo() const { return root_ / ".vondo"; }
  fs::path database() const { return vondo() / "clips.db"; }
  fs::path side(const std::string& suffix) const { return database().string() + suffix; }
  fs::path config() const { return root_ / ".config" / "com.vondo.desktop"; }

 private:
  void save(const std::string& variable) {
    const char* value = std::getenv(variable.c_str());
    saved_.emplace_back(variable, value ? std::optional<std::string>(value) : std::nullopt);
  }
  fs::path base_, root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

/** The in-memory secret store in place of the keyring for the life of the object. */
class FakeSecrets {
 public:
  explicit FakeSecrets(std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>())
      : secrets_(secrets), previous_(use_secret_backend(std::move(secrets))) {}
  FakeSecrets(const FakeSecrets&) = delete;
  FakeSecrets& operator=(const FakeSecrets&) = delete;
  ~FakeSecrets() { use_secret_backend(previous_); }
  MemorySecrets& operator*() const { return *secrets_; }
  MemorySecrets* operator->() const { return secrets_.get(); }

 private:
  std::shared_ptr<MemorySecrets> secrets_;
  std::shared_ptr<SecretBackend> previous_;
};

inline std::string file_header(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string header(16, '\0');
  in.read(header.data(), 16);
  header.resize(static_cast<std::size_t>(in.gcount()));
  return header;
}

inline bool begins_as_plain_sqlite(const fs::path& file) { return file_header(file).rfind("SQLite format 3", 0) == 0; }

/** Runs SQL on a raw connection to the file; with a key, keyed first. SQLite's error text or "". */
inline std::string run_sql(const fs::path& file, const std::string& sql, const std::string& key = "") {
  sqlite3* db = nullptr;
  std::string error;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
  } else {
    std::string script = key.empty() ? sql : "PRAGMA key = \"x'" + key + "'\"; " + sql;
    char* message = nullptr;
    if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      error = message ? message : "error";
    }
    sqlite3_free(message);
  }
  sqlite3_close(db);
  return error;
}

/** The first column of the first row of a query, as text; "error: …" on failure. */
inline std::string query_text(const fs::path& file, const std::string& sql, const std::string& key = "") {
  sqlite3* db = nullptr;
  std::string out = "error: open";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    if (!key.empty()) sqlite3_exec(db, ("PRAGMA key = \"x'" + key + "'\";").c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      out = std::string("error: ") + sqlite3_errmsg(db);
    } else if (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(statement, 0);
      out = text ? reinterpret_cast<const char*>(text) : "";
    } else {
      out = std::string("error: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return out;
}

/** An unencrypted library of the older layout (no added columns) holding `clips` rows. */
inline void make_plain_library(const fs::path& file, int clips, bool wal = false) {
  fs::create_directories(file.parent_path());
  std::string sql =
      std::string(wal ? "PRAGMA journal_mode = WAL; " : "") +
      "CREATE TABLE clips (id TEXT PRIMARY KEY, type TEXT NOT NULL, content TEXT NOT NULL, "
      "preview TEXT NOT NULL, title TEXT NOT NULL, meta TEXT NOT NULL, pinned INTEGER NOT NULL DEFAULT 0, "
      "sensitive INTEGER NOT NULL DEFAULT 0, ephemeral INTEGER NOT NULL DEFAULT 0, expires_at TEXT, "
      "collection_ids TEXT NOT NULL DEFAULT '[]', created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
      "deleted_at TEXT, hash TEXT NOT NULL, fields_clock TEXT NOT NULL, members TEXT NOT NULL DEFAULT '{}');"
      "CREATE TABLE collections (id TEXT PRIMARY KEY, name TEXT NOT NULL, icon TEXT NOT NULL, "
      "color TEXT NOT NULL, \"order\" INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL, "
      "deleted_at TEXT, clock TEXT NOT NULL);"
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(clips) +
      ") INSERT INTO clips (id, type, content, preview, title, meta, collection_ids, created_at, "
      "updated_at, hash, fields_clock) SELECT 'clip-' || i, 'text', 'secret text number ' || i, "
      "'preview', 'title', '{}', '[\"c1\"]', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', "
      "'sha256:' || i, '{}' FROM n WHERE " +
      std::to_string(clips) +
      " > 0;"
      "COMMIT;";
  auto error = run_sql(file, sql);
  if (!error.empty()) throw std::runtime_error("plain library: " + error);
}

/**
 * test_wait(): a SQL function on every connection that, while a gate is armed, signals that it was
 * entered and blocks until the test releases it. Lets a test hold the writer inside a batch.
 */
class BlockingFunction {
 public:
  BlockingFunction() {
    static const bool registered = [] {
      sqlite3_auto_extension(reinterpret_cast<void (*)()>(&BlockingFunction::install));
      return true;
    }();
    (void)registered;
    std::lock_guard<std::mutex> lock(mutex());
    current() = this;
  }
  BlockingFunction(const BlockingFunction&) = delete;
  BlockingFunction& operator=(const BlockingFunction&) = delete;
  ~BlockingFunction() {
    release();
    std::lock_guard<std::mutex> lock(mutex());
    current() = nullptr;
  }

  /** Waits until a statement is inside test_wait(). */
  bool wait_entered(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex());
    return changed().wait_for(lock, limit, [this] { return entered_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex());
    released_ = true;
    changed().notify_all();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& changed() {
    static std::condition_variable cv;
    return cv;
  }
  static BlockingFunction*& current() {
    static BlockingFunction* gate = nullptr;
    return gate;
  }
  static void call(sqlite3_context* context, int, sqlite3_value**) {
    std::unique_lock<std::mutex> lock(mutex());
    if (BlockingFunction* gate = current()) {
      gate->entered_ = true;
      changed().notify_all();
      changed().wait(lock, [gate] { return gate->released_; });
    }
    sqlite3_result_int(context, 1);
  }
  static int install(sqlite3* db, char**, const sqlite3_api_routines*) {
    return sqlite3_create_function(db, "test_wait", 0, SQLITE_UTF8, nullptr, &BlockingFunction::call, nullptr, nullptr);
  }
  bool entered_ = false;
  bool released_ = false;
};

}  // namespace vondo::storage::test
