// Dragging a file out of a window: the shell's drag-out for clip cards. One file, dragged as its URI
// (text/uri-list) in copy mode, with a picture under the pointer; the caller hears how the drag ended.
//
// Main thread only. The drag is a GTK drag from a hidden source widget, so the web view's own drag
// handling never sees it; the press the user holds in the window carries it, and without one there is
// no drag (a page cannot grab the pointer so that the next release drops a file wherever it is).
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <string>

#include "shell/result.hpp"

namespace vondo::shell {

enum class DragEnd { Dropped, Cancelled };

/** "dropped" or "cancelled", as the page is told. */
const char* drag_end_text(DragEnd end);

/**
 * Starts dragging `path` (an absolute path to a regular file) with the picture `icon` (a picture file,
 * shown at most 128 pixels a side; the theme's file icon when it cannot be read), carried by `press`, the
 * button press the user still holds (Window::take_held_press; borrowed). `done` runs once, on the main
 * thread, when the drag ends. Fails with "Only an existing file can be dragged out", "A file is dragged
 * out only while a mouse button is held down in the window" (no press) or "The drag could not start";
 * `done` is then never called.
 */
Status start_file_drag(const std::string& path, const std::string& icon, GdkEvent* press,
                       std::function<void(DragEnd)> done);

}  // namespace vondo::shell
