// The local endpoint's figures: `status` and a one-row `database.select` over loopback, one connection
// per request as every client makes them, 1,000 in a row and 32 at once. Prints the medians and the
// 99th percentiles beside the targets.
//
//   make native && cmake --build build --target vondo_bench_cli_endpoint && build/bench/vondo_bench_cli_endpoint
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_home.hpp"
#include "capture.hpp"
#include "cli_server.hpp"
#include "cli_server/client.hpp"
#include "cli_server/dispatch.hpp"
#include "clipboard.hpp"
#include "paths.hpp"

namespace {

using namespace vondo;
using Clock = std::chrono::steady_clock;
// These samples are taken one after another for each of the two requests. The parallel part yields
// 32 x 20 = 640.
constexpr int kSequential = 1000;
constexpr int kParallel = 32;
constexpr int kParallelRounds = 20;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, so sorting leaves the caller's order alone. The index is rounded down: for 1,000
// values, 0.99 x 999 = 989.01 picks index 989, and the median is index 499. The list must not be
// empty, or size() - 1 wraps.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

// The clock stops before the reply is checked, so the search is not timed. The match is on exact
// text, without a space after the colon. A failed reply ends the whole process, even from a client
// thread.
double one(std::uint16_t port, const std::string& line) {
  const auto start = Clock::now();
  const std::string reply = cli_server::test::exchange_line(port, line);
  const double took = ms(Clock::now() - start);
  if (reply.find("\"ok\":true") == std::string::npos) bench::die("the endpoint answered " + reply);
  return took;
}

void report(const char* what, const std::vector<double>& times, const char* targets) {
  std::printf("%-34s median %7.3f ms  p99 %7.3f ms  (targets: %s)\n", what, percentile(times, 0.5),
              percentile(times, 0.99), targets);
}

}  // namespace

int main() {
  // Declared first so that HOME is already redirected when the database opens, and so that the
  // directory is removed last, after the other locals are gone.
  bench::BenchHome home;
  storage::DatabaseWorker database;
  if (!storage::open(database.sender(), nullptr).ok()) bench::die("the library did not open");
  if (!storage::execute(database.sender(), nullptr, "INSERT INTO kv (key, value) VALUES ('bench', 'one row')", {})
           .ok()) {
    bench::die("the row was not written");
  }
  capture::CaptureService capture;
  clipboard::ClipboardState clipboard;
  cli_server::CommandParts parts;
  // parts holds plain pointers to these locals and the handler refers to parts, so all of them
  // must outlive the running server.
  parts.capture.capture = &capture;
  parts.capture.clipboard = &clipboard;
  parts.database = &database;
  cli_server::CliServerState server;
  auto home_dir = paths::vondo_home_dir();
  if (!home_dir.ok() || !cli_server::start_cli_server(server, *home_dir, [&parts](const cli_server::CliRequest& r) {
                           return cli_server::handle_cli_request(parts, r);
                         }).ok()) {
    bench::die("the endpoint did not start");
  }
  // The home is new, so this can only be read once the server has started.
  const auto descriptor = nlohmann::json::parse(*paths::read_text_file(*home_dir / "cli.json"));
  const std::string token = descriptor["token"];
  // Both request lines are built once, which keeps JSON building out of the timings.
  const std::string status = cli_server::test::request_line(token, "status");
  const std::string select =
      cli_server::test::request_line(token, "database.select", {{"sql", "SELECT key, value FROM kv LIMIT 1"}});

  for (int i = 0; i < 50; ++i) one(server.port, status);  // warm-up
  std::vector<double> times;
  for (int i = 0; i < kSequential; ++i) times.push_back(one(server.port, status));
  report("status, 1,000 in a row", times, "median <= 0.5 ms, p99 <= 3 ms");
  times.clear();
  for (int i = 0; i < kSequential; ++i) times.push_back(one(server.port, select));
  report("one-row database.select, 1,000", times, "median <= 1 ms");

  times.clear();
  for (int round = 0; round < kParallelRounds; ++round) {
    // Sized up front so each client writes only its own slot and needs no lock. The slots are read
    // only after every join.
    std::vector<double> took(kParallel);
    std::vector<std::thread> clients;
    for (int i = 0; i < kParallel; ++i) {
      // i is captured by value because the loop goes on changing it. Odd clients ask for status
      // and even ones run the select, 16 of each per round.
      clients.emplace_back([&, i] { took[static_cast<std::size_t>(i)] = one(server.port, i % 2 ? status : select); });
    }
    for (auto& client : clients) client.join();
    times.insert(times.end(), took.begin(), took.end());
  }
  report("32 at once (status and select)", times, "p99 <= 20 ms");
  // The server stops before the database worker, since its handler reaches the database through
  // parts.
  cli_server::stop_cli_server(server);
  database.stop();
  return 0;
}
