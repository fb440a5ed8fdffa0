// The application's own pages (main, strip, toast) in real windows, over the real command table and back
// end, for tests in which one page attacks another or the back end. Call `open` from SetUp, under a
// throw-away HOME: it returns once the main window owns capture (its keys made, the library open).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/registry.hpp"
#include "manifest/manifest.hpp"
#include "shell/main_loop.hpp"
#include "shell/web_host.hpp"
#include "state.hpp"
#include "storage.hpp"
#include "web_support.hpp"

namespace vondo::testing {

class AppPages {
 public:
  void open() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/desktop-session";
    shell::mark_main_thread();
    app_ = std::make_unique<shell::Application>(shell::ApplicationContext{}, shell::Application::Handlers{});
    state_ = std::make_unique<AppState>();
    storage::queue_open(state_->database, app_.get());  // as start-up does: readers wait for this open
    lib::register_all_commands(table_, *state_);
    context_ = manifest::build_application_context();
    host_ = std::make_unique<shell::WebHost>(
        context_,
        [this](shell::Call& call, const shell::Responder& responder) {
          if (call.command == "log_capture_debug") capture_log_.push_back(call.args().value("event", ""));
          return table_.dispatch(*app_, call, responder);
        },
        shell::WebHost::Options{});
    for (const char* label : {"main", "strip", "toast"}) {
      auto window = host_->create_window(label);
      ASSERT_TRUE(window.ok()) << label << ": " << window.message();
    }
    ASSERT_TRUE(pump_until([this] { return logged("capture.listener.install"); }, std::chrono::seconds(60)))
        << "the main window did not become the capture owner";
  }

  /** Closes the windows (before the HOME they use goes). */
  void close() { host_.reset(); }

  /** Whether a page has logged this capture event. */
  bool logged(const std::string& event) const {
    return std::find(capture_log_.begin(), capture_log_.end(), event) != capture_log_.end();
  }

  shell::WebHost& host() { return *host_; }
  WebKitWebView* view(const std::string& label) { return host_->window(label)->web_view(); }

 private:
  commands::CommandTable table_;
  std::unique_ptr<shell::Application> app_;
  std::unique_ptr<AppState> state_;
  shell::ApplicationContext context_;
  std::unique_ptr<shell::WebHost> host_;
  std::vector<std::string> capture_log_;
};

}  // namespace vondo::testing
