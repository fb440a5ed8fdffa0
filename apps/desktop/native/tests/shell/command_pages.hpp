// Real windows of the given labels over the real command table, each on a stub page, for tests that
// call commands as a page does and read what the page gets back.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "lib/registry.hpp"
#include "manifest/manifest.hpp"
#include "shell/main_loop.hpp"
#include "shell/web_host.hpp"
#include "state.hpp"
#include "web_support.hpp"

namespace vondo::testing {

class CommandPages {
 public:
  /** Needs a display; call from SetUpTestSuite. */
  static void init_gtk() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/desktop-session";
    shell::mark_main_thread();
  }

  /** Registers every command on `state` and opens one loaded window per label. */
  void open(AppState& state, std::initializer_list<const char*> labels, shell::WebHost::Options options = {}) {
    lib::register_all_commands(table_, state);
    for (const char* label : labels)
      assets_.add("/" + std::string(label) + ".html", "<!doctype html><title>page</title>");
    context_ = manifest::build_application_context();
    context_.assets = assets_.map();
    host_ = std::make_unique<shell::WebHost>(
        context_,
        [this](shell::Call& call, const shell::Responder& responder) { return table_.dispatch(app_, call, responder); },
        std::move(options));
    for (const char* label : labels) {
      auto window = host_->create_window(label);
      ASSERT_TRUE(window.ok()) << label << ": " << window.message();
      ASSERT_TRUE(wait_for_load((*window)->web_view())) << label;
    }
  }

  WebKitWebView* view(const std::string& label) const { return host_->window(label)->web_view(); }
  /** The windows' host, for tests that send events to the pages as the back end does. */
  shell::WebHost& host() const { return *host_; }

  /** The JSON text of ["ok", reply] or ["error", text], as the page sees the call; `args` is script. */
  std::string call(const std::string& label, const std::string& command, const std::string& args = "{}") {
    return run_script(host_->window(label)->web_view(), "try { return ['ok', await __VONDO_SHELL__.invoke('" + command +
                                                            "', " + args +
                                                            ")]; } catch (e) { return ['error', String(e)]; }")
        .value;
  }

 private:
  shell::Application app_{shell::ApplicationContext{}, shell::Application::Handlers{}};
  commands::CommandTable table_;
  TestAssets assets_;
  shell::ApplicationContext context_;
  std::unique_ptr<shell::WebHost> host_;
};

}  // namespace vondo::testing
