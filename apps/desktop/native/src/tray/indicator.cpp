// The desktop's tray: a StatusNotifierItem through libayatana-appindicator3, which is loaded when the tray
// is built. The menu is a GtkMenu built from our menu model (the library exports it over D-Bus and
// follows its changes); icons are our drawn pixmaps written as PNG files to a private runtime directory,
// one file per picture, named after its contents so that a changed icon is a new name the host reloads.
#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <system_error>

#include "diagnostics.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/main_loop.hpp"
#include "tray.hpp"
#include "tray/indicator_api.hpp"

namespace vondo::tray {
namespace {

namespace api = indicator_api;

constexpr const char* kIndicatorId = "vondo";
constexpr const char* kIconDescription = "Vondo";

struct Library {
  api::NewWithPath new_with_path = nullptr;
  api::SetStatus set_status = nullptr;
  api::SetMenu set_menu = nullptr;
  api::SetIconFull set_icon_full = nullptr;
  api::SetTitle set_title = nullptr;
};

template <typename Function>
bool look_up(void* module, const char* name, Function& into) {
  into = reinterpret_cast<Function>(::dlsym(module, name));
  return into != nullptr;
}

// The library registers GObject types, so it stays loaded for the life of the process once opened.
Result<Library> load_library() {
  void* module = ::dlopen(api::kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = ::dlerror();
    return Error{std::string("the tray library is not installed: ") + (why ? why : api::kLibrary)};
  }
  Library library;
  if (!look_up(module, api::kNewWithPath, library.new_with_path) ||
      !look_up(module, api::kSetStatus, library.set_status) || !look_up(module, api::kSetMenu, library.set_menu) ||
      !look_up(module, api::kSetIconFull, library.set_icon_full) ||
      !look_up(module, api::kSetTitle, library.set_title)) {
    return Error{std::string("the tray library lacks a function we call: ") + api::kLibrary};
  }
  return library;
}

using ActivateHandler = std::shared_ptr<const std::function<void(const std::string&)>>;

struct Activation {
  ActivateHandler handler;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  const auto* activation = static_cast<const Activation*>(data);
  (*activation->handler)(activation->id);
}

void free_activation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

// The toolkit's own About dialog, with no details of ours; one at a time.
void on_about(GtkMenuItem*, gpointer) {
  static GtkWidget* shown = nullptr;
  if (!shown) {
    shown = gtk_about_dialog_new();
    g_signal_connect(shown, "response",
                     G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }),
                     nullptr);
    g_signal_connect(shown, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { shown = nullptr; }), nullptr);
  }
  gtk_window_present(GTK_WINDOW(shown));
}

// A row of the live menu. The widgets are touched on the event-loop thread only.
class GtkRow final : public MenuRow, public std::enable_shared_from_this<GtkRow> {
 public:
  GtkRow(GtkWidget* item, GtkAccelGroup* group, std::shared_ptr<const AcceleratorReader> read)
      : item_(GTK_WIDGET(g_object_ref(item))), group_(GTK_ACCEL_GROUP(g_object_ref(group))), read_(std::move(read)) {}

  void set_text(const std::string& text) override {
    shell::run_on_main([self = shared_from_this(), text] { gtk_menu_item_set_label(self->item(), text.c_str()); });
  }
  void set_enabled(bool enabled) override {
    shell::run_on_main([self = shared_from_this(), enabled] { gtk_widget_set_sensitive(self->item_.get(), enabled); });
  }
  void set_accelerator(const std::optional<std::string>& accelerator) override {
    shell::run_on_main([self = shared_from_this(), accelerator] { self->show(self->read(accelerator)); });
  }

  /** Event-loop thread. */
  std::optional<KeyAccelerator> read(const std::optional<std::string>& text) const {
    return text && *read_ ? (*read_)(*text) : std::nullopt;
  }

  /** Event-loop thread. */
  void show(const std::optional<KeyAccelerator>& wanted) {
    if (shown_) {
      gtk_widget_remove_accelerator(item_.get(), group_.get(), shown_->key, GdkModifierType(shown_->modifiers));
    }
    shown_ = wanted;
    if (shown_) {
      gtk_widget_add_accelerator(item_.get(), "activate", group_.get(), shown_->key, GdkModifierType(shown_->modifiers),
                                 GTK_ACCEL_VISIBLE);
    }
  }

