// The application's life cycle in a real GtkApplication: windows before setup, setup failure, exit codes.
#include "shell/application.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "manifest/manifest.hpp"

namespace vondo::shell {
namespace {

ApplicationContext test_context() {
  ApplicationContext context = manifest::build_application_context();
  // A private identifier so parallel tests on one bus never hand over to each other.
  context.identity.identifier = "com.vondo.desktop.test" + std::to_string(::getpid());
  return context;
}

int run_app(Application& app) {
  char name[] = "vondo";
  char* argv[] = {name, nullptr};
  return app.run(1, argv);
}

TEST(ApplicationTest, OnlyTheMainWindowExistsHiddenBeforeSetup) {
  struct Seen {
    bool main = false, strip = true, toast = true, main_visible = true;
  } seen;
  Application::Handlers handlers;
  handlers.setup = [&seen](Application& app) -> Status {
    seen.main = app.window("main") != nullptr;
    seen.strip = app.window("strip") != nullptr;
    seen.toast = app.window("toast") != nullptr;
    if (seen.main) seen.main_visible = app.window("main")->is_visible();
    app.exit(0);
    return ok_status();
  };
  Application app(test_context(), std::move(handlers));
  EXPECT_EQ(run_app(app), 0);
  EXPECT_TRUE(seen.main);
  EXPECT_FALSE(seen.strip);  // the strip and the toast are created on first need only
  EXPECT_FALSE(seen.toast);
  EXPECT_FALSE(seen.main_visible);
}

TEST(ApplicationTest, ToastIsCreatedOnDemandAndCloseHides) {
  bool toast_created = false;
  bool hidden_after_close = false;
  Application::Handlers handlers;
  handlers.setup = [&](Application& app) -> Status {
    auto toast = app.create_window("toast");
    toast_created = toast.ok() && app.window("toast") == *toast;
    Window* main = app.window("main");
    main->show();
    // The window manager's close button: the window hides and stays.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(main->gtk_window()))));
    gtk_main_do_event(event);
    gdk_event_free(event);
    hidden_after_close = app.window("main") != nullptr && !app.window("main")->is_visible();
    app.exit(3);
    return ok_status();
  };
  Application app(test_context(), std::move(handlers));
  EXPECT_EQ(run_app(app), 3);
  EXPECT_TRUE(toast_created);
  EXPECT_TRUE(hidden_after_close);
}

TEST(ApplicationTest, FailingSetupEndsWithFailureStatus) {
  Application::Handlers handlers;
  handlers.setup = [](Application&) -> Status { return fail("decorations could not be changed"); };
  Application app(test_context(), std::move(handlers));
  EXPECT_EQ(run_app(app), 1);
}

}  // namespace
}  // namespace vondo::shell
