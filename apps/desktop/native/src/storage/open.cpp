#include "storage/open.hpp"

#include <sqlite3.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "diagnostics.hpp"
#include "paths.hpp"
#include "shell/app_dirs.hpp"
#include "storage/full_text_terms.hpp"
#include "storage/guard.hpp"

namespace vondo::storage {
namespace {

namespace fs = std::filesystem;

constexpr auto kGateWait = std::chrono::milliseconds(250);
constexpr std::string_view kSqliteHeader("SQLite format 3\0", 16);

testing::MigrationHook& migration_hook() {
  static testing::MigrationHook hook;
  return hook;
}

void reached(std::string_view stage) {
  if (auto& hook = migration_hook()) hook(stage);
}

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

/** The side files of the migration, named after the database file. */
struct Files {
  fs::path database, migration, backup, marker, retained;
  explicit Files(const fs::path& db)
      : database(db),
        migration(db.string() + ".sqlcipher-migration"),
        backup(db.string() + ".plaintext-backup"),
        marker(db.string() + ".migration-marker"),
        retained(db.string() + ".backup-retained") {}
};

bool present(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

/** Whether the file begins with the header of an unencrypted SQLite database. */
Result<bool> is_unencrypted(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) return fail(os_error_text(error));
  if (size < kSqliteHeader.size()) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::array<char, 16> header{};
  if (!in.read(header.data(), header.size())) return false;
  return std::string_view(header.data(), header.size()) == kSqliteHeader;
}

Status write_marker(const fs::path& marker, std::string_view state) {
  if (auto error = paths::write_private_file(marker, state)) return fail(os_error_text(error));
  return ok_status();
}

/** "SELECT count(*) …" as a number, or `otherwise` when the query fails. */
std::int64_t count_or(sqlite3* db, const char* sql, std::int64_t otherwise) {
  sqlite3_stmt* statement = nullptr;
  std::int64_t count = otherwise;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && statement &&
      sqlite3_step(statement) == SQLITE_ROW) {
    count = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  return count;
}

/** Whether the connection reads the database: one row from sqlite_master. */
bool probe(Connection& connection) {
  return count_or(connection.handle(), "SELECT count(*) FROM sqlite_master", -1) >= 0;
}

/** Exports the unencrypted library into an encrypted copy and swaps it into place. */
Status migrate(const Files& files, const std::string& key) {
  if (auto written = write_marker(files.marker, "export"); !written.ok()) return written;
  reached("marker-export");
  remove_quietly(files.migration);
  {
    auto plain = Connection::open(files.database);
    if (!plain.ok()) return plain.error();
    if (auto checkpoint = plain->exec("PRAGMA wal_checkpoint(TRUNCATE);"); !checkpoint.ok()) return checkpoint;
    const std::string path = sql_quote(files.migration.string());
    auto exported = plain->exec("ATTACH DATABASE '" + path + "' AS encrypted KEY " + raw_key_literal(key) +
                                "; SELECT sqlcipher_export('encrypted');");
    if (!exported.ok()) return exported;
    const auto plain_rows = count_or(plain->handle(), "SELECT count(*) FROM clips", 0);
    const auto encrypted_rows = count_or(plain->handle(), "SELECT count(*) FROM encrypted.clips", -1);
    if (plain_rows != encrypted_rows) return fail(kMigrationValidationFailed);
    reached("exported");
    if (auto detached = plain->exec("DETACH DATABASE encrypted;"); !detached.ok()) return detached;
  }  // the unencrypted connection closes here
  std::error_code error;
  fs::copy_file(files.database, files.backup, fs::copy_options::overwrite_existing, error);
  if (error) return fail(os_error_text(error));
  reached("backup-written");
  if (auto written = write_marker(files.marker, "swap"); !written.ok()) return written;
  reached("marker-swap");
  fs::remove(files.database, error);
  if (error) return fail(os_error_text(error));
  // The unencrypted connection was the last one, so these are gone already unless a crash left them.
  remove_quietly(files.database.string() + "-wal");
  remove_quietly(files.database.string() + "-shm");
  reached("plain-removed");
  fs::rename(files.migration, files.database, error);
  if (error) return fail(os_error_text(error));
  reached("renamed");
  return ok_status();
}

bool same_contents(const fs::path& a, const fs::path& b) {
  std::error_code error_a, error_b;
  const auto size_a = fs::file_size(a, error_a);
  const auto size_b = fs::file_size(b, error_b);
  if (error_a || error_b || size_a != size_b) return false;
  std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
  if (!in_a || !in_b) return false;
  std::array<char, 65536> block_a{}, block_b{};
  while (in_a && in_b) {
    in_a.read(block_a.data(), block_a.size());
    in_b.read(block_b.data(), block_b.size());
    if (in_a.gcount() != in_b.gcount()) return false;
    if (std::memcmp(block_a.data(), block_b.data(), static_cast<std::size_t>(in_a.gcount())) != 0) return false;
  }
  return true;
}

/**
 * The legacy database in the configuration directory, when it is the file that became this library (it
 * was copied in and migrated, so the plaintext backup holds the same bytes). A legacy file whose
 * write-ahead log still holds data is kept: that data never reached the library.
 */
void remove_copied_legacy(const fs::path& backup) {
  auto config = shell::app_config_dir();
  if (!config.ok()) return;
  const fs::path legacy = *config / "vondo.db";
  if (!present(legacy) || !same_contents(legacy, backup)) return;
  const fs::path wal = legacy.string() + "-wal";
  std::error_code error;
  if (present(wal) && fs::file_size(wal, error) > 0) {
    diagnostics::debug_line("storage", "legacy database kept: its write-ahead log was not carried over");
    return;
  }
  remove_quietly(legacy);
  remove_quietly(wal);
  remove_quietly(legacy.string() + "-shm");
}

/**
 * Before a legacy database is copied in (paths::prepare_vondo_database_path), its write-ahead log is
 * folded into it, so that the copy holds the last committed changes too. Nothing is touched when the
 * library exists already or the legacy file has no log with data in it. Should the log keep data (a
 * failure, or a reader of the old program holding it), the copy carries the log along instead.
 */
void checkpoint_legacy_log() {
  auto config = shell::app_config_dir();
  auto database = paths::vondo_database_path();
  if (!config.ok() || !database.ok() || present(*database)) return;
  const fs::path legacy = *config / "vondo.db";
  const fs::path wal = legacy.string() + "-wal";
  std::error_code error;
  if (!present(legacy) || !present(wal) || fs::file_size(wal, error) == 0 || error) return;
  auto plain = Connection::open(legacy);
  if (!plain.ok()) {
    diagnostics::debug_line("storage", "legacy write-ahead log not checkpointed: " + plain.message());
    return;
  }
  if (auto checkpoint = plain->exec("PRAGMA busy_timeout = 5000; PRAGMA wal_checkpoint(TRUNCATE);"); !checkpoint.ok()) {
    diagnostics::debug_line("storage", "legacy write-ahead log not checkpointed: " + checkpoint.message());
  }
}

/** After an open that found the encrypted library sound: no plaintext copy and no side file stays. */
void tidy_side_files(const Files& files) {
  if (present(files.backup)) {
    remove_copied_legacy(files.backup);
    remove_quietly(files.backup);
  }
  remove_quietly(files.retained);
  remove_quietly(files.marker);
}

Result<Connection> open_keyed(const fs::path& database, const std::string& key, Access access,
                              const char* extra_pragmas) {
  auto connection = Connection::open(database, access);
  if (!connection.ok()) return connection.error();
  auto keyed = connection->exec("PRAGMA key = " + raw_key_literal(key) + "; PRAGMA busy_timeout = 5000;");
  if (!keyed.ok()) return keyed.error();
  if (!probe(*connection)) return fail(kUnableToOpen);
  // Before the connection's own PRAGMAs: a query-only connection makes no temporary table.
  if (auto terms = install_full_text_terms(connection->handle()); !terms.ok()) return terms.error();
  if (auto pragmas = connection->exec(extra_pragmas); !pragmas.ok()) return pragmas.error();
  return connection;
}

}  // namespace

std::string sql_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

std::string raw_key_literal(std::string_view hex_key) { return "\"x'" + std::string(hex_key) + "'\""; }

Result<std::string> database_key() {
  auto stored = secure_store_read(kKeyItem);
  if (!stored.ok()) return stored.error();
  if (stored->has_value()) {
    std::string key = **stored;
    if (key.size() != 64) return fail(kKeyDamaged);
    for (char& c : key) {
      if (!is_hex_digit(c)) return fail(kKeyDamaged);
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
  }
  auto marker = secure_store_read(kKeyMarkerItem);
  if (!marker.ok()) return marker.error();
  if (marker->has_value() && **marker == "1") return fail(kKeyMissing);

  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text({errno, std::generic_category()}));
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char byte : bytes) {
    key.push_back(kHex[byte >> 4]);
    key.push_back(kHex[byte & 0x0f]);
  }
  if (auto written = secure_store_write(kKeyItem, key); !written.ok()) return written.error();
  if (auto written = secure_store_write(kKeyMarkerItem, "1"); !written.ok()) return written.error();
  return key;
}

