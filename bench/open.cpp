// The writer's open of an existing library, step by step: each schema statement timed on its own, then
// the whole apply_schema as an open runs it (its checks included), a few times over.
//
//   vondo_bench_open DATABASE HEXKEY [opens=5]
//
// DATABASE is changed by the statements (a first open makes what is missing): point it at a copy, never
// at a kept library. HEXKEY is the keyring's "vondo.databaseKey".
#include "storage/open.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "storage.hpp"
#include "storage/full_text_terms.hpp"

namespace {

using namespace vondo;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "vondo_bench_open: %s\n", text.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point began) {
  return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

storage::Connection open_keyed(const char* file, const std::string& key) {
  auto connection = storage::Connection::open(file);
  if (!connection.ok()) die(connection.message());
  auto keyed = connection->exec("PRAGMA key = " + storage::raw_key_literal(key) +
                                "; PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;");
  if (!keyed.ok()) die(keyed.message());
  if (auto terms = storage::install_full_text_terms(connection->handle()); !terms.ok()) die(terms.message());
  return std::move(*connection);
}

std::string first_words(const char* sql) {
  std::string text(sql);
  if (text.size() > 90) text = text.substr(0, 90) + "…";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: vondo_bench_open DATABASE HEXKEY [opens=5]");
  const std::string key = argv[2];
  const int opens = argc > 3 ? std::atoi(argv[3]) : 5;
  storage::register_vector_extension();

  {
    auto connection = open_keyed(argv[1], key);
    std::printf("each step of the schema, first time on this file:\n");
    double total = 0;
    int index = 0;
    for (const auto& step : storage::schema_steps()) {
      ++index;
      const auto began = Clock::now();
      bool skipped = false;
      if (step.done_when != nullptr) {
        auto done = storage::run_select(connection, step.done_when, {});
        skipped = done.ok() && !done->empty();
      }
      std::string outcome = skipped ? "skipped" : "ok";
      if (!skipped) {
        auto ran = connection.exec(step.sql);
        if (!ran.ok()) outcome = ran.message();
      }
      const double took = ms_since(began);
      total += took;
      if (took >= 1.0 || outcome != "ok") {
        std::printf("  %2d %9.1f ms  %s  [%s]\n", index, took, first_words(step.sql).c_str(), outcome.c_str());
      }
    }
    std::printf("  all steps: %.1f ms\n", total);
  }

  std::vector<double> samples;
  for (int i = 0; i < opens; ++i) {
    const auto began = Clock::now();
    auto connection = open_keyed(argv[1], key);
    const double keyed = ms_since(began);
    if (auto applied = storage::apply_schema(connection); !applied.ok()) die(applied.message());
    samples.push_back(ms_since(began));
    std::printf("open %d: keyed in %.1f ms, schema done at %.1f ms\n", i + 1, keyed, samples.back());
  }
  if (!samples.empty()) {
    std::sort(samples.begin(), samples.end());
    std::printf("open of the up-to-date library: median %.1f ms, worst %.1f ms (n=%zu)\n", samples[samples.size() / 2],
                samples.back(), samples.size());
  }
  return 0;
}
