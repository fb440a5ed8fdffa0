// The host of one device of the two-namespace LAN check (tests/lan_namespaces.py): the real command
// table and back end, one main window showing the LAN device page, which starts the transport through
// the adapter under the id and tag given in VONDO_LAN_PAGE_DEVICE and VONDO_LAN_PAGE_TAG. The page's
// report is printed as one line "lan-page-report " + JSON; the host then stays until the file named by
// VONDO_LAN_PAGE_HOLD exists. Skipped unless the check runs it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "../support/temp_home.hpp"
#include "lib/registry.hpp"
#include "manifest/manifest.hpp"
#include "shell/main_loop.hpp"
#include "shell/web_host.hpp"
#include "state.hpp"
#include "storage.hpp"
#include "web_support.hpp"

namespace vondo::lib {
namespace {

namespace fs = std::filesystem;
using namespace commands;
using json = nlohmann::json;

/** CPU time (user and system, in ms) of this process's discovery threads: browse, redial and Avahi's. */
double discovery_cpu_ms() {
  double ticks = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != "vondo-p2p-mdns" && name != "vondo-p2p-retry" && name != "vondo-p2p-avahi") continue;
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    // Fields after the parenthesised name: state is field 3, utime 14 and stime 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::stod(field);
    }
  }
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TEST(LanPageTest, RunsTheDevicePage) {
  const char* device = std::getenv("VONDO_LAN_PAGE_DEVICE");
  const char* tag = std::getenv("VONDO_LAN_PAGE_TAG");
  if (!device || !tag) GTEST_SKIP() << "run by the two-namespace LAN check";
  const char* watch = std::getenv("VONDO_LAN_PAGE_WATCH_MS");
  const char* idle = std::getenv("VONDO_LAN_PAGE_IDLE_MS");
  const fs::path pages = VONDO_PAGE_TESTS_DIR;
  ASSERT_TRUE(fs::exists(pages / "lan.html")) << "build the in-shell pages first";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/desktop-session";
  shell::mark_main_thread();
  testing::TempHome home;

  testing::TestAssets assets;
  for (const auto& entry : fs::recursive_directory_iterator(pages)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string path = "/" + fs::relative(entry.path(), pages).generic_string();
    assets.add(path == "/lan.html" ? "/main.html" : path, bytes);
  }

  AppState state;
  CommandTable table;
  register_all_commands(table, state);
  std::optional<json> report;
  table.add("page_test_lan_role", Mode::Sync, [&](CommandContext&) -> Result<Reply> {
    return Reply(json{{"deviceId", device},
                      {"discoveryTag", tag},
                      {"watchMs", watch ? std::atoi(watch) : 20000},
                      {"idleMs", idle ? std::atoi(idle) : 0}});
  });
  table.add("page_test_lan_cpu", Mode::Sync,
            [](CommandContext&) -> Result<Reply> { return Reply(json(discovery_cpu_ms())); });
  table.add("page_test_lan_report", Mode::Sync, [&report](CommandContext& c) -> Result<Reply> {
    report = c.call.args();
    return null_reply();
  });

  shell::ApplicationContext context = manifest::build_application_context();
  context.assets = assets.map();
  shell::Application app(shell::ApplicationContext{}, shell::Application::Handlers{});
  storage::queue_open(state.database, &app);
  shell::WebHost host(
      context,
      [&](shell::Call& call, const shell::Responder& responder) { return table.dispatch(app, call, responder); }, {});
  // The LAN transport reaches this host's windows (the application object here runs no windows).
  sync::Host lan_host;
  lan_host.emit = [&host](const std::string& event, const json& payload) { host.emit(event, payload); };
  lan_host.send_channel = [&host](const shell::Channel& channel, const sync::Bytes& bytes) {
    host.send_channel(channel, bytes);
    return true;
  };
  state.p2p.set_host(std::move(lan_host));
  auto window = host.create_window("main");
  ASSERT_TRUE(window.ok());
  (*window)->show();
  ASSERT_TRUE(testing::pump_until([&] { return report.has_value(); }, std::chrono::seconds(150)))
      << "the LAN page did not report in time";
  std::cout << "lan-page-report " << report->dump() << std::endl;
  // The device stays on the network until the check has both reports, so the other can still see it.
  if (const char* hold = std::getenv("VONDO_LAN_PAGE_HOLD")) {
    EXPECT_TRUE(testing::pump_until([&] { return fs::exists(hold); }, std::chrono::seconds(150)));
  }
  state.p2p.shutdown();
}

}  // namespace
}  // namespace vondo::lib