Result<Connection*> database_connection(ConnectionSlot& slot) {
  if (slot) return &*slot;
  checkpoint_legacy_log();
  auto database = paths::prepare_vondo_database_path();
  if (!database.ok()) return database.error();
  auto key = database_key();
  if (!key.ok()) return key.error();
  const Files files(*database);

  if (!present(files.database) && present(files.marker)) {
    std::error_code error;
    if (present(files.migration)) {
      // A crash between removing the unencrypted file and renaming the encrypted one into place.
      fs::rename(files.migration, files.database, error);
      if (error) return fail(os_error_text(error));
    } else if (present(files.backup)) {
      // The encrypted copy is gone too: the backup is the only copy of the library. Put it back, so it
      // is migrated again below instead of an empty library taking its place.
      fs::rename(files.backup, files.database, error);
      if (error) return fail(os_error_text(error));
    }
  }
  if (present(files.database)) {
    auto plain = is_unencrypted(files.database);
    if (!plain.ok()) return plain.error();
    if (*plain) {
      if (auto migrated = migrate(files, *key); !migrated.ok()) return migrated.error();
    }
  }

  auto connection = open_keyed(files.database, *key, Access::ReadWrite, "");
  if (!connection.ok()) return connection.error();
  // The writer thread checkpoints the log while it is idle (storage/worker.cpp): a commit checkpoints only a
  // log grown past 16 MiB (a long run of writes without a pause), not every few MiB as SQLite would, which
  // put a checkpoint inside every other commit of a long clip. The cache holds a long clip's whole write
  // (its row, its outbox entry and its full-text row pass 2 MiB at a 1 MiB text) so that no page of it is
  // written out and encrypted before the commit; the writer lets the cache go when idle.
  if (auto pragmas =
          connection->exec("PRAGMA journal_mode = WAL; PRAGMA journal_size_limit = 67108864; PRAGMA foreign_keys = ON; "
                           "PRAGMA wal_autocheckpoint = 4096; PRAGMA cache_size = -16384;");
      !pragmas.ok()) {
    return pragmas.error();
  }
  // The schema already runs under the guard, as every later statement does.
  if (auto guarded = connection->guard(GuardRole::Writer); !guarded.ok()) return guarded.error();
  if (auto schema = apply_schema(*connection); !schema.ok()) return schema.error();
  // The schema's own inserts (a new full-text table writes its configuration row) are not a caller's.
  sqlite3_set_last_insert_rowid(connection->handle(), 0);
  reached("opened");
  tidy_side_files(files);
  slot.emplace(std::move(*connection));
  return &*slot;
}

