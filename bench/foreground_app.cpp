// The focused-application query, timed: `foreground_app` against whatever window has the focus on the
// display (bench/shortcuts.py focuses a test window first). Prints the median and the 99th percentile.
//
//   cmake --build build --target vondo_bench_foreground_app
//   build/bench/vondo_bench_foreground_app [runs=100]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "clipboard.hpp"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 100;
  std::vector<double> times;
  std::optional<std::string> name;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    name = vondo::clipboard::foreground_app();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  const auto at = [&](double q) { return times[std::min(times.size() - 1, static_cast<size_t>(q * times.size()))]; };
  std::printf("{\"name\": \"%s\", \"median_ms\": %.3f, \"p99_ms\": %.3f, \"runs\": %d}\n", name ? name->c_str() : "",
              at(0.5), at(0.99), runs);
  return 0;
}
