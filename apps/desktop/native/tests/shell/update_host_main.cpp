// A stand-in for the program started from an AppImage, for the updater's whole-process test: the real
// shell with the real manifest and a main window on a test page, whose update service, key and trust
// anchors come from the test (VONDO_TEST_UPDATE_ENDPOINT, _KEY, _CA). The page checks, downloads and
// installs through the shell's updater commands, then asks for a restart, which replaces this process
// with whatever `APPIMAGE` now names. Each step is appended to the file VONDO_TEST_UPDATE_LOG.
#include <cstdlib>
#include <fstream>
#include <string>

#include "manifest/manifest.hpp"
#include "shell/main_loop.hpp"
#include "shell/web_host.hpp"
#include "web_support.hpp"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void note(const std::string& line) { std::ofstream(env("VONDO_TEST_UPDATE_LOG"), std::ios::app) << line << "\n"; }

}  // namespace

int main(int argc, char** argv) {
  using namespace vondo;
  if (!gtk_init_check(&argc, &argv)) {
    note("no display");
    return 1;
  }
  shell::mark_main_thread();
  auto context = manifest::build_application_context();
  context.updater_endpoint = env("VONDO_TEST_UPDATE_ENDPOINT");
  context.updater_public_key = env("VONDO_TEST_UPDATE_KEY");
  context.updater_ca_file = env("VONDO_TEST_UPDATE_CA");
  testing::TestAssets assets;
  assets.add("/main.html", "<!doctype html><title>update host</title>");
  context.assets = assets.map();
  shell::WebHost host(context, {}, shell::WebHost::Options{});
  auto window = host.create_window("main");
  if (!window.ok() || !testing::wait_for_load((*window)->web_view())) {
    note("no window");
    return 1;
  }
  WebKitWebView* view = (*window)->web_view();
  const auto checked = testing::run_script(view, R"(
    let update;
    try {
      update = await __VONDO_SHELL__.invoke('plugin:updater|check', {timeout: 15000});
    } catch (error) {
      return 'check failed: ' + error;
    }
    if (!update) return 'none';
    const events = [];
    const channel = __VONDO_SHELL__.channel((bytes) => events.push(JSON.parse(new TextDecoder().decode(bytes)).event));
    try {
      await __VONDO_SHELL__.invoke('plugin:updater|download_and_install', {rid: update.rid, onEvent: channel});
    } catch (error) {
      return 'failed: ' + error;
    }
    return update.currentVersion + ' -> ' + update.version + ' ' + [...new Set(events)].join(',');
  )");
  note("installed: " + checked.value);
  if (!checked.ok || checked.value.find("->") == std::string::npos) return 1;
  const auto restart = testing::run_script(view, R"(
    try { await __VONDO_SHELL__.invoke('plugin:process|restart', {}); return 'returned'; }
    catch (error) { return 'failed: ' + error; }
  )");
  note("restart: " + restart.value);
  return 1;
}
