// Library storage figures, measured through the database worker as the commands use it (C++ directly,
// without the IPC hop): bulk clip inserts through the batch path, one-clip capture batches, the select
// of one clip by id and of a 50-clip page (median and p99), and the encrypted file's size per 1,000 clips.
//
// Runs in a throw-away HOME with an in-memory secret store, so it touches neither ~/.vondo nor the keyring.
//   vondo_bench_storage [clips=100000]   (cmake --build <build> --target vondo_bench_storage)
#include "storage.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_home.hpp"

namespace {

using namespace vondo;
using bench::die;
using storage::Json;
using Clock = std::chrono::steady_clock;

// At 17 values a row, a full statement binds 47 × 17 = 799 parameters.
constexpr std::size_t kRowsPerStatement = 47;    // the front end's chunk of clip upserts
// Full batches hold 22 × 47 = 1,034 rows; the batch printed in the report is this product, though
// the last one is usually smaller.
constexpr std::size_t kStatementsPerBatch = 22;  // ~1,000 rows a batch

const char* kWords[] = {"clipboard", "vondo",  "library", "encrypted",  "sync",    "device", "paste",
                        "strip",     "search", "meaning", "collection", "snippet", "image",  "link",
                        "code",      "colour", "address", "the",        "of",      "and",    "a",
                        "to",        "in",     "is",      "it",         "that",    "with"};

// Joins `count` random words with single spaces; a count of 0 gives an empty string.
std::string words(std::mt19937_64& random, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text.push_back(' ');
    text += kWords[random() % std::size(kWords)];
  }
  return text;
}

// The id depends on n alone, so the read loops can rebuild the id of a stored row without keeping
// a list. The zero-padded hex makes text order follow n: 255 ends in 0000000000ff, 256 in
// 000000000100.
std::string clip_id(std::size_t n) {
  char id[48];
  std::snprintf(id, sizeof id, "0190f000-0000-7000-8000-%012zx", n);
  return id;
}

// One second per n, counted from the start of the month, with n % 1000 as the milliseconds: 3661
// gives 2025-01-01T01:01:01.661Z. Text order follows n for the first 28 days (2,419,200 values);
// after that the day starts again at 1, so it stays valid for January.
std::string timestamp(std::size_t n) {
  const std::size_t seconds = n % 60, minutes = (n / 60) % 60, hours = (n / 3600) % 24, day = 1 + (n / 86400) % 28;
  char text[32];
  std::snprintf(text, sizeof text, "2025-01-%02zuT%02zu:%02zu:%02zu.%03zuZ", day, hours, minutes, seconds, n % 1000);
  return text;
}

/** The values of one clip row, in the column order of kInsertColumns. */
std::vector<Json> clip_values(std::mt19937_64& random, std::size_t n) {
  // 30 to 69 words, so that row sizes vary.
  const std::string content = words(random, 30 + random() % 40);
  char hash[72];
  // "sha256:" and 4 × 16 hex digits make 71 characters, which with the closing zero fill the
  // buffer exactly. The digits are random and not computed from the content.
  std::snprintf(hash, sizeof hash, "sha256:%016llx%016llx%016llx%016llx", (unsigned long long)random(),
                (unsigned long long)random(), (unsigned long long)random(), (unsigned long long)random());
  const std::string at = timestamp(n);
  Json meta = {
      {"sourceApp", "org.gnome.TextEditor"}, {"mime", "text/plain"}, {"size", content.size()}, {"lastCopiedAt", at}};
  // The order matters twice: the values are bound by position, and the capture loop picks id,
  // content, preview and title out as 0, 2, 3 and 4. The null deleted_at keeps the row visible to
  // the page query.
  return {clip_id(n),
          "text",
          content,
          content.substr(0, 120),
          content.substr(0, 40),
          meta.dump(),
          0,
          0,
          0,
          nullptr,
          "[]",
          at,
          at,
          nullptr,
          hash,
          R"({"counter":1,"deviceId":"bench-device"})",
          "{}"};
}

constexpr const char* kInsertColumns =
    "INSERT INTO clips (id, type, content, preview, title, meta, pinned, sensitive, ephemeral, expires_at, "
    "collection_ids, created_at, updated_at, deleted_at, hash, fields_clock, members) VALUES ";
// Must equal both the number of columns named above and the number of values clip_values returns,
// or placeholders and parameters no longer match.
constexpr std::size_t kColumns = 17;

