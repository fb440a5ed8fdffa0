// The shell's updater and process commands as a page calls them:
//   plugin:updater|check {timeout?: ms}         → null, or {rid, currentVersion, version, date, body}
//   plugin:updater|download {rid, onEvent}      → null once the package is downloaded and verified
//   plugin:updater|install {rid}                → null once the AppImage is replaced
//   plugin:updater|download_and_install {rid, onEvent}
//   plugin:resources|close {rid}                → releases a handle (and its downloaded package)
//   plugin:process|restart                      → runs the program again in this process's place
// `onEvent` is a page channel; it receives UTF-8 JSON messages {"event":"Started","data":{"contentLength":N|null}},
// {"event":"Progress","data":{"chunkLength":N}} and {"event":"Finished"}.
// Network and disk work runs on the blocking pool; a handle serves one download at a time.
//
// Construct, dispatch and destroy on the main thread; work still running when the object goes keeps
// its own state alive and its channel messages are dropped by the sink.
#pragma once

#include <functional>
#include <memory>

#include "shell/ipc.hpp"
#include "shell/manifest.hpp"

namespace vondo::shell {

class UpdaterCommands {
 public:
  /** Delivers one channel message; called from worker threads. */
  using ChannelSink = std::function<void(const Channel&, Bytes)>;

  UpdaterCommands(const ApplicationContext& context, ChannelSink sink);
  ~UpdaterCommands();
  UpdaterCommands(const UpdaterCommands&) = delete;
  UpdaterCommands& operator=(const UpdaterCommands&) = delete;

  /** Handles the commands above; false for any other name. */
  bool dispatch(const Call& call, const Responder& responder);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vondo::shell
