// Dragging a file out of a real window onto a GTK drop target, with the pointer moved by xdotool.
#include "shell/drag_source.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "manifest/manifest.hpp"
#include "shell/main_loop.hpp"
#include "shell/web_host.hpp"
#include "web_support.hpp"

namespace vondo::shell {
namespace {

namespace fs = std::filesystem;
using testing::pump_until;
using testing::run_script;

// Drags a file from a web page in a real window to a plain GTK window, with xdotool supplying the
// pointer events. The page asks for the drag through the shell's invoke and stores the result in
// window.outcome, which the test polls while it keeps the GTK loop turning. The order is press,
// ask, move, release, since a drag is accepted only while a button is held. The other tests cover
// refused arguments and presses that are over or already used.
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>drag</title></head>
<body style="margin:0;background:#fff">drag source</body></html>)";

// Runs the tool and waits for it to end; true means that it started and also exited with status
// zero.
bool xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  // The pointers refer to the strings in `args`, which therefore must not change until the spawn
  // has returned. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  gint status = 0;
  return g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status,
                      nullptr) &&
         g_spawn_check_wait_status(status, nullptr);
}

/** A plain GTK window that accepts dropped URIs and keeps them. */
struct DropTarget {
  GtkWidget* window = nullptr;
  std::vector<std::string> uris;

  DropTarget() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drop target");
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
    // Leaves a gap to the source window, which covers x from 0 to 400. This one covers 700 to
    // 1000, so a release at (840, 200) falls inside it.
    gtk_window_move(GTK_WINDOW(window), 700, 100);
    // With all defaults on, GTK itself handles motion, the drop and the data request, so receiving
    // the data is the one signal to connect. The target list starts out null and the URI types are
    // added next.
    gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(window);
    g_signal_connect(
        window, "drag-data-received",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer user) {
          auto* self = static_cast<DropTarget*>(user);
          // Null when the dropped data holds no URIs; otherwise the array belongs to the caller
          // and is freed below.
          if (gchar** got = gtk_selection_data_get_uris(data)) {
            for (gchar** uri = got; *uri; ++uri) self->uris.emplace_back(*uri);
            g_strfreev(got);
          }
        }),
        this);
    gtk_widget_show_all(window);
  }
  ~DropTarget() { gtk_widget_destroy(window); }
};

class DragSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/desktop-session";
    mark_main_thread();
  }

  void SetUp() override {
    assets_.add("/main.html", kPage);
    context_ = manifest::build_application_context();
    context_.assets = assets_.map();
    // This handler takes no command, so the answers to start_drag come from the host itself.
    host_ = std::make_unique<WebHost>(
        context_, [](Call&, const Responder&) { return false; }, WebHost::Options{});
    auto window = host_->create_window("main");
    ASSERT_TRUE(window.ok()) << window.message();
    main_ = *window;
    // Puts the page under the point (100, 100), where the tests press the button.
    gtk_window_move(main_->gtk_window(), 0, 0);
    gtk_window_resize(main_->gtk_window(), 400, 300);
    main_->show();
    ASSERT_TRUE(testing::wait_for_load(main_->web_view()));
    char pattern[] = "/tmp/vondo-drag-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    // The space in the name lets the test see that the URI is percent-encoded.
    file_ = dir_ / "clip note.txt";
    std::ofstream(file_) << "dragged";
  }
  void TearDown() override { fs::remove_all(dir_); }

  /** Starts the drag from the page with the button held over it; the promise is kept as window.drag. */
  testing::ScriptResult start(const nlohmann::json& args) {
    // The script returns without awaiting the promise, because the test has to move and release
    // the pointer before the drag can finish. Success and failure both become plain objects, so a
    // refusal can be read like any other result.
    return run_script(main_->web_view(), "window.drag = __VONDO_SHELL__.invoke('plugin:drag|start_drag', " +
                                             args.dump() + ").then((r) => ({ok: r}), (e) => ({error: String(e)}));" +
                                             "return true;");
  }
  // Polls until the page has set window.outcome. Script results arrive as JSON text, so an unset
  // value reads as "null", which is also what comes back if the wait times out.
  std::string outcome() {
    std::string value;
    pump_until([&] {
      value = run_script(main_->web_view(), "return window.outcome ?? null;").value;
      return value != "null";
    });
    return value;
  }

  testing::TestAssets assets_;
  ApplicationContext context_;
  std::unique_ptr<WebHost> host_;
  // Points to the window made by host_, and is not freed here.
  Window* main_ = nullptr;
  fs::path dir_;
  fs::path file_;
};

