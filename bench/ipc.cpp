// Round trips of the command transport, measured from a page in a real WebKit window: a small JSON
// command over each transport (the ipc scheme that carries bodies and raw replies, and the script message
// handler that carries JSON commands), and a 16 MiB binary body. Run under scripts/desktop-session.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "lib/registry.hpp"
#include "manifest/manifest.hpp"
#include "shell/bounded_json.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/main_loop.hpp"
#include "shell/web_host.hpp"
#include "shell/web_support.hpp"
#include "state.hpp"
#include "support/temp_home.hpp"

using namespace vondo;

namespace {

/** Answers "<name JSON>\n<args JSON>" with "j<args JSON>", as the shell's handler answers an echo. */
gboolean echo_at_once(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  shell::GCharPtr text(jsc_value_to_string(message));
  const std::string_view call(text.get());
  const std::string answer = "j" + std::string(call.substr(call.find('\n') + 1));
  shell::GObjectPtr<JSCValue> value(jsc_value_new_string(jsc_value_get_context(message), answer.c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
  return TRUE;
}

/** A command's arguments of about 1 MiB: rows of a batch, each a few strings and numbers, a few levels deep. */
std::string one_mib_of_arguments() {
  nlohmann::json statements = nlohmann::json::array();
  std::string text;
  for (int i = 0; text.size() < 1024 * 1024; ++i) {
    statements.push_back({{"sql", "INSERT INTO clips (id, preview, metadata) VALUES (?1, ?2, ?3)"},
                          {"params", {i, "a preview of clip " + std::to_string(i), {{"source", {"xterm", i % 7}}}}}});
    if (i % 256 == 0) text = nlohmann::json({{"statements", statements}}).dump();
  }
  return nlohmann::json({{"statements", statements}}).dump();
}

/** The median time of 21 parses of the text, in milliseconds. */
template <typename Parse>
double median_parse_ms(const std::string& text, Parse parse) {
  std::vector<double> runs;
  for (int i = 0; i < 21; ++i) {
    const auto began = std::chrono::steady_clock::now();
    if (!parse(text)) return -1;
    runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[10];
}

void print_parse_times() {
  const std::string text = one_mib_of_arguments();
  const double plain = median_parse_ms(
      text, [](const std::string& t) { return !nlohmann::json::parse(t, nullptr, false).is_discarded(); });
  const double bounded = median_parse_ms(text, [](const std::string& t) { return shell::parse_bounded_json(t).ok(); });
  const double scan = median_parse_ms(text, [](const std::string& t) { return shell::check_json_bounds(t).ok(); });
  std::printf(
      "parse of a %.2f MiB JSON body, median of 21: %.2f ms without the limits, %.2f ms with them (the bounds' "
      "scan alone %.2f ms)\n",
      static_cast<double>(text.size()) / (1024.0 * 1024.0), plain, bounded, scan);
}

}  // namespace

int main() {
  print_parse_times();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display: run under scripts/desktop-session\n");
    return 1;
  }
  shell::mark_main_thread();
  testing::TestAssets assets;
  assets.add("/main.html", "<!doctype html><title>bench</title>");
  shell::ApplicationContext context = manifest::build_application_context();
  context.assets = assets.map();
  // The real command table in a throw-away home, for the blob commands.
  testing::TempHome home;
  shell::Application app(shell::ApplicationContext{}, shell::Application::Handlers{});
  AppState state;
  commands::CommandTable table;
  lib::register_all_commands(table, state);
  shell::WebHost host(context,
                      [&](shell::Call& call, const shell::Responder& responder) {
                        if (table.dispatch(app, call, responder)) return true;
                        if (call.command == "echo_arguments") {
                          responder.reply(call.args());
                        } else if (call.command == "binary_download") {
                          responder.reply_bytes(shell::Bytes(1 << 20, 7));
                        } else if (call.command == "binary_upload") {
                          responder.reply(call.has_binary_body() ? call.body().size() : 0);
                        } else {
                          return false;
                        }
                        return true;
                      },
                      {});
  auto window = host.create_window("main");
  if (!window.ok() || !testing::wait_for_load((*window)->web_view())) return 1;
  WebKitWebView* view = (*window)->web_view();
  // The floor: a handler of WebKit's own that echoes the arguments back at once, with none of the
  // shell's checks and dispatch. The page wraps its calls as the bridge does, so what the full round
  // trip takes beyond this is the shell's own work.
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(echo_at_once), nullptr);

  // The page's clock ticks in whole milliseconds: each sample is the mean of a batch of 100 calls made one
  // after another; the median and p99 are taken over 200 batches per transport. The transports take
  // turns, batch by batch, so that a busy machine weighs on all alike. Each script runs 10 batches of
  // each, well inside the page script's time limit.
  const std::string batches_script = R"(
    const viaScheme = async (command, args) => {
      const response = await fetch('ipc://localhost/' + encodeURIComponent(command), {
        method: 'POST', body: JSON.stringify(args), headers: {'content-type': 'application/json'}, cache: 'no-store',
      });
      if (!response.ok) throw await response.text();
      return JSON.parse(await response.text());
    };
    const viaMessage = (command, args) => __VONDO_SHELL__.invoke(command, args);
    const viaFloor = async (command, args) => {
      const reply = await window.webkit.messageHandlers.floor.postMessage(JSON.stringify(command) + '\n' + JSON.stringify(args));
      return JSON.parse(reply.slice(1));
    };
    const out = {scheme: [], message: [], floor: []};
    for (let b = 0; b < 10; b++) {
      for (const [name, call] of [['scheme', viaScheme], ['message', viaMessage], ['floor', viaFloor]]) {
        const t = performance.now();
        for (let i = 0; i < 100; i++) {
          const reply = await call('echo_arguments', {i, text: 'hello'});
          if (reply.i !== i) throw new Error(name + ' gave ' + JSON.stringify(reply));
        }
        out[name].push((performance.now() - t) / 100);
      }
    }
    return out;)";
  std::map<std::string, std::vector<double>> batch_means;
  testing::ScriptResult small{true, ""};
  for (int round = 0; round < 21 && small.ok; ++round) {
    small = testing::run_script(view, batches_script);
    if (!small.ok || round == 0) continue;  // the first round warms up
    const auto parsed = nlohmann::json::parse(small.value);
    for (const char* name : {"scheme", "message", "floor"}) {
      for (const auto& mean : parsed[name]) batch_means[name].push_back(mean.get<double>());
    }
  }
  auto big = testing::run_script(view, R"(
    const body = new Uint8Array(16 * 1024 * 1024);
    const runs = [];
    for (let i = 0; i < 5; i++) {
      const t = performance.now();
      const size = await __VONDO_SHELL__.invoke('binary_upload', body);
      if (size !== body.length) throw new Error('short body');
      runs.push(performance.now() - t);
    }
    runs.sort((a, b) => a - b);
    return {median: runs[2]};)");
  auto download = testing::run_script(view, R"(
    const viaScheme = async () => {
      const response = await fetch('ipc://localhost/binary_download', {
        method: 'POST', body: '{}', headers: {'content-type': 'application/json'}, cache: 'no-store',
      });
      return await response.arrayBuffer();
    };
    const viaMessage = () => __VONDO_SHELL__.invoke('binary_download', {});
    const runs = {scheme: [], message: []};
    for (let i = 0; i < 21; i++) {
      for (const [name, call] of [['scheme', viaScheme], ['message', viaMessage]]) {
        const t = performance.now();
        const reply = await call();
        if (reply.byteLength !== 1 << 20) throw new Error(name + ' gave ' + reply.byteLength);
        runs[name].push(performance.now() - t);
      }
    }
    for (const times of Object.values(runs)) times.sort((a, b) => a - b);
    return {scheme: runs.scheme[10], message: runs.message[10]};)");
  if (download.ok) {
    const auto medians = nlohmann::json::parse(download.value);
    std::printf("1 MiB raw reply to a JSON command, median of 21: scheme %.0f ms, message + fetch %.0f ms\n",
                medians["scheme"].get<double>(), medians["message"].get<double>());
  } else {
    std::fprintf(stderr, "download bench failed: %s\n", download.value.c_str());
  }
  auto blobs = testing::run_script(view, R"(
    const key = btoa(String.fromCharCode(...crypto.getRandomValues(new Uint8Array(32))));
    const out = {};
    for (const [label, size, rounds] of [['4 KiB', 4096, 200], ['1 MiB', 1 << 20, 20], ['16 MiB', 16 << 20, 3]]) {
      const plain = crypto.getRandomValues(new Uint8Array(Math.min(size, 65536)));
      const body = new Uint8Array(size);
      for (let i = 0; i < size; i += plain.length) body.set(plain.subarray(0, Math.min(plain.length, size - i)), i);
      const sealedAll = [];
      let t = performance.now();
      for (let r = 0; r < rounds; r++) {
        body[0] = r & 255; body[1] = r >> 8;
        sealedAll.push(await __VONDO_SHELL__.invoke('blob_seal', body,
            {headers: {'vondo-blob-key': key, 'vondo-blob-iv': 'random', 'vondo-blob-overwrite': '1'}}));
      }
      const sealMs = Math.max(1, performance.now() - t);
      t = performance.now();
      for (const sealed of sealedAll) {
        const opened = await __VONDO_SHELL__.invoke('blob_open', {id: sealed.id, key, iv: sealed.iv});
        if (opened.byteLength !== size + 1) throw new Error('blob_open gave ' + opened.byteLength + ' bytes');
      }
      const openMs = Math.max(1, performance.now() - t);
      const mb = size * rounds / 1e6;
      out[label] = [mb / (sealMs / 1000), mb / (openMs / 1000)];
    }
    return out;)");
  if (blobs.ok) {
    const auto rates_by_size = nlohmann::json::parse(blobs.value);
    for (const auto& [label, rates] : rates_by_size.items()) {
      std::printf("blob_seal + store %s: %.0f MB/s; blob_open: %.0f MB/s (from the page)\n", label.c_str(),
                  rates[0].get<double>(), rates[1].get<double>());
    }
  } else {
    std::fprintf(stderr, "blob bench failed: %s\n", blobs.value.c_str());
  }
  if (!small.ok || !big.ok) {
    std::fprintf(stderr, "bench failed: %s %s\n", small.value.c_str(), big.value.c_str());
    return 1;
  }
  auto b = nlohmann::json::parse(big.value);
  std::printf("small JSON command round trip from the page (200 batches of 100 calls; median / p99 of batch means):\n");
  const std::map<std::string, const char*> what = {
      {"scheme", "fetch() over the ipc scheme"},
      {"message", "__VONDO_SHELL__.invoke: script message handler with reply"},
      {"floor", "a bare WebKit handler that echoes at once: the transport's own cost"},
  };
  for (const char* name : {"scheme", "message", "floor"}) {
    auto& means = batch_means[name];
    std::sort(means.begin(), means.end());
    std::printf("  %-8s %.3f / %.3f ms  (%s)\n", name, means[means.size() / 2], means[means.size() * 99 / 100],
                what.at(name));
  }
  const double ms = b["median"].get<double>();
  std::printf("16 MiB binary body: median %.1f ms, %.0f MiB/s\n", ms, 16.0 / (ms / 1000.0));
  return 0;
}
