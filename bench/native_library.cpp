// Native library figures, measured through the database worker as the commands run them (C++ directly,
// without the IPC hop): the first page and the 500th page reached by cursor, a one-word and a three-word
// full-text search, the start-up bundle of the main window (median and p99 each), and one clip's write
// with its full-text row, found through the rowid mapping and, for comparison, by the old id scan.
//
// Runs in a throw-away HOME with an in-memory secret store, so it touches neither ~/.vondo nor the keyring.
//   vondo_bench_native_library [clips=100000]   (cmake --build <build> --target vondo_bench_native_library)
#include "native_library.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "bench_home.hpp"
#include "storage.hpp"

namespace {

using namespace vondo;
using bench::die;
using Clock = std::chrono::steady_clock;

/** Clips n = first .. first+count-1: twelve words of a small vocabulary, one second apart, copy time in meta. */
std::string fill_sql(std::size_t first, std::size_t count) {
  // This JSON array holds 35 words, and the `% 35` below must match that count: a larger modulus
  // would make json_extract return NULL, which turns the whole joined content NULL. The words go
  // inside a single-quoted SQL literal, so none may contain a single quote.
  const char* words =
      R"(["clipboard","vondo","library","encrypted","sync","device","paste","strip","search","meaning",)"
      R"("collection","snippet","image","link","code","colour","address","the","of","and","a","to","in",)"
      R"("is","it","that","with","meeting","notes","draft","invoice","recipe","travel","budget","photo"])";
  std::string content;
  // One word per multiplier, twelve in all, joined by spaces.
  const int multipliers[] = {7, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53};
  for (int m : multipliers) {
    if (!content.empty()) content += " || ' ' || ";
    // The word index is (i * m + i / m) % 35 with integer division. For i = 100 and m = 13 that is
    // (1300 + 7) % 35 = 12, "image". The text depends on i alone, so every run with the same clip
    // count gets the same library.
    content += "json_extract('" + std::string(words) + "', '$[' || ((i * " + std::to_string(m) + " + i / " +
               std::to_string(m) + ") % 35) || ']')";
  }
  // Clip 90 gets 2024-01-01T00:01:30.000Z. The fixed width makes text order equal time order.
  const std::string at = "strftime('%Y-%m-%dT%H:%M:%S.000Z', '2024-01-01', '+' || i || ' seconds')";
  // The recursion emits `first` before it tests the limit, so `count` must be at least 1. With
  // first = 50000 and count = 50000 it stops after i = 99999. Every 50th clip is pinned and every
  // 10th belongs to collection c1.
  return "WITH RECURSIVE k(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM k WHERE i < " +
         std::to_string(first + count - 1) + "), w(i, content, at) AS (SELECT i, " + content + ", " + at +
         " FROM k) "
         "INSERT INTO clips (id, type, content, preview, title, meta, pinned, collection_ids, created_at, "
         "updated_at, hash, fields_clock) SELECT printf('0190f000-0000-7000-8000-%012x', i), 'text', content, "
         "substr(content, 1, 120), substr(content, 1, 40), json_object('sourceApp', 'org.gnome.TextEditor', "
         "'lastCopiedAt', at), i % 50 = 0, CASE WHEN i % 10 = 0 THEN '[\"c1\"]' ELSE '[]' END, at, at, "
         "'sha256:' || i, '{\"counter\":1,\"deviceId\":\"bench\"}' FROM w";
}

// Both values are in microseconds.
struct Figures {
  double median;
  double p99;
};

// Times each call on its own and passes it the sample number, so a callback can vary its work.
// `samples` must be at least 1, because the lookups below index into the sorted times.
Figures time_micros(int samples, const std::function<void(int)>& run) {
  std::vector<double> times;
  for (int i = 0; i < samples; ++i) {
    const auto start = Clock::now();
    run(i);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // Rounds to the nearest rank: 200 samples give index 197 and 60 give 58, while 30 give 29, which
  // is simply the slowest one. The median of an even count is the upper of the two middle values.
  const std::size_t p99 = std::min(times.size() - 1, static_cast<std::size_t>(0.99 * (times.size() - 1) + 0.5));
  return {times[times.size() / 2], times[p99]};
}

// Must produce the same text as the printf in fill_sql, twelve hex digits at the end, or the timed
// writes would match no clip. Clip 255 ends in 0000000000ff.
std::string clip_id(std::size_t i) {
  char id[64];
  std::snprintf(id, sizeof id, "0190f000-0000-7000-8000-%012zx", i);
  return id;
}

// Unwraps a result or ends the benchmark with `what` as context. It relies on die not returning,
// since the value is read right after.
template <typename T>
T must(Result<T> value, const char* what) {
  if (!value.ok()) die(std::string(what) + ": " + value.message());
  return std::move(*value);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t clips = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const bench::BenchHome home;
  {
    // The inner block destroys the worker before `home`, which was created first and so outlives
    // the database opened in it.
    storage::DatabaseWorker worker;
    const native_library::Database db{worker.reader(), worker.sender(), nullptr};
    if (auto opened = storage::open(db.writer, nullptr); !opened.ok()) die(opened.message());

    const auto fill_start = Clock::now();
    constexpr std::size_t kChunk = 50000;
    // Splits the fill into statements of at most 50000 rows: 120000 clips become 50000, 50000 and
    // 20000. The loop condition keeps the count passed to fill_sql above zero.
    for (std::size_t first = 0; first < clips; first += kChunk) {
      must(storage::execute(db.writer, nullptr, fill_sql(first, std::min(kChunk, clips - first)), {}), "fill");
    }
    must(storage::execute(db.writer, nullptr,
                          "INSERT INTO clips_fts (id, title, preview, type, body) "
                          "SELECT id, title, preview, type, content FROM clips",
                          {}),
         "full-text rows");
    // Copies the rowids the previous statement assigned, so it has to run after the full-text rows
    // exist.
    must(storage::execute(db.writer, nullptr,
                          "INSERT INTO clips_fts_rows (fts_rowid, clip_id) SELECT rowid, id FROM clips_fts", {}),
         "full-text mapping");
    must(storage::execute(db.writer, nullptr, "INSERT INTO kv (key, value) VALUES ('settings', '{\"theme\":\"dark\"}')",
                          {}),
         "settings");
    // Runs after the fill so that the planner's statistics describe the full tables. Its time
    // counts towards fill_seconds.
    must(storage::execute(db.writer, nullptr, "ANALYZE", {}), "analyze");
    const double fill_seconds = std::chrono::duration<double>(Clock::now() - fill_start).count();

    native_library::LibraryQuery first_page;
    const Figures first = time_micros(200, [&](int) { must(native_library::library_page(db, first_page), "page"); });

    // The cursor of the 500th page (pages of 80), reached by walking.
    native_library::LibraryQuery deep;
    // `deep` always holds the cursor that opens page `page_number`. If that page has no next
    // cursor the walk stops there, and the timings and labels below use the last page reached
    // instead of 500.
    int page_number = 1;
    for (; page_number < 500; ++page_number) {
      auto page = must(native_library::library_page(db, deep), "walk");
      if (page["nextCursor"].is_null()) break;
      deep.cursor = native_library::Cursor{page["nextCursor"]["copiedAt"].get<std::string>(),
                                           page["nextCursor"]["id"].get<std::string>()};
    }
    const Figures deep_page = time_micros(200, [&](int) { must(native_library::library_page(db, deep), "deep page"); });
    // The same pages as the command answers them: read and written as text on the read-only thread.
    auto page_text = [&](const native_library::LibraryQuery& query) {
      std::promise<Result<std::string>> answer;
      auto text = answer.get_future();
      // A false return has to be caught here, since text.get() would otherwise wait for an answer
      // that may never come. Waiting on the future makes each sample cover the whole trip to the
      // other thread and back.
      if (!native_library::library_page_reply(
              db, query, [&answer](Result<std::string> page) { answer.set_value(std::move(page)); })) {
        die("page text: the read-only thread stopped");
      }
      must(text.get(), "page text");
    };
    const Figures first_text = time_micros(200, [&](int) { page_text(first_page); });
    const Figures deep_text = time_micros(200, [&](int) { page_text(deep); });

    // Overwritten by each search run, so it is copied after each set of samples, before the next
    // search replaces it.
    bool recent_only = false;
    auto search = [&](const char* text) {
      native_library::SearchQuery query;
      query.request_id = "bench";
      query.text = text;
      // All 60 samples repeat one text with no write in between, so the median describes a
      // repeated search.
      return time_micros(60, [&](int) {
        auto page = must(native_library::library_search(db, query), "search");
        recent_only = page["recentOnly"].get<bool>();
      });
    };
    const Figures one_word = search("invoice");
    const bool one_word_recent = recent_only;
    const Figures three_words = search("meeting notes budget");
    const bool three_words_recent = recent_only;
    const Figures bootstrap =
        time_micros(60, [&](int) { must(native_library::app_bootstrap(db, "main"), "app_bootstrap"); });

    // One clip's write as a capture commits it: the clip row, then its full-text row replaced.
    auto write = [&](bool by_scan, int samples) {
      return time_micros(samples, [&](int i) {
        // The stride 7919 spreads the writes over the library instead of touching neighbouring
        // rows. With 100000 clips, sample 13 writes clip 102947 % 100000 = 2947.
        const std::string id = clip_id((static_cast<std::size_t>(i) * 7919) % clips);
        const std::string text = "edited invoice draft " + std::to_string(i);
        std::vector<storage::DatabaseStatement> batch{
            {"UPDATE clips SET content = $1, preview = $1, title = $1, updated_at = $2 WHERE id = $3",
             {text, "2026-01-01T00:00:00.000Z", id}}};
        if (by_scan) {
          // Looks the row up by its id text in the full-text table itself. No statement in this
          // branch writes clips_fts_rows.
          batch.push_back({"DELETE FROM clips_fts WHERE id = $1", {id}});
          batch.push_back(
              {"INSERT INTO clips_fts (id, title, preview, type, body) VALUES ($1, $2, $2, 'text', $2)", {id, text}});
        } else {
          batch.push_back({"DELETE FROM clips_fts_rows WHERE clip_id = $1", {id}});
          batch.push_back(
              {"INSERT INTO clips_fts (id, title, preview, type, body) VALUES ($1, $2, $2, 'text', $2)", {id, text}});
          // Must directly follow the full-text insert, because last_insert_rowid() refers to the
          // latest insert on the connection. The id test keeps a rowid from being mapped to a
          // different clip.
          batch.push_back(
              {"INSERT OR REPLACE INTO clips_fts_rows (fts_rowid, clip_id) SELECT rowid, id FROM clips_fts "
               "WHERE rowid = last_insert_rowid() AND id = $1",
               {id}});
        }
        must(storage::execute_batch(db.writer, nullptr, std::move(batch)), "write");
      });
    };
    // Writes are timed after the searches because they put "invoice" into the clips they touch,
    // which would change what the one-word search finds. The mapped variant goes first, while the
    // mapping still matches the full-text rows; both variants start from the same clips.
    const Figures mapped_write = write(false, 200);
    // Takes fewer samples because the scan's cost grows with the library. With 30 or 10 samples
    // the p99 is the slowest write.
    const Figures scanned_write = write(true, clips >= 1000000 ? 10 : 30);

    std::printf("native library benchmark (%zu clips, SQLCipher, WAL; filled in %.1f s)\n", clips, fill_seconds);
    auto line = [](const char* what, const Figures& figures, const char* note = "") {
      std::printf("  %-34s median %8.0f us, p99 %8.0f us%s\n", what, figures.median, figures.p99, note);
    };
    line("first page (80):", first);
    // Prints the page number actually reached, which is below 500 for a small library.
    line(("page " + std::to_string(page_number) + " by cursor (80):").c_str(), deep_page);
    line("first page as text, read thread:", first_text);
    line(("page " + std::to_string(page_number) + " as text, read thread:").c_str(), deep_text);
    line("search, one word:", one_word, one_word_recent ? "  (newest matches ranked)" : "");
    line("search, three words:", three_words, three_words_recent ? "  (newest matches ranked)" : "");
    line("app_bootstrap(main):", bootstrap);
    line("clip write + full-text row:", mapped_write);
    line("  the same, row found by id scan:", scanned_write);
  }
  return 0;
}
