// Runs a benchmark that needs the real back end from a page in a real window (the in-shell page bundle,
// `bench.html`) and prints its lines. Run under scripts/desktop-session:
//   vondo_bench_in_shell BUILD/page-tests search-index [clip counts, e.g. 100000,1000000]
//   (or semantic-index, vector-rows [vectors], capabilities, support-log, backup-archive or backup [clip counts],
//   lan-channel)
// and, at the end, the peak memory of its web process.
// It runs in a throw-away home unless VONDO_BENCH_KEEP_HOME=1: then the library, keys and blobs are
// those of $HOME and the session's keyring (bench/scale builds and measures its libraries that way).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "ai.hpp"
#include "lib/registry.hpp"
#include "manifest/manifest.hpp"
#include "shell/lan_test_peer.hpp"
#include "shell/main_loop.hpp"
#include "shell/web_host.hpp"
#include "shell/web_support.hpp"
#include "state.hpp"
#include "storage.hpp"
#include "support/temp_home.hpp"

using namespace vondo;
namespace fs = std::filesystem;

namespace {

/** The peak resident memory (VmHWM, KiB) of this process's web content processes; 0 when none is found. */
long web_process_peak_kib() {
  long peak = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::ifstream status(entry.path() / "status");
    std::string line, name;
    bool child = false;
    long hwm = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) name = line;
      if (line.starts_with("PPid:")) child = std::strtol(line.c_str() + 5, nullptr, 10) == ::getpid();
      if (line.starts_with("VmHWM:")) hwm = std::strtol(line.c_str() + 6, nullptr, 10);
    }
    if (child && name.find("WebKitWeb") != std::string::npos) peak = std::max(peak, hwm);
  }
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vondo_bench_in_shell PAGE_TESTS_DIR BENCH [ARG]\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display: run under scripts/desktop-session\n");
    return 1;
  }
  shell::mark_main_thread();
  std::optional<testing::TempHome> home;
  if (const char* keep = std::getenv("VONDO_BENCH_KEEP_HOME"); keep == nullptr || std::string_view(keep) != "1") {
    home.emplace();
  }
  testing::TestAssets assets;
  const fs::path pages = argv[1];
  for (const auto& entry : fs::recursive_directory_iterator(pages)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string path = "/" + fs::relative(entry.path(), pages).generic_string();
    assets.add(path == "/bench.html" ? "/main.html" : path, bytes);
  }
  shell::ApplicationContext context = manifest::build_application_context();
  context.assets = assets.map();
  context.windows[0].page =
      std::string("main.html?bench=") + argv[2] + (argc > 3 ? std::string("&clips=") + argv[3] : "");

  shell::Application app(shell::ApplicationContext{}, shell::Application::Handlers{});
  AppState state;
  if (auto opened = storage::open(state.database.sender(), &app); !opened.ok()) {
    std::fprintf(stderr, "the database did not open: %s\n", opened.message().c_str());
    return 1;
  }
  commands::CommandTable table;
  lib::register_all_commands(table, state);
  // The program's own kind of loop: it waits in poll and wakes for each message the page sends.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  bool done = false;
  table.add("page_bench_print", commands::Mode::Sync, [](commands::CommandContext& c) -> Result<commands::Reply> {
    std::printf("%s\n", c.call.args().value("line", "").c_str());
    std::fflush(stdout);
    return commands::null_reply();
  });
  table.add("page_bench_done", commands::Mode::Sync,
            [&done, loop](commands::CommandContext&) -> Result<commands::Reply> {
              done = true;
              g_main_loop_quit(loop);
              return commands::null_reply();
            });
  // The embedding model of the home, or the project's fixture embedder when none is installed
  // (8 numbers a vector and a 36-token vocabulary: far cheaper than the real model). Answers which.
  table.add(
      "page_bench_install_models", commands::Mode::Sync, [](commands::CommandContext&) -> Result<commands::Reply> {
        const fs::path embeddings = ai::ai_model_data_dir() / ai::kEmbeddingModelDir;
        if (fs::exists(embeddings / "model_quantized.onnx")) return commands::Reply(nlohmann::json("installed"));
        const fs::path fixtures = fs::path(VONDO_TESTDATA_DIR) / "embedder";
        std::error_code error;
        fs::create_directories(embeddings, error);
        const auto copy = fs::copy_options::overwrite_existing;
        if (!error) fs::copy_file(fixtures / "tokenizer.json", embeddings / "tokenizer.json", copy, error);
        if (!error)
          fs::copy_file(fixtures / "typed" / "model_quantized.onnx", embeddings / "model_quantized.onnx", copy, error);
        if (error) return fail("The fixture embedder could not be installed: " + error.message());
        return commands::Reply(nlohmann::json("fixture"));
      });
  // A LAN peer on loopback for the page-channel benchmark, and a command that does nothing to time beside it.
  testing::LanTestPeer lan_peer;
  lan_peer.register_commands(table);
  table.add("page_bench_print_nothing", commands::Mode::Sync,
            [](commands::CommandContext&) -> Result<commands::Reply> { return commands::null_reply(); });
  shell::WebHost host(
      context,
      [&](shell::Call& call, const shell::Responder& responder) { return table.dispatch(app, call, responder); }, {});
  // The LAN transport reaches this host's windows (the application object here runs no windows).
  sync::Host lan_host;
  lan_host.emit = [&host](const std::string& event, const nlohmann::json& payload) { host.emit(event, payload); };
  lan_host.send_channel = [&host](const shell::Channel& channel, const sync::Bytes& bytes) {
    host.send_channel(channel, bytes);
    return true;
  };
  state.p2p.set_host(std::move(lan_host));
  auto window = host.create_window("main");
  if (!window.ok()) return 1;
  // Shown: a hidden page gets no animation frames, and the pages that time drawing wait for them.
  (*window)->show();
  const guint limit = g_timeout_add_seconds(
      2 * 60 * 60,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  if (done) g_source_remove(limit);
  state.p2p.shutdown();  // no LAN thread reaches the windows once they are gone
  if (const long peak = web_process_peak_kib(); done && peak > 0) {
    std::printf("web process peak memory: %.0f MiB\n", static_cast<double>(peak) / 1024.0);
  }
  g_main_loop_unref(loop);
  if (!done) {
    std::fprintf(stderr, "the benchmark did not finish\n");
    return 1;
  }
  return 0;
}
