// Runs the shared `*.shell.test.ts` suites inside a window of the real shell, against the real command
// table and back end (a throw-away HOME), and reports each case here. A second window ("peer", defined
// only here, with the main window's permissions) loads the peer page that the two-window checks drive
// from the test page; the test page may move real window focus between the two. The relay double runs
// as a process beside it on loopback, and the main window's policy admits it as a test run's relay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "../support/http_server.hpp"
#include "../support/temp_home.hpp"
#include "../support/tiny_gguf.hpp"
#include "ai.hpp"
#include "lan_test_peer.hpp"
#include "lib/registry.hpp"
#include "manifest/manifest.hpp"
#include "shell/main_loop.hpp"
#include "shell/runtime.hpp"
#include "shell/web_host.hpp"
#include "state.hpp"
#include "storage.hpp"
#include "web_support.hpp"

namespace vondo::lib {
namespace {

namespace fs = std::filesystem;
using namespace commands;
using json = nlohmann::json;

constexpr const char* kPeerLabel = "peer";

/** The second window: the peer page, showing the paste strip's library. */
shell::WindowDefinition peer_window() {
  shell::WindowDefinition peer;
  peer.label = kPeerLabel;
  peer.page = "peer.html?window=strip";
  peer.title = "Vondo in-shell peer";
  peer.inner_size = {640, 480};
  return peer;
}

/**
 * The relay double's process (the project's own, run by vite-node from the checkout): its standard
 * input is a pipe it ends with, its first line of output names its addresses. Ended, and waited for
 * within 5 s, when this goes.
 */
class RelayDoubleProcess {
 public:
  RelayDoubleProcess() {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
      ::close(input[0]);
      ::close(input[1]);
      return;
    }
    const fs::path root = fs::path(VONDO_TESTDATA_DIR).parent_path();
    const std::string program = (root / "node_modules/.bin/vite-node").string();
    const std::string script = (root / "packages/core/test/sync/relay-double-main.ts").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(script.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    stdin_ = input[1];
    stdout_ = output[0];
    if (pid_ > 0) read_addresses();
  }
  ~RelayDoubleProcess() {
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
    if (pid_ <= 0) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        return;
      }
      ::poll(nullptr, 0, 20);
    }
  }
  RelayDoubleProcess(const RelayDoubleProcess&) = delete;
  RelayDoubleProcess& operator=(const RelayDoubleProcess&) = delete;

  /** {relayUrl, otherUrl}, or null when the double did not start within 60 s. */
  const json& addresses() const { return addresses_; }

 private:
  void read_addresses() {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd ready{stdout_, POLLIN, 0};
      if (::poll(&ready, 1, 200) <= 0) continue;
      char buffer[512];
      const ssize_t got = ::read(stdout_, buffer, sizeof buffer);
      if (got <= 0) return;
      line.append(buffer, static_cast<size_t>(got));
    }
    addresses_ = json::parse(line.substr(0, line.find('\n')), nullptr, false);
    if (addresses_.is_discarded() || !addresses_.contains("relayUrl")) addresses_ = nullptr;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  json addresses_;
};

