// AppState: the back end's managed state, created once by `run` before the application is built and
// kept for the life of the process. It only gathers the modules' own parts; each module declares its
// part in its header, and assembly (lib) hands each command, thread and task the parts it uses, never
// this record. Nothing but assembly includes this header.
//
// There is no lock over the whole record: each field that changes has its own lock (Guarded<T>) or is a
// single atomic value. Nothing here is persisted; every launch starts from the initial values.
// Members are destroyed in reverse order: the capture service joins its threads before the clipboard's
// part and the presentation flags they use go away, then the database threads end, and the realtime
// guard last.
#pragma once

#include "capture.hpp"
#include "cli_server.hpp"
#include "cli_server/dispatch.hpp"
#include "clipboard.hpp"
#include "hotkeys.hpp"
#include "hud.hpp"
#include "linux_rt_guard.hpp"
#include "llm.hpp"
#include "mcp_host.hpp"
#include "os_integration.hpp"
#include "paste_stack.hpp"
#include "shell/task_runner.hpp"
#include "storage.hpp"
#include "strip.hpp"
#include "sync.hpp"
#include "tray.hpp"
#include "updates.hpp"
#include "windows.hpp"

namespace vondo {

struct AppState {
  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  /** Started by the setup phases; the presentation hook below reaches it. */
  linux_rt_guard::Guard rt_guard;

  /**
   * The database threads: constructing the state starts "vondo-database-read", then "vondo-database".
   * Every write the tray may show asks for a reload of its recent clips (no write happens before the
   * setup phases open the database, by when the whole record exists).
   */
  storage::DatabaseWorker database{[this](storage::AppHandle) { tray::refresh_native_tray_recents(tray); }};

  windows::Presentation presentation;
  clipboard::ClipboardState clipboard;
  capture::CaptureService capture;
  strip::StripState strip;
  hud::HudState hud;
  hotkeys::Accelerators accelerators;
  paste_stack::PasteStackState paste_stack;
  updates::UpdateState updates;
  /** The tray's row handles, recent clips and icon state; its reload threads use the database reader. */
  tray::TrayState tray;
  os_integration::IntegrationState os_integration;
  llm::LlmState llm;
  /** The AI models' idle reaper (the models' slots are process-wide). */
  shell::TaskRunner model_reaper{"model idle reaper"};
  /**
   * The LAN transport; destroyed before everything but the local endpoint, so its threads are joined
   * before the parts they reach go.
   */
  sync::P2pState p2p;
  /** The key questions the local endpoint waits on; the main window answers them. */
  cli_server::KeyRequests cli_key_requests;
  /** The agents' messages the local endpoint waits on; the main window answers them. */
  mcp_host::McpHostState mcp_host;
  /**
   * The local endpoint's listener and connection counter. Last, so that it stops (and its connections,
   * which reach every part above, end) first.
   */
  cli_server::CliServerState cli_server;
};

}  // namespace vondo
