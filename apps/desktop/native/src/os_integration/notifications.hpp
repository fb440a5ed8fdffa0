// The four fixed desktop notifications: a sync problem, a pairing request, an incoming file offer and files
// received. A caller names the kind; its own title and body are checked for presence and never shown.
// Delivery goes to the Notification portal, else to the desktop's notification service. No state, no log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vondo::commands {
class CommandTable;
}

namespace vondo::os_integration {

struct FixedNotification {
  const char* kind;  // the serialised kind, compared exactly
  const char* id;
  const char* title;
  const char* body;
};

/** The kind's fixed notification; none for any other text ("SyncError", "sync-error"). */
std::optional<FixedNotification> notification_of(std::string_view kind);

/** The portal, else the notification service; whether one of them took it. Blocks on the bus. */
bool show_notification(const FixedNotification& notification);

/** show_notification. */
void register_notification_commands(commands::CommandTable& table);

}  // namespace vondo::os_integration
