// AppState: the back end's managed state, created once by `run` before the application is built and
// kept for the life of the process. It only gathers the modules' own parts; each module declares its
// part in its header, and assembly (lib) hands each command, thread and task the parts it uses, never
// this record. Nothing but assembly includes this header.
//
// There is no lock over the whole record: each field that changes has its own lock (Guarded<T>) or is a
// single atomic value. Nothing here is persisted; every launch starts from the initial values.
// Members are destroyed in reverse order: the capture service joins its threads before the clipboard's
// part and the presentation flags they use go away, and the database threads end last.
#pragma once

#include "capture.hpp"
#include "clipboard.hpp"
#include "hotkeys.hpp"
#include "os_integration.hpp"
#include "paste_stack.hpp"
#include "storage.hpp"
#include "strip.hpp"
#include "updates.hpp"
#include "windows.hpp"

namespace vondo {

struct AppState {
  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  /** The database threads: constructing the state starts "vondo-database-read", then "vondo-database". */
  storage::DatabaseWorker database;

  windows::Presentation presentation;
  clipboard::ClipboardState clipboard;
  capture::CaptureService capture;
  strip::StripState strip;
  hotkeys::Accelerators accelerators;
  paste_stack::PasteStackState paste_stack;
  updates::UpdateState updates;
  os_integration::IntegrationState os_integration;
};

}  // namespace vondo
