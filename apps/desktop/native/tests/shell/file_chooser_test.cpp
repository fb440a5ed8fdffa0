// The file chooser against a mocked FileChooser portal (python3-dbusmock on the session's bus), and
// the GTK dialog it falls back to when the bus has no portal.
#include "shell/file_chooser.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "../support/dbus_mock.hpp"
#include "shell/main_loop.hpp"
#include "web_support.hpp"

namespace vondo::shell {
namespace {

namespace fs = std::filesystem;
using testing::pump_until;

// Runs choose_files against a portal played by python3-dbusmock, and against a bus name without an
// owner, where a GTK dialog must open instead. Each request names its portal, which keeps a real
// one on the session bus out of the test. The answer comes through a callback while the test pumps
// the loop, so portal signals, dialog events and posted work all run on the same thread as the
// checks.
constexpr const char* kMockName = "com.vondo.test.MockPortal";

/** A FileChooser portal made by dbusmock, answering every OpenFile with `response` and `uris`. */
class MockPortal {
 public:
  // Starts the mock process, waits for its bus name and then teaches it an OpenFile method. A
  // failure at any step leaves ready_ false, which the tests assert on before they use the portal.
  MockPortal(int response, const std::vector<std::string>& uris) {
    const char* argv[] = {"/usr/bin/python3",
                          "-m",
                          "dbusmock",
                          kMockName,
                          "/org/freedesktop/portal/desktop",
                          "org.freedesktop.portal.FileChooser",
                          nullptr};
    // With this flag GLib leaves the child to its parent, so pid_ stays valid for the kill in the
    // destructor.
    started_ = g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                             static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                             nullptr, &pid_, nullptr);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!started_ || !bus_) return;
    // The spawn returns before Python has connected to the bus, and a method can be added only
    // once the name has an owner.
    ready_ = pump_until([&] { return testing::name_has_owner(bus_, kMockName); }, std::chrono::seconds(15));
    if (!ready_) return;
    // Builds a Python list literal; the URIs go in without escaping, so they must not contain a
    // single quote. With no URIs it is [], and the signature given in the code below still types
    // the empty array.
    std::string list = "[";
    for (const auto& uri : uris) list += "'" + uri + "',";
    list += "]";
    // The request handle is returned (not the predicted one), and answered 200 ms later.
    const std::string code =
        "from gi.repository import GLib\n"
        "path = '/org/freedesktop/portal/desktop/request/mock/' + str(args[2]['handle_token'])\n"
        "self.AddObject(path, 'org.freedesktop.portal.Request', {}, [])\n"
        "GLib.timeout_add(200, lambda p=path: objects[p].EmitSignal('org.freedesktop.portal.Request', 'Response', "
        "'ua{sv}', [dbus.UInt32(" +
        std::to_string(response) + "), {'uris': dbus.Array(" + list +
        ", signature='s')}]) and False)\n"
        "ret = dbus.ObjectPath(path)\n";
    // The strings are the interface, the method, its input and output signatures and the Python
    // body. The inputs ssa{sv} are two strings and a dictionary of options, which is why the body
    // reads the handle token from args[2].
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kMockName, "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Mock", "AddMethod",
        g_variant_new("(sssss)", "org.freedesktop.portal.FileChooser", "OpenFile", "ssa{sv}", "o", code.c_str()),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ready_ = reply != nullptr;
    if (reply) g_variant_unref(reply);
  }
  ~MockPortal() {
    if (started_) {
      ::kill(pid_, SIGTERM);
      g_spawn_close_pid(pid_);
    }
    if (bus_) {
      // Both mocks use the same bus name, so the next one can start only after this one has given
      // it up.
      testing::wait_until_name_is_gone(bus_, kMockName);
      g_object_unref(bus_);
    }
  }
  bool ready() const { return ready_; }

 private:
  GPid pid_ = 0;
  bool started_ = false;
  bool ready_ = false;
  GDBusConnection* bus_ = nullptr;
};

