// The fixed notifications through a mock Notification portal, through dbusmock's own notification
// daemon when no portal is there, and with neither.
#include "os_integration/notifications.hpp"

#include <gtest/gtest.h>

#include "../shell/command_pages.hpp"
#include "../support/command_harness.hpp"
#include "../support/dbus_mock.hpp"

namespace vondo::os_integration {
namespace {

using testing::DbusMock;

// Checks which desktop service a notification reaches and what text it carries, by reading back
// the calls recorded by mock D-Bus services. The tests work outwards, from the lookup of a kind,
// through show_notification called directly, to the command table and last a page in a real
// window. Each mock lives for one test, and which mock a test starts decides the route taken. The
// title and body in a command's arguments must be texts, but the service is given those belonging
// to the kind.
TEST(NotificationTest, KindsAreTheirExactNames) {
  EXPECT_STREQ(notification_of("fileOffer")->title, "Files from your device");
  EXPECT_STREQ(notification_of("filesReceived")->id, "files-received");
  // Near misses: the id in place of the kind, other capitals, nothing, and a trailing space. The
  // lookup neither folds case nor trims.
  for (const char* wrong : {"file-offer", "FileOffer", "fileoffer", "", "syncError "}) {
    EXPECT_FALSE(notification_of(wrong)) << wrong;
  }
}

TEST(NotificationTest, ThePortalGetsTheFixedTexts) {
  DbusMock portal(testing::portal_mock_template(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop");
  // Stopping here keeps a mock that failed to start from looking like a notification that was not
  // sent.
  ASSERT_TRUE(portal.ready()) << "python3-dbusmock did not come up on the session bus";
  EXPECT_TRUE(show_notification(*notification_of("syncError")));
  const auto calls = portal.calls("AddNotification");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(DbusMock::text_arg(calls[0], 0), "sync-error");
  const auto fields_value = DbusMock::arg(calls[0], 1);
  // Borrowed from fields_value, which must stay alive while this pointer and the strings looked up
  // with "&s" are in use, since those point into the same data.
  GVariant* fields = fields_value.get();
  EXPECT_EQ(g_variant_n_children(fields), 2u) << "a title and a body, nothing else";
  const char* title = nullptr;
  const char* body = nullptr;
  EXPECT_TRUE(g_variant_lookup(fields, "title", "&s", &title));
  EXPECT_TRUE(g_variant_lookup(fields, "body", "&s", &body));
  EXPECT_STREQ(title, "Vondo sync needs attention");
  EXPECT_STREQ(body, "Some changes have not synced yet. No clipboard content is shown here.");
}

TEST(NotificationTest, WithoutAPortalTheNotificationServiceShowsIt) {
  // Only the notification daemon is started, with no portal mock, so the call has to take the
  // fallback route.
  DbusMock daemon("notification_daemon", "org.freedesktop.Notifications", "/org/freedesktop/Notifications");
  ASSERT_TRUE(daemon.ready()) << "python3-dbusmock did not come up on the session bus";
  EXPECT_TRUE(show_notification(*notification_of("syncError")));
  const auto calls = daemon.calls("Notify");
  ASSERT_EQ(calls.size(), 1u);
  // Notify takes the application name, the id to replace, the icon, the summary and the body, in
  // that order; hence the indexes 2, 3 and 4.
  EXPECT_EQ(DbusMock::text_arg(calls[0], 2), "com.vondo.desktop") << "the application's icon, by its theme name";
  EXPECT_EQ(DbusMock::text_arg(calls[0], 3), "Vondo sync needs attention");
  EXPECT_EQ(DbusMock::text_arg(calls[0], 4), "Some changes have not synced yet. No clipboard content is shown here.");
}

TEST(NotificationTest, WithNeitherNothingIsShown) {
  // With no mock started, the absence of both services must come back as false and not as an
  // error.
  EXPECT_FALSE(show_notification(*notification_of("pairingRequest")));
}

// Bad arguments are the dispatcher's errors, checked before anything is shown: the portal sees no call.
TEST(NotificationTest, BadArgumentsAreRefusedBeforeAnythingIsShown) {
  DbusMock portal(testing::portal_mock_template(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop");
  ASSERT_TRUE(portal.ready());
  testing::CommandHarness harness;
  register_notification_commands(harness.table);
  // Each entry has a single defect, so a refusal can be traced to that one argument.
  const std::vector<std::pair<const char*, nlohmann::json>> refused = {
      {"id form of the kind", {{"kind", "file-offer"}, {"title", "t"}, {"body", "b"}}},
      {"kind in another case", {{"kind", "SyncError"}, {"title", "t"}, {"body", "b"}}},
      {"no title", {{"kind", "syncError"}, {"body", "b"}}},
      {"body not a text", {{"kind", "syncError"}, {"title", "t"}, {"body", 3}}},
  };
  for (const auto& [name, args] : refused) {
    SCOPED_TRACE(name);
    auto answer = harness.call("show_notification", args);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->is_error());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(answer->error().rfind("invalid args `", 0), 0u) << answer->error();
  }
  // Checked before the valid call below, which would add a call of its own to the portal's record.
  EXPECT_TRUE(portal.calls("AddNotification").empty());
  // Empty texts are still texts, so they pass the check; the arguments are tested for their type
  // and not for content.
  auto shown = harness.call("show_notification", {{"kind", "fileOffer"}, {"title", ""}, {"body", ""}});
  ASSERT_TRUE(shown && !shown->is_error());
  EXPECT_EQ(shown->json(), true);
  const auto calls = portal.calls("AddNotification");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(DbusMock::text_arg(calls[0], 0), "file-offer");
}

// A page of the main window asks, as `desktopBridge.notifications.syncError` does, with a title of its own:
// through the real window, command table and permissions, the desktop's notification service gets the
// fixed texts.
TEST(NotificationTest, APagesSyncErrorReachesTheNotificationServiceWithTheFixedTexts) {
  // GTK cannot start without a display, so the skip has to come before init_gtk.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "run under scripts/desktop-session";
  DbusMock daemon("notification_daemon", "org.freedesktop.Notifications", "/org/freedesktop/Notifications");
  ASSERT_TRUE(daemon.ready()) << "python3-dbusmock did not come up on the session bus";
  testing::CommandPages::init_gtk();
  // Declared before the pages so that it is destroyed after them.
  AppState state;
  testing::CommandPages pages;
  pages.open(state, {"main"});
  // The page's title and body differ from the fixed ones, so any of its words reaching the daemon
  // would fail the comparisons below.
  EXPECT_EQ(pages.call("main", "show_notification",
                       "{kind: 'syncError', title: 'Sync failed on laptop', body: 'Clip \"secret\" did not sync'}"),
            R"(["ok",true])");
  const auto calls = daemon.calls("Notify");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(DbusMock::text_arg(calls[0], 0), "Vondo");
  EXPECT_EQ(DbusMock::text_arg(calls[0], 3), "Vondo sync needs attention");
  EXPECT_EQ(DbusMock::text_arg(calls[0], 4), "Some changes have not synced yet. No clipboard content is shown here.");
}

}  // namespace
}  // namespace vondo::os_integration
