// The few entry points of libayatana-appindicator3 that the tray calls, declared here as the function
// types we look up with dlsym: the library is loaded at run time, so a desktop without it still starts.
// The indicator is a GObject; its menu is a GtkMenu that the library exports over D-Bus as it changes.
#pragma once

#include <gtk/gtk.h>

namespace vondo::tray::indicator_api {

/** The indicator object, opaque to us apart from being a GObject. */
struct Indicator;

// Values of the library's category and status enumerations that we pass.
inline constexpr int kCategoryApplicationStatus = 0;
inline constexpr int kStatusActive = 1;

using NewWithPath = Indicator* (*)(const gchar* id, const gchar* icon_name, int category, const gchar* icon_theme_path);
using SetStatus = void (*)(Indicator* indicator, int status);
using SetMenu = void (*)(Indicator* indicator, GtkMenu* menu);
using SetIconFull = void (*)(Indicator* indicator, const gchar* icon_name, const gchar* icon_desc);
using SetTitle = void (*)(Indicator* indicator, const gchar* title);

/** The library's soname and the symbol names of the functions above. */
inline constexpr const char* kLibrary = "libayatana-appindicator3.so.1";
inline constexpr const char* kNewWithPath = "app_indicator_new_with_path";
inline constexpr const char* kSetStatus = "app_indicator_set_status";
inline constexpr const char* kSetMenu = "app_indicator_set_menu";
inline constexpr const char* kSetIconFull = "app_indicator_set_icon_full";
inline constexpr const char* kSetTitle = "app_indicator_set_title";

}  // namespace vondo::tray::indicator_api