 private:
  GtkMenuItem* item() { return GTK_MENU_ITEM(item_.get()); }
  shell::GObjectPtr<GtkWidget> item_;
  shell::GObjectPtr<GtkAccelGroup> group_;
  std::shared_ptr<const AcceleratorReader> read_;
  std::optional<KeyAccelerator> shown_;  // event-loop thread
};

std::uint64_t fnv1a(const Rgba& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const std::uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// While no tray host listens, the library shows a toolkit status icon in its place and, on the way, looks
// for our icon directory in the default icon theme's search path; that scan reads past the end of the list
// when the directory is not in it (it crashes on some heaps). With the directory on the list already, the
// scan ends at our entry. Event-loop thread.
void put_on_icon_search_path(const std::filesystem::path& dir) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return;
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool listed = false;
  for (gint i = 0; i < count && !listed; ++i) listed = paths[i] && dir == paths[i];
  g_strfreev(paths);
  if (!listed) gtk_icon_theme_append_search_path(theme, dir.c_str());
}

std::filesystem::path default_icon_dir() {
  return std::filesystem::path(g_get_user_runtime_dir()) / "com.vondo.desktop" / "tray";
}

class IndicatorTray final : public TrayFacility, public std::enable_shared_from_this<IndicatorTray> {
 public:
  IndicatorTray(AcceleratorReader read_accelerator, std::filesystem::path icon_dir)
      : read_accelerator_(std::make_shared<const AcceleratorReader>(std::move(read_accelerator))),
        icon_dir_(std::move(icon_dir)) {}

  Result<Handles> build(const Rgba& icon, const std::string& tooltip, const std::vector<MenuEntry>& menu,
                        std::function<void(const std::string&)> on_activate) override {
    if (indicator_) return Error{"the tray exists already"};
    auto library = load_library();
    if (!library.ok()) return library.error();
    library_ = *library;
    if (icon_dir_.empty()) icon_dir_ = default_icon_dir();
    if (auto prepared = prepare_icon_dir(); !prepared.ok()) return prepared.error();
    auto first_icon = icon_file(icon);
    if (!first_icon.ok()) return first_icon.error();

    group_ = shell::adopt(gtk_accel_group_new());
    menu_.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    gtk_menu_set_accel_group(GTK_MENU(menu_.get()), group_.get());
    Handles handles;
    const auto handler = std::make_shared<const std::function<void(const std::string&)>>(std::move(on_activate));
    add_entries(GTK_MENU_SHELL(menu_.get()), menu, handler, handles);
    gtk_widget_show_all(menu_.get());

    put_on_icon_search_path(icon_dir_);
    indicator_ =
        library_.new_with_path(kIndicatorId, first_icon->c_str(), api::kCategoryApplicationStatus, icon_dir_.c_str());
    if (!indicator_) return Error{"the tray indicator could not be created"};
    library_.set_icon_full(indicator_, first_icon->c_str(), kIconDescription);
    library_.set_title(indicator_, tooltip.c_str());
    library_.set_menu(indicator_, GTK_MENU(menu_.get()));
    library_.set_status(indicator_, api::kStatusActive);
    built_.store(true);
    return handles;
  }

  bool exists() override { return built_.load(); }

  void set_icon(const Rgba& icon) override {
    if (!exists()) return;
    shell::run_on_main([self = shared_from_this(), icon] {
      auto name = self->icon_file(icon);
      if (!name.ok()) {
        diagnostics::debug_line("tray", "icon not written: " + name.message());
        return;
      }
      self->library_.set_icon_full(self->indicator_, name->c_str(), kIconDescription);
    });
  }

  void set_tooltip(const std::string& text) override {
    if (!exists()) return;
    // The indicator has no tooltip of its own; hosts show its title in that place.
    shell::run_on_main([self = shared_from_this(), text] { self->library_.set_title(self->indicator_, text.c_str()); });
  }