TEST(InShellTest, SharedSuitesPassAgainstTheRealBackEnd) {
  const fs::path pages = VONDO_PAGE_TESTS_DIR;
  ASSERT_TRUE(fs::exists(pages / "index.html")) << "build the in-shell page first: npm run build:page-tests";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/desktop-session";
  shell::mark_main_thread();
  testing::TempHome home;

  // The system's reveal check says no: a page that reveals a concealed clip must show nothing.
  const fs::path refusing_check = home.path() / "pkcheck-refuses";
  {
    std::ofstream script(refusing_check);
    script << "#!/bin/sh\nexit 1\n";
  }
  fs::permissions(refusing_check, fs::perms::owner_all);
  ::setenv("VONDO_PKCHECK", refusing_check.c_str(), 1);
  // A Downloads folder for the suites that save a backup there.
  fs::create_directories(home.path() / "Downloads");
  fs::create_directories(home.path() / ".config");
  std::ofstream(home.path() / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";

  testing::TestAssets assets;
  for (const auto& entry : fs::recursive_directory_iterator(pages)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string path = "/" + fs::relative(entry.path(), pages).generic_string();
    assets.add(path == "/index.html" ? "/main.html" : path, bytes);
  }

  AppState state;
  CommandTable table;
  register_all_commands(table, state);
  std::optional<json> report;
  std::string last_started;
  table.add("page_test_started", Mode::Sync, [&last_started](CommandContext& c) -> Result<Reply> {
    last_started = c.call.args().value("name", "");
    return null_reply();
  });
  table.add("page_test_report", Mode::Sync, [&report](CommandContext& c) -> Result<Reply> {
    report = c.call.args().value("results", json::array());
    return null_reply();
  });

  // A LAN peer on loopback that the page connects to its own listener.
  testing::LanTestPeer lan_peer;
  lan_peer.register_commands(table);

  shell::WebHost* windows = nullptr;
  // Commands of the real table that these checks answer their own way; they are asked first.
  CommandTable doubles;

  // The chosen transform model is the tiny test model, run by this build's executable in its worker role;
  // the worker's events go to the windows of this host.
  ASSERT_TRUE(testing::write_tiny_gguf(ai::ai_model_data_dir() / "llm/qwen2.5-1.5b-instruct-q4_k_m.gguf"));
  state.llm.worker_program = VONDO_EXECUTABLE;
  ai::register_llm_commands(doubles, state.llm, ai::shipped_model_release(),
                            [&windows](const std::string& event, const nlohmann::ordered_json& payload) {
                              if (windows) windows->emit_ordered(event, payload);
                            });

  // A model host on loopback and a release list naming its one file, for the page's model download. The
  // download command is the store's own, with its progress sent to the windows of this host.
  const std::string model_bytes(5 * 1024 * 1024, 'e');  // over 4 MiB: at least one progress report
  download::Sha256 model_digest;
  model_digest.update(model_bytes.data(), model_bytes.size());
  testing::LoopbackHttpServer model_host(
      [&](const testing::HttpRequest& request) { return testing::serve_ranged(request, model_bytes); });
  ai::ModelRelease release;
  release.files = {{"embeddings/all-MiniLM-L6-v2/model_quantized.onnx", model_host.url("/model_quantized.onnx"),
                    model_digest.finish_hex()}};
  const json model_file = {{"relativePath", "embeddings\\all-MiniLM-L6-v2\\model_quantized.onnx"},
                           {"url", release.files[0].url},
                           {"sha256", *release.files[0].sha256}};
  table.add("page_test_model_file", Mode::Sync, [&](CommandContext&) -> Result<Reply> { return Reply(model_file); });
  doubles.add("download_ai_model_file", Mode::Async, [&](CommandContext& c) -> Result<Reply> {
    auto path = arg<std::string>(c, "relativePath");
    auto url = arg<std::string>(c, "url");
    auto sha256 = arg<std::string>(c, "sha256");
    if (!path.ok() || !url.ok() || !sha256.ok()) return fail("bad arguments");
    return shell::on_blocking_pool([&, path = *path, url = *url, sha256 = *sha256]() -> Result<Reply> {
      auto done = ai::download_ai_model_file(release, path, url, sha256, [&](const nlohmann::ordered_json& payload) {
        windows->emit_ordered("ai-model://progress", payload);
      });
      if (!done.ok()) return done.error();
      return null_reply();
    });
  });
  // The on-device models of the test home: the fixture embedding model and Debian's Tesseract data.
  table.add("page_test_install_models", Mode::Sync, [](CommandContext&) -> Result<Reply> {
    const fs::path fixtures = fs::path(VONDO_TESTDATA_DIR) / "embedder";
    const fs::path embeddings = ai::ai_model_data_dir() / ai::kEmbeddingModelDir;
    const fs::path ocr = ai::ai_model_data_dir() / ai::kOcrModelDir;
    const fs::path tessdata = "/usr/share/tesseract-ocr/5/tessdata";
    std::error_code error;
    fs::create_directories(embeddings, error);
    fs::create_directories(ocr, error);
    const auto copy = fs::copy_options::overwrite_existing;
    fs::copy_file(fixtures / "tokenizer.json", embeddings / "tokenizer.json", copy, error);
    if (!error)
      fs::copy_file(fixtures / "typed" / "model_quantized.onnx", embeddings / "model_quantized.onnx", copy, error);
    for (const char* name : {ai::kOcrDetectionFile, ai::kOcrRecognitionFile}) {
      if (!error) fs::copy_file(tessdata / name, ocr / name, copy, error);
    }
    if (error) return fail("installing the test models failed: " + error.message());
    return null_reply();
  });
  table.add("page_test_focus_window", Mode::Sync, [&windows](CommandContext& c) -> Result<Reply> {
    auto label = arg<std::string>(c, "label");
    if (!label.ok()) return label.error();
    shell::Window* window = windows ? windows->window(*label) : nullptr;
    if (!window) return fail("no window " + *label);
    window->focus();
    return null_reply();
  });

  // The relay double, named as a test run names its relay: the main window's policy admits its origins.
  RelayDoubleProcess relay;
  ASSERT_TRUE(relay.addresses().is_object()) << "the relay double did not start (npx vite-node "
                                                "packages/core/test/sync/relay-double-main.ts)";
  const char* run_relay = std::getenv("VONDO_RELAY_URL");
  const std::optional<std::string> previous_relay = run_relay ? std::optional<std::string>(run_relay) : std::nullopt;
  ::setenv("VONDO_RELAY_URL", relay.addresses()["relayUrl"].get<std::string>().c_str(), 1);
  table.add("page_test_relay", Mode::Sync,
            [&relay](CommandContext&) -> Result<Reply> { return Reply(relay.addresses()); });

  shell::ApplicationContext context = manifest::build_application_context();
  context.assets = assets.map();
  context.windows.push_back(peer_window());
  // The two-window checks talk between the test page and the peer over events of their own.
  for (auto& [label, permissions] : context.permissions) {
    if (label == "main") permissions.events.insert({"two-windows://request", "two-windows://reply"});
  }
  const shell::WindowPermissions as_main = *context.permissions_for("main");
  context.permissions.emplace_back(kPeerLabel, as_main);
  shell::Application app(shell::ApplicationContext{}, shell::Application::Handlers{});
  // As the application's start-up does: the writer opens the library now. Until it has, the read thread
  // waits for it, so a page whose first database call is a read would otherwise wait forever.
  storage::queue_open(state.database, &app);
  std::set<std::string> claimants;
  shell::WebHost host(context,
                      [&](shell::Call& call, const shell::Responder& responder) {
                        if (call.command == "claim_capture_owner") claimants.insert(call.window);
                        // The peer has the main window's permissions, and its keyring items are the main
                        // window's too: it starts as a second window of a first start, as well as showing
                        // the strip's library.
                        if (call.window == kPeerLabel && call.command.starts_with("secure_store_"))
                          call.window = "main";
                        return doubles.dispatch(app, call, responder) || table.dispatch(app, call, responder);
                      },
                      {});
  windows = &host;
  // The LAN transport reaches this host's windows (the application object here runs no windows).
  sync::Host lan_host;
  lan_host.emit = [&host](const std::string& event, const json& payload) { host.emit(event, payload); };
  lan_host.send_channel = [&host](const shell::Channel& channel, const sync::Bytes& bytes) {
    host.send_channel(channel, bytes);
    return true;
  };
  state.p2p.set_host(std::move(lan_host));
  // Both windows are shown: focus moves only between mapped windows.
  for (const char* label : {"main", kPeerLabel}) {
    auto window = host.create_window(label);
    ASSERT_TRUE(window.ok()) << label;
    (*window)->show();
  }
  ASSERT_TRUE(testing::pump_until([&] { return report.has_value(); }, std::chrono::minutes(10)))
      << "the suites did not report within 10 minutes; the last case started: " << last_started;
  ::unsetenv("VONDO_PKCHECK");
  state.p2p.shutdown();  // no LAN thread reaches the windows once they are gone
  if (previous_relay) {
    ::setenv("VONDO_RELAY_URL", previous_relay->c_str(), 1);
  } else {
    ::unsetenv("VONDO_RELAY_URL");
  }

  int passed = 0;
  int skipped = 0;
  for (const auto& result : *report) {
    const std::string status = result.value("status", "");
    const std::string name = result.value("name", "");
    if (status == "passed") {
      ++passed;
    } else if (status == "skipped") {
      ++skipped;
    } else {
      ADD_FAILURE() << name << "\n" << result.value("error", "");
    }
  }
  std::cout << passed << " passed, " << skipped << " skipped in the shell\n";
  EXPECT_GT(passed, 0);
  for (const auto& label : claimants) EXPECT_EQ(label, "main") << "only the main window claims capture ownership";
}

}  // namespace
}  // namespace vondo::lib
