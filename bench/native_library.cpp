// Native library figures, measured through the database worker as the commands run them (C++ directly,
// without the IPC hop): the first page and the 500th page reached by cursor, a one-word and a three-word
// full-text search, and the start-up bundle of the main window (median latency each).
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
  const char* words =
      R"(["clipboard","vondo","library","encrypted","sync","device","paste","strip","search","meaning",)"
      R"("collection","snippet","image","link","code","colour","address","the","of","and","a","to","in",)"
      R"("is","it","that","with","meeting","notes","draft","invoice","recipe","travel","budget","photo"])";
  std::string content;
  const int multipliers[] = {7, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53};
  for (int m : multipliers) {
    if (!content.empty()) content += " || ' ' || ";
    content += "json_extract('" + std::string(words) + "', '$[' || ((i * " + std::to_string(m) + " + i / " +
               std::to_string(m) + ") % 35) || ']')";
  }
  const std::string at = "strftime('%Y-%m-%dT%H:%M:%S.000Z', '2024-01-01', '+' || i || ' seconds')";
  return "WITH RECURSIVE k(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM k WHERE i < " +
         std::to_string(first + count - 1) + "), w(i, content, at) AS (SELECT i, " + content + ", " + at +
         " FROM k) "
         "INSERT INTO clips (id, type, content, preview, title, meta, pinned, collection_ids, created_at, "
         "updated_at, hash, fields_clock) SELECT printf('0190f000-0000-7000-8000-%012x', i), 'text', content, "
         "substr(content, 1, 120), substr(content, 1, 40), json_object('sourceApp', 'org.gnome.TextEditor', "
         "'lastCopiedAt', at), i % 50 = 0, CASE WHEN i % 10 = 0 THEN '[\"c1\"]' ELSE '[]' END, at, at, "
         "'sha256:' || i, '{\"counter\":1,\"deviceId\":\"bench\"}' FROM w";
}

double median_micros(int samples, const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < samples; ++i) {
    const auto start = Clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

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
    storage::DatabaseWorker worker;
    const native_library::Database db{worker.reader(), worker.sender(), nullptr};
    if (auto opened = storage::open(db.writer, nullptr); !opened.ok()) die(opened.message());

    const auto fill_start = Clock::now();
    constexpr std::size_t kChunk = 50000;
    for (std::size_t first = 0; first < clips; first += kChunk) {
      must(storage::execute(db.writer, nullptr, fill_sql(first, std::min(kChunk, clips - first)), {}), "fill");
    }
    must(storage::execute(db.writer, nullptr,
                          "INSERT INTO clips_fts (id, title, preview, type, body) "
                          "SELECT id, title, preview, type, content FROM clips",
                          {}),
         "full-text rows");
    must(storage::execute(db.writer, nullptr, "INSERT INTO kv (key, value) VALUES ('settings', '{\"theme\":\"dark\"}')",
                          {}),
         "settings");
    must(storage::execute(db.writer, nullptr, "ANALYZE", {}), "analyze");
    const double fill_seconds = std::chrono::duration<double>(Clock::now() - fill_start).count();

    native_library::LibraryQuery first_page;
    const double first = median_micros(200, [&] { must(native_library::library_page(db, first_page), "page"); });

    // The cursor of the 500th page (pages of 80), reached by walking.
    native_library::LibraryQuery deep;
    int page_number = 1;
    for (; page_number < 500; ++page_number) {
      auto page = must(native_library::library_page(db, deep), "walk");
      if (page["nextCursor"].is_null()) break;
      deep.cursor = native_library::Cursor{page["nextCursor"]["copiedAt"].get<std::string>(),
                                           page["nextCursor"]["id"].get<std::string>()};
    }
    const double deep_page = median_micros(200, [&] { must(native_library::library_page(db, deep), "deep page"); });

    auto search = [&](const char* text) {
      native_library::SearchQuery query;
      query.request_id = "bench";
      query.text = text;
      return median_micros(30, [&] { must(native_library::library_search(db, query), "search"); });
    };
    const double one_word = search("invoice");
    const double three_words = search("meeting notes budget");
    const double bootstrap =
        median_micros(30, [&] { must(native_library::app_bootstrap(db, "main"), "app_bootstrap"); });

    std::printf("native library benchmark (%zu clips, SQLCipher, WAL; filled in %.1f s)\n", clips, fill_seconds);
    std::printf("  first page (80):               median %.0f us\n", first);
    std::printf("  page %d by cursor (80):       median %.0f us\n", page_number, deep_page);
    std::printf("  search, one word:              median %.0f us\n", one_word);
    std::printf("  search, three words:           median %.0f us\n", three_words);
    std::printf("  app_bootstrap(main):           median %.0f us\n", bootstrap);
  }
  return 0;
}