// Builds one INSERT for the rows numbered first to first + count - 1; count must be at least 1,
// since the VALUES list would otherwise be empty. The text depends only on count, so statements of
// equal size are identical in SQL and differ in their parameters.
storage::DatabaseStatement insert_statement(std::mt19937_64& random, std::size_t first, std::size_t count) {
  storage::DatabaseStatement statement;
  statement.sql = kInsertColumns;
  std::size_t parameter = 1;
  for (std::size_t row = 0; row < count; ++row) {
    statement.sql += row ? ", (" : "(";
    for (std::size_t column = 0; column < kColumns; ++column) {
      // Numbering runs on across rows: the first takes $1 to $17, the second $18 to $34, in step
      // with the values appended below.
      statement.sql += (column ? ", $" : "$") + std::to_string(parameter++);
    }
    statement.sql += ")";
    for (auto& value : clip_values(random, first + row)) statement.params.push_back(std::move(value));
  }
  return statement;
}

// Sorts a copy, so the caller's samples keep their order. Needs at least one sample, as size() - 1
// would wrap around on an empty vector.
double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  // Rounds to the nearest rank: with 2,000 samples, p = 0.5 picks index 1000 and p = 0.99 index
  // 1979.
  const std::size_t index = std::min(samples.size() - 1, static_cast<std::size_t>(p * (samples.size() - 1) + 0.5));
  return samples[index];
}

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// A file that can't be read counts as 0 instead of throwing, so a -wal file that is gone after
// closing adds nothing.
std::uintmax_t size_of(const std::filesystem::path& file) {
  std::error_code error;
  auto size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t clips = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  // Comes before the worker and outlives it, as the database lies under this home.
  const bench::BenchHome home;

  // A fixed seed, so that each run draws from the same sequence.
  std::mt19937_64 random(20250101);
  {
    storage::DatabaseWorker worker;
    const auto writer = worker.sender();
    const auto reader = worker.reader();
    if (auto opened = storage::open(writer, nullptr); !opened.ok()) die(opened.message());

    // Bulk inserts: ~1,000 rows a batch, 47 rows a statement.
    auto start = Clock::now();
    // Also the number of the next row: the later loops carry on from it, which keeps ids unique.
    std::size_t inserted = 0;
    while (inserted < clips) {
      std::vector<storage::DatabaseStatement> batch;
      for (std::size_t s = 0; s < kStatementsPerBatch && inserted < clips; ++s) {
        // The last statement takes what is left: 100,000 clips end in a batch of 736 rows, 15
        // statements of 47 and one of 31.
        const std::size_t count = std::min(kRowsPerStatement, clips - inserted);
        batch.push_back(insert_statement(random, inserted, count));
        inserted += count;
      }
      if (auto done = storage::execute_batch(writer, nullptr, std::move(batch)); !done.ok()) die(done.message());
    }
    // Includes making the rows and the SQL text, not just running them.
    const double bulk_seconds = micros_since(start) / 1e6;

    // Batches of one-row statements (as sync and upkeep batches send them): the same text again and again.
    constexpr std::size_t kSingleRows = 10000;
    constexpr std::size_t kSinglesPerBatch = 500;
    start = Clock::now();
    for (std::size_t done = 0; done < kSingleRows; done += kSinglesPerBatch) {
      std::vector<storage::DatabaseStatement> batch;
      for (std::size_t i = 0; i < kSinglesPerBatch; ++i) batch.push_back(insert_statement(random, inserted++, 1));
      if (auto ran = storage::execute_batch(writer, nullptr, std::move(batch)); !ran.ok()) die(ran.message());
    }
    const double single_seconds = micros_since(start) / 1e6;
    // The same with small rows, where preparing each statement is most of the cost.
    start = Clock::now();
    for (std::size_t done = 0; done < kSingleRows; done += kSinglesPerBatch) {
      std::vector<storage::DatabaseStatement> batch;
      for (std::size_t i = 0; i < kSinglesPerBatch; ++i) {
        // done + i runs from 0 to 9,999 over all batches, so no key repeats.
        batch.push_back({"INSERT INTO kv (key, value) VALUES ($1, $2)", {"bench-" + std::to_string(done + i), "{}"}});
      }
      if (auto ran = storage::execute_batch(writer, nullptr, std::move(batch)); !ran.ok()) die(ran.message());
    }
    const double small_seconds = micros_since(start) / 1e6;

    // Capture-shaped batches: one clip row and its full-text row per batch.
    constexpr std::size_t kCaptures = 2000;
    start = Clock::now();
    for (std::size_t i = 0; i < kCaptures; ++i) {
      const std::size_t n = inserted + i;
      auto row = insert_statement(random, n, 1);
      // Copies its values out of row, so it has to be built before row is moved into the batch.
      storage::DatabaseStatement fts{
          "INSERT INTO clips_fts (id, title, preview, type, body) VALUES ($1, $2, $3, $4, $5)",
          {row.params[0], row.params[4], row.params[3], "text", row.params[2]}};
      if (auto done = storage::execute_batch(writer, nullptr, {std::move(row), std::move(fts)}); !done.ok()) {
        die(done.message());
      }
    }
    const double capture_seconds = micros_since(start) / 1e6;
    // Rows 0 to total - 1 now all exist, so the random picks below always name a stored clip.
    const std::size_t total = inserted + kCaptures;

    // Reads on the read-only thread, as database_select does.
    constexpr int kSamples = 2000;
    std::vector<double> by_id, page;
    for (int i = 0; i < kSamples; ++i) {
      const std::string id = clip_id(random() % total);
      auto t = Clock::now();
      auto rows = storage::select(reader, nullptr, "SELECT * FROM clips WHERE id = $1", {id});
      // The sample is taken before the result is checked, to keep the check out of the time.
      by_id.push_back(micros_since(t));
      if (!rows.ok() || rows->size() != 1) die("select by id: " + (rows.ok() ? std::string("no row") : rows.message()));
    }
    // Pages by position, not by OFFSET: it continues after the clip with the given time and id,
    // the id deciding between equal times. $1 is used twice but bound once.
    const char* kPage =
        "SELECT id, type, title, preview, meta, pinned, sensitive, created_at FROM clips "
        "WHERE deleted_at IS NULL AND (created_at < $1 OR (created_at = $1 AND id < $2)) "
        "ORDER BY created_at DESC, id DESC LIMIT 50";
    for (int i = 0; i < kSamples; ++i) {
      const std::size_t from = random() % total;
      auto t = Clock::now();
      auto rows = storage::select(reader, nullptr, kPage, {timestamp(from), clip_id(from)});
      page.push_back(micros_since(t));
      // The row count isn't checked, because a start near the oldest clip rightly gives a short
      // page: from = 10 has only rows 0 to 9 before it.
      if (!rows.ok()) die("page: " + rows.message());
    }

    // Size: everything checkpointed into the main file, which the writer does when it closes last (no
    // window's SQL may checkpoint).
    if (auto done = storage::close(reader); !done.ok()) die(done.message());
    if (auto done = storage::close(writer); !done.ok()) die(done.message());
    const auto database = home.path() / ".vondo" / "clips.db";
    const double bytes = static_cast<double>(size_of(database) + size_of(database.string() + "-wal"));

    std::printf("storage benchmark (%zu clips, SQLCipher, WAL)\n", total);
    std::printf("  bulk insert, %zu rows/batch:    %.0f rows/s (%.2f s)\n", kRowsPerStatement * kStatementsPerBatch,
                clips / bulk_seconds, bulk_seconds);
    std::printf("  batch of one-row statements:   %.0f rows/s (%zu rows a batch)\n", kSingleRows / single_seconds,
                kSinglesPerBatch);
    std::printf("  the same, small rows (kv):     %.0f rows/s\n", kSingleRows / small_seconds);
    std::printf("  capture batch (clip + fts):    %.0f clips/s (%.2f ms each)\n", kCaptures / capture_seconds,
                1000.0 * capture_seconds / kCaptures);
    std::printf("  select one clip by id:         median %.0f us, p99 %.0f us\n", percentile(by_id, 0.5),
                percentile(by_id, 0.99));
    std::printf("  select a 50-clip page:         median %.0f us, p99 %.0f us\n", percentile(page, 0.5),
                percentile(page, 0.99));
    // The whole file is spread over the clips, the kv and full-text rows included; with 112,000
    // clips the KiB are divided by 112.
    std::printf("  database size:                 %.1f MiB, %.0f KiB per 1,000 clips\n", bytes / (1024 * 1024),
                bytes / 1024 / (total / 1000.0));
  }
  return 0;
}