/** The file chooser dialog on screen, if any. */
GtkFileChooser* open_dialog() {
  GtkFileChooser* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    // Checks that the dialog is mapped, so one that is hidden but not yet destroyed does not count
    // as open.
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) {
      found = GTK_FILE_CHOOSER(it->data);
    }
  }
  // Frees only the list; the windows in it are not owned by the caller.
  g_list_free(windows);
  return found;
}

class FileChooserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/desktop-session";
    mark_main_thread();
  }

  /** Runs the chooser and pumps the loop (calling `meanwhile` each turn) until it answers. */
  std::optional<std::vector<std::string>> choose(
      ChooserRequest request, const std::function<void()>& meanwhile = [] {}) {
    // Stays unset until the callback runs, which keeps "no answer in time" apart from a cancel,
    // whose answer is an empty list.
    std::optional<std::vector<std::string>> answer;
    choose_files(std::move(request), [&](std::vector<std::string> paths) { answer = std::move(paths); });
    pump_until(
        [&] {
          meanwhile();
          return answer.has_value();
        },
        std::chrono::seconds(20));
    return answer;
  }
};

TEST_F(FileChooserTest, ThePortalsSelectionComesBackAndACancelGivesNothing) {
  {
    // Response 0 means success. Of the three URIs, two come back as paths with %20 decoded to a
    // space, and the https one is dropped because it names no local file.
    MockPortal portal(0, {"file:///tmp/report%20one.pdf", "file:///tmp/b.txt", "https://example.com/not-a-file"});
    ASSERT_TRUE(portal.ready()) << "python3-dbusmock did not come up on the session bus";
    ChooserRequest request;
    request.multiple = true;
    request.portal_name = kMockName;
    auto chosen = choose(request);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, (std::vector<std::string>{"/tmp/report one.pdf", "/tmp/b.txt"}));
    // The portal answered, so the GTK fallback must not have opened as well.
    EXPECT_EQ(open_dialog(), nullptr);
  }
  {
    // Response 1 is the portal's code for a cancel by the user, which must still reach the
    // callback.
    MockPortal portal(1, {});
    ASSERT_TRUE(portal.ready());
    ChooserRequest request;
    request.portal_name = kMockName;
    auto chosen = choose(request);
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(chosen->empty());
  }
}

TEST_F(FileChooserTest, WithoutAPortalTheGtkDialogOpensAndTheLoopKeepsRunning) {
  char pattern[] = "/tmp/vondo-chooser-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  std::ofstream(dir / "pick me.txt") << "x";
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accept" : "cancel");
    ChooserRequest request;
    request.portal_name = "com.vondo.test.NoSuchPortal";
    request.current_folder = dir.string();
    int turns_while_open = 0;
    bool answered_while_open = false;
    auto chosen = choose(request, [&] {
      GtkFileChooser* dialog = open_dialog();
      if (!dialog) return;
      // Work posted to the loop still runs while the dialog is up.
      if (++turns_while_open == 1) post_to_main([&] { answered_while_open = true; });
      // Holds the dialog open for 50 turns, so the posted work gets its chance to run before the
      // response closes it.
      if (turns_while_open < 50) return;
      if (accept) {
        // The folder loads in the background; the selection holds once it has.
        gtk_file_chooser_select_filename(dialog, (dir / "pick me.txt").c_str());
        gchar* selected = gtk_file_chooser_get_filename(dialog);
        const bool holds = selected && (dir / "pick me.txt").string() == selected;
        g_free(selected);
        // Tries again on the next turn: accepting before the selection has taken hold would not
        // return the file.
        if (!holds) return;
      }
      gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    });
    ASSERT_TRUE(chosen) << "the dialog never answered";
    EXPECT_TRUE(answered_while_open);
    EXPECT_EQ(*chosen, accept ? std::vector<std::string>{(dir / "pick me.txt").string()} : std::vector<std::string>{});
    // Closing may need more turns of the loop after the answer, and the cancel pass must not find
    // the dialog of the accept pass.
    EXPECT_TRUE(pump_until([] { return open_dialog() == nullptr; }, std::chrono::seconds(5)));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vondo::shell
