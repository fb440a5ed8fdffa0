// The desktop application: a GtkApplication with the identifier of the manifest, so only one instance
// runs per session and a later launch hands its arguments to it; the web host with its windows; the
// setup hook; and the exit code.
//
// Construct and run on the process's main thread. `exit`, `emit` and `emit_to` may be called from any
// thread; everything else is main-thread only.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/ipc.hpp"
#include "shell/manifest.hpp"
#include "shell/result.hpp"
#include "shell/web_host.hpp"

namespace vondo::shell {

class Application {
 public:
  struct Handlers {
    Dispatcher dispatcher;
    /** Runs once after the start-up windows exist; an error ends the process with a failure status. */
    std::function<Status(Application&)> setup;
    /** A later launch's argument list (program path first) and working directory. */
    std::function<void(Application&, const std::vector<std::string>&, const std::string&)> second_launch;
    /** A window's close button. */
    std::function<void(Application&, Window&)> close_requested;
    /** A window's page is gone (its web process ended) and is being loaded again. */
    std::function<void(Application&, Window&)> page_lost;
    /** SIGTERM or SIGINT arrived; without a handler the application exits with 0. */
    std::function<void(Application&)> quit_requested;
  };

  Application(ApplicationContext context, Handlers handlers);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application();

  /** Runs the event loop until `exit`; gives the exit code. A second launch returns 0 after handing over. */
  int run(int argc, char** argv);

  /** Ends the event loop with `code`. Any thread. */
  void exit(int code);

  Window* window(const std::string& label) const;
  Result<Window*> create_window(const std::string& label);
  void emit(const std::string& event, const nlohmann::json& payload);
  void emit_ordered(const std::string& event, const nlohmann::ordered_json& payload);
  void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload);
  void emit_to_ordered(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload);

  /** Sends raw bytes down a page's channel; false (nothing sent) when its window is gone. Any thread. */
  bool send_channel(const Channel& channel, Bytes bytes);

  const ApplicationContext& context() const { return context_; }
  /** Whether another launch can reach this instance (false without a session bus). */
  bool single_instance() const { return single_instance_; }

 private:
  struct Impl;
  ApplicationContext context_;
  Handlers handlers_;
  std::unique_ptr<WebHost> host_;
  std::unique_ptr<Impl> impl_;
  /** The program's own launch arguments (program path first), for the deep-link extension. */
  std::vector<std::string> launch_args_;
  bool single_instance_ = true;
  int exit_code_ = 0;
};

}  // namespace vondo::shell
