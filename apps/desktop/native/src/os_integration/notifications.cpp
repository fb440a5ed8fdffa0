/*
 * Turns a kind sent by a window into one of a fixed set of texts and delivers it over the desktop
 * bus. The command handler checks its arguments, looks the kind up in the table, and passes a copy
 * of the entry to the blocking pool, where the portal is tried before the notification service.
 * Bad arguments come back as errors, while a failed delivery is a plain false.
 */
#include "os_integration/notifications.hpp"

#include "commands.hpp"
#include "linux_portal.hpp"
#include "os_integration/app_icon.hpp"
#include "shell/runtime.hpp"

namespace vondo::os_integration {
namespace {

// A kind added here must also go into the list in the handler's invalid_arg text, which is written
// out by hand.
constexpr FixedNotification kNotifications[] = {
    {"syncError", "sync-error", "Vondo sync needs attention",
     "Some changes have not synced yet. No clipboard content is shown here."},
    {"pairingRequest", "pairing-request", "Vondo pairing request",
     "A device is requesting approval. Open Vondo to review it."},
    {"fileOffer", "file-offer", "Files from your device",
     "One of your devices wants to send you files. Open Vondo to accept or decline."},
    {"filesReceived", "files-received", "Files received",
     "Files from one of your devices are ready. Open Vondo to see them."},
};

}  // namespace

// The returned copy holds pointers to string literals, so it stays valid on whichever thread uses
// it.
std::optional<FixedNotification> notification_of(std::string_view kind) {
  for (const auto& notification : kNotifications) {
    if (kind == notification.kind) return notification;
  }
  return std::nullopt;
}

// The fallback runs only when the portal call returns false, so one call never shows the text
// twice. The id goes to the portal alone.
bool show_notification(const FixedNotification& notification) {
  if (linux_portal::add_notification(notification.id, notification.title, notification.body)) return true;
  return linux_portal::notify_desktop(notification.title, notification.body, kAppIconName);
}

void register_notification_commands(commands::CommandTable& table) {
  table.add("show_notification", commands::Mode::Async, [](commands::CommandContext& c) -> Result<commands::Reply> {
    auto kind = commands::arg<std::string>(c, "kind");
    if (!kind.ok()) return kind.error();
    // Required although never shown: a caller that forgets them has a fault worth hearing about.
    auto title = commands::arg<std::string>(c, "title");
    if (!title.ok()) return title.error();
    auto body = commands::arg<std::string>(c, "body");
    if (!body.ok()) return body.error();
    const auto notification = notification_of(*kind);
    if (!notification) {
      return commands::invalid_arg(c, "kind",
                                   "unknown variant, expected one of syncError, pairingRequest, fileOffer, "
                                   "filesReceived");
    }
    // A pool task that fails gives false, just like a delivery that neither service took.
    auto shown = shell::on_blocking_pool([n = *notification]() -> Result<bool> { return show_notification(n); });
    return commands::Reply(nlohmann::json(shown.ok() && *shown));
  });
}

}  // namespace vondo::os_integration