 private:
  Status prepare_icon_dir() {
    std::error_code failed;
    std::filesystem::create_directories(icon_dir_, failed);
    if (failed) return Error{"the tray's icon directory could not be made: " + failed.message()};
    std::filesystem::permissions(icon_dir_, std::filesystem::perms::owner_all, failed);
    // Pictures of an earlier run.
    for (const auto& entry : std::filesystem::directory_iterator(icon_dir_, failed)) {
      if (entry.path().extension() == ".png") std::filesystem::remove(entry.path(), failed);
    }
    return ok_status();
  }

  /** The icon name for a picture, its PNG file written when new. Event-loop thread. */
  Result<std::string> icon_file(const Rgba& icon) {
    char name[32];
    std::snprintf(name, sizeof name, "vondo-%016llx", static_cast<unsigned long long>(fnv1a(icon)));
    const auto path = icon_dir_ / (std::string(name) + ".png");
    std::error_code failed;
    if (!std::filesystem::exists(path, failed)) {
      if (auto written = write_icon_png(icon, path); !written.ok()) return written.error();
    }
    return std::string(name);
  }

  void add_entries(GtkMenuShell* shell, const std::vector<MenuEntry>& entries, const ActivateHandler& handler,
                   Handles& handles) {
    for (const MenuEntry& entry : entries) {
      GtkWidget* item = nullptr;
      switch (entry.kind) {
        case MenuEntry::Kind::Separator:
          gtk_menu_shell_append(shell, gtk_separator_menu_item_new());
          continue;
        case MenuEntry::Kind::About:
          item = gtk_menu_item_new_with_label(entry.text.c_str());
          g_signal_connect(item, "activate", G_CALLBACK(on_about), nullptr);
          break;
        case MenuEntry::Kind::Submenu: {
          item = gtk_menu_item_new_with_label(entry.text.c_str());
          GtkWidget* submenu = gtk_menu_new();
          gtk_menu_set_accel_group(GTK_MENU(submenu), group_.get());
          add_entries(GTK_MENU_SHELL(submenu), entry.children, handler, handles);
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
          break;
        }
        case MenuEntry::Kind::Row:
          item = gtk_menu_item_new_with_label(entry.text.c_str());
          if (!entry.id.empty()) {
            g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new Activation{handler, entry.id},
                                  free_activation, static_cast<GConnectFlags>(0));
          }
          break;
      }
      gtk_widget_set_sensitive(item, entry.enabled);
      gtk_menu_shell_append(shell, item);
      if (entry.id.empty()) continue;
      auto row = std::make_shared<GtkRow>(item, group_.get(), read_accelerator_);
      row->show(row->read(entry.accelerator));
      handles.emplace_back(entry.id, std::move(row));
    }
  }

  std::shared_ptr<const AcceleratorReader> read_accelerator_;
  std::filesystem::path icon_dir_;
  Library library_;
  // Event-loop thread only; the indicator and the menu live as long as the process.
  api::Indicator* indicator_ = nullptr;
  shell::GObjectPtr<GtkWidget> menu_;
  shell::GObjectPtr<GtkAccelGroup> group_;
  std::atomic<bool> built_{false};
};

}  // namespace

Status write_icon_png(const Rgba& icon, const std::filesystem::path& path) {
  if (icon.size() != kIconBytes) return Error{"a tray icon is 36 × 36 RGBA"};
  auto pixbuf = shell::adopt(gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                                      kIconSize * 4, nullptr, nullptr));
  if (!pixbuf) return Error{"the tray icon could not be encoded"};
  // Written beside and renamed, so a host never reads half a picture.
  auto partial = path;
  partial += ".partial";
  shell::GErrorSlot error;
  if (!gdk_pixbuf_save(pixbuf.get(), partial.c_str(), "png", error.out(), nullptr)) {
    return Error{"the tray icon could not be written: " + error.message("unknown error")};
  }
  std::error_code failed;
  std::filesystem::rename(partial, path, failed);
  if (failed) return Error{"the tray icon could not be written: " + failed.message()};
  return ok_status();
}

std::shared_ptr<TrayFacility> indicator_tray(AcceleratorReader read_accelerator, std::filesystem::path icon_dir) {
  return std::make_shared<IndicatorTray>(std::move(read_accelerator), std::move(icon_dir));
}

}  // namespace vondo::tray