Result<Connection*> database_read_connection(ConnectionSlot& slot, WorkerShared& shared) {
  if (slot) return &*slot;
  {
    std::unique_lock<std::mutex> lock(shared.gate_mutex);
    while (shared.gate.kind == GateState::Kind::Pending) shared.gate_changed.wait_for(lock, kGateWait);
    if (shared.gate.kind == GateState::Kind::Failed) return fail(shared.gate.message);
    if (shared.gate.kind == GateState::Kind::Closed) return fail(kDatabaseClosed);
  }
  auto database = paths::vondo_database_path();
  if (!database.ok()) return database.error();
  auto key = database_key();
  if (!key.ok()) return key.error();
  // Searches and pages read here. Every page SQLite reads from the file is decrypted again, and a search
  // at a million clips walks a few MiB of full-text index and clip rows for each word: with a smaller cache
  // the searches typed one after another read and decrypted the same pages again (with 16 MiB, a search
  // for one of five common words spent half its time in decryption). 64 MiB holds their pages; the cache
  // fills only as far as reads need it and is let go once reads stop.
  auto connection = open_keyed(*database, *key, Access::ReadOnly,
                               " PRAGMA foreign_keys = ON; PRAGMA query_only = ON; PRAGMA cache_size = -65536;");
  if (!connection.ok()) return connection.error();
  if (auto guarded = connection->guard(GuardRole::Reader); !guarded.ok()) return guarded.error();
  slot.emplace(std::move(*connection));
  return &*slot;
}

void testing::set_migration_hook(MigrationHook hook) { migration_hook() = std::move(hook); }

namespace {
std::atomic<bool> fills_held{false};
}  // namespace

void testing::hold_background_fills(bool held) { fills_held = held; }
bool testing::background_fills_held() { return fills_held.load(); }

}  // namespace vondo::storage
