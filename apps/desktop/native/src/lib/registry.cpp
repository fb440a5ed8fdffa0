/*
 * Fills the command table by passing it to each module in turn, together with the pieces of
 * AppState that the module's commands work on. It runs once from run, after the state is
 * constructed and before the application is built, so it only stores bodies and calls none of
 * them. The caller then checks the table for names registered twice and exits with 70 if it finds
 * one.
 */
#include "lib/registry.hpp"

#include "ai.hpp"
#include "backup.hpp"
#include "blob_crypto.hpp"
#include "capabilities.hpp"
#include "capture.hpp"
#include "code_runner.hpp"
#include "diagnostics.hpp"
#include "hotkeys.hpp"
#include "hud.hpp"
#include "link_preview.hpp"
#include "mcp_host.hpp"
#include "native_library.hpp"
#include "os_integration.hpp"
#include "paste_stack.hpp"
#include "platform.hpp"
#include "storage.hpp"
#include "strip.hpp"
#include "sync.hpp"
#include "updates.hpp"
#include "windows.hpp"

namespace vondo::lib {

void register_all_commands(commands::CommandTable& table, AppState& state) {
  windows::register_commands(table, state.presentation);
  updates::register_commands(table, state.presentation, state.updates);
  diagnostics::register_commands(table);
  // A file clip is dragged out as the file its stored record names, never one the page names.
  os_integration::register_commands(
      table, state.os_integration, [&database = state.database](shell::Application& app, const std::string& id) {
        // Runs when a clip is dragged, not at registration: the database is captured by reference,
        // and its reader and sender are fetched anew for each call.
        return native_library::clip_file_path({database.reader(), database.sender(), &app}, id);
      });
  platform::register_commands(table);
  blob_crypto::register_commands(table);
  backup::register_commands(table);
  backup::register_drive_commands(table);
  link_preview::register_commands(table);
  capture::register_commands(table, state.capture, state.clipboard, state.presentation, state.strip);
  storage::register_commands(table, state.database);
  cli_server::register_commands(table, state.cli_key_requests);
  mcp_host::register_commands(table, state.mcp_host);
  native_library::register_commands(table, state.database);
  ai::register_commands(table, state.llm, ai::shipped_model_release());
  ai::register_model_commands(table);
  code_runner::register_commands(table);
  strip::register_commands(table, state.presentation, state.strip);
  hud::register_commands(table, state.presentation, state.hud);
  // The same five state parts that setup groups for the shortcut's paste step, so commands and key
  // presses advance one shared stack.
  paste_stack::register_commands(table,
                                 {state.paste_stack, state.clipboard, state.strip, state.presentation, state.capture});
  // The accelerators are passed whole because setup assigns their facility and host only later.
  hotkeys::register_commands(table, state.accelerators, state.updates, state.tray);
  capabilities::register_commands(table, state.accelerators, state.capture);
  sync::register_commands(table, state.p2p);
}

}  // namespace vondo::lib