TEST_F(DragSourceTest, TheFileUriIsDroppedOnAGtkTarget) {
  DropTarget target;
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(target.window) && main_->is_visible(); }));
  pump_until([] { return false; }, std::chrono::milliseconds(300));  // let the window manager place them
  ASSERT_TRUE(xdotool({"mousemove", "100", "100", "mousedown", "1"}));
  // A condition that is never true turns pump_until into a timed wait that still runs the loop, so
  // the press can reach the window before the page asks for the drag.
  pump_until([] { return false; }, std::chrono::milliseconds(100));
  ASSERT_TRUE(start({{"item", {file_.string()}}, {"icon", ""}, {"mode", "copy"}}).ok);
  run_script(main_->web_view(), "window.drag.then((r) => { window.outcome = r; }); return true;");
  // Moves in 13 steps, from 120 to 840 by 60, and runs the loop after each so that GTK can follow
  // the pointer. The last three stops, 720, 780 and 840, lie over the target.
  for (int x = 120; x <= 840; x += 60) {
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(x), "200"}));
    pump_until([] { return false; }, std::chrono::milliseconds(40));
  }
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  ASSERT_TRUE(pump_until([&] { return !target.uris.empty(); }, std::chrono::seconds(10)));
  // The path is made canonical first, so a temporary directory reached through a symbolic link
  // would still compare equal.
  gchar* uri = g_filename_to_uri(fs::canonical(file_).c_str(), nullptr, nullptr);
  EXPECT_EQ(target.uris, std::vector<std::string>{uri});
  EXPECT_NE(std::string(uri).find("clip%20note.txt"), std::string::npos);
  g_free(uri);
  EXPECT_EQ(outcome(), R"({"ok":{"result":"dropped"}})");
}

TEST_F(DragSourceTest, OnlyOneExistingFileIsDraggedAsACopy) {
  // No button is held in any row, so those with a path, count or mode error also show that the
  // arguments are checked before the button.
  struct Case {
    nlohmann::json args;
    std::string error;
  } cases[] = {
      {{{"item", {(dir_ / "gone.txt").string()}}}, "Only an existing file can be dragged out"},
      {{{"item", {dir_.string()}}}, "Only an existing file can be dragged out"},
      {{{"item", {"relative.txt"}}}, "Only an existing file can be dragged out"},
      {{{"item", {file_.string(), file_.string()}}}, "one file path is dragged at a time"},
      {{{"item", file_.string()}}, "one file path is dragged at a time"},
      {{{"item", {file_.string()}}, {"mode", "move"}}, "files are dragged out as copies"},
      // No button is down: a drag would grab the pointer and drop the file wherever the next release is.
      {{{"item", {file_.string()}}, {"mode", "copy"}},
       "A file is dragged out only while a mouse button is held down in the window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // This says only that the script ran; whether the drag was refused is known from the outcome.
    ASSERT_TRUE(start(c.args).ok);
    // The page lives on from row to row, so the old outcome is cleared first, or outcome() would
    // return the previous row's text at once.
    run_script(main_->web_view(),
               "window.outcome = null; window.drag.then((r) => { window.outcome = r; }); return true;");
    const std::string got = outcome();
    EXPECT_NE(got.find(c.error), std::string::npos) << got;
  }
}

TEST_F(DragSourceTest, APressThatWasReleasedOrTakenCarriesNoDrag) {
  ASSERT_TRUE(pump_until([&] { return main_->is_visible(); }));
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  const nlohmann::json args = {{"item", {file_.string()}}, {"icon", ""}, {"mode", "copy"}};
  const std::string refused = "A file is dragged out only while a mouse button is held down in the window";
  auto attempt = [&] {
    start(args);
    run_script(main_->web_view(),
               "window.outcome = null; window.drag.then((r) => { window.outcome = r; }); return true;");
    return outcome();
  };
  // Pressed and released on the page: nothing is held any more.
  ASSERT_TRUE(xdotool({"mousemove", "100", "100", "click", "1"}));
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_NE(attempt().find(refused), std::string::npos);
  // Held: one drag starts, and the page cannot start a second one from the same press.
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  ASSERT_TRUE(start(args).ok);
  // The next attempt overwrites window.drag, so the first drag's promise is kept under another
  // name to be read after the release.
  run_script(main_->web_view(), "window.first = window.drag; return true;");
  EXPECT_NE(attempt().find(refused), std::string::npos);
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  run_script(main_->web_view(),
             "window.outcome = null; window.first.then((r) => { window.outcome = r; }); return true;");
  // The pointer never left the source window, so the test asks only that the first drag ended with
  // some result, not which one.
  EXPECT_NE(outcome().find("\"result\""), std::string::npos);
}

}  // namespace
}  // namespace vondo::shell
