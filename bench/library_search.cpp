// `library_search` on a kept bench/scale library, through the database worker as the command runs it (C++
// directly, without the page's bridge): the first page for one common word and for three words, median
// and p99 over the runs, each figure once with every word new to the reading connection (its first
// search since the library changed) and once as a search typed again.
//
// The library is copied into a throw-away HOME (the kept one is never written) and opened with the key
// kept beside it, from an in-memory secret store.
//   vondo_bench_library_search BUILD/scale-libraries/<digest>-<size> [runs=30]
//   (cmake --build <build> --target vondo_bench_library_search)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_home.hpp"
#include "native_library.hpp"
#include "storage.hpp"
#include "storage/secret_store.hpp"

namespace {

using namespace vondo;
using bench::die;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

/** The words bench/scale-library.ts writes into most clips, and its page asks for. */
const std::vector<std::string> kCommonWords = {"meeting", "update", "project", "please", "review"};

struct Figures {
  double median;
  double p99;
};

Figures summary(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const std::size_t p99 = std::min(times.size() - 1, static_cast<std::size_t>(0.99 * (times.size() - 1) + 0.5));
  return {times[times.size() / 2], times[p99]};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: vondo_bench_library_search LIBRARY_DIR [runs]");
  const fs::path kept = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 30;
  nlohmann::json library;
  {
    std::ifstream in(kept / "library.json");
    if (!in) die("no library.json in " + kept.string());
    in >> library;
  }
  const bench::BenchHome home;
  auto secrets = std::make_shared<storage::MemorySecrets>();
  for (const auto& [name, value] : library["secrets"].items()) {
    if (!secrets->write(name, value.get<std::string>()).ok()) die("secret " + name);
  }
  storage::use_secret_backend(secrets);
  const auto copy_start = Clock::now();
  std::error_code error;
  fs::copy(kept / "home" / ".vondo", home.path() / ".vondo", fs::copy_options::recursive, error);
  if (error) die("copy: " + error.message());
  const double copy_seconds = std::chrono::duration<double>(Clock::now() - copy_start).count();

  storage::DatabaseWorker worker;
  const native_library::Database db{worker.reader(), worker.sender(), nullptr};
  if (auto opened = storage::open(db.writer, nullptr); !opened.ok()) die(opened.message());

  int request = 0;
  bool recent_only = false;
  auto search = [&](const std::string& text) {
    native_library::SearchQuery query;
    query.request_id = "bench-" + std::to_string(++request);
    query.text = text;
    query.limit = 50;
    const auto start = Clock::now();
    auto page = native_library::library_search(db, query);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!page.ok()) die("search: " + page.message());
    recent_only = (*page)["recentOnly"].get<bool>();
    return ms;
  };
  // A write between searches: the reading connection's kept row counts go with it.
  auto touch = [&] {
    if (!storage::execute(db.writer, nullptr, "UPDATE kv SET value = value WHERE key = 'enrichedSearchIndex'", {})
             .ok()) {
      die("write");
    }
  };
  const auto words = [&](int i) { return kCommonWords[static_cast<std::size_t>(i) % kCommonWords.size()]; };
  const auto three = [&](int i) { return words(i) + " " + words(i + 2) + " " + words(i + 3); };

  std::printf("library_search, first page of 50 (%s: %s clips, copied in %.0f s), %d runs, ms\n",
              kept.filename().c_str(), library["built"].value("clips", nlohmann::json()).dump().c_str(), copy_seconds,
              runs);
  for (const auto& [name, text] : std::vector<std::pair<const char*, std::function<std::string(int)>>>{
           {"one common word", words}, {"three words", three}}) {
    std::vector<double> fresh;
    std::vector<double> again;
    for (int i = 0; i < runs; ++i) {
      touch();
      fresh.push_back(search(text(i)));
      again.push_back(search(text(i)));
    }
    const Figures first = summary(fresh);
    const Figures repeated = summary(again);
    std::printf("  %-16s after a write: median %6.1f, p99 %6.1f;  typed again: median %6.1f, p99 %6.1f%s\n", name,
                first.median, first.p99, repeated.median, repeated.p99, recent_only ? "  (newest matches ranked)" : "");
  }
  return 0;
}
