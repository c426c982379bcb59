/*
 * Computes the account page's plain values (enabled status, device cards, formatted times) from an
 * API profile and optional times, without touching any view state.
 */
#include "app/ui/backends/account/account_values.h"

#include "app/l10n/fixed_texts.h"
#include "app/ui/backends/l10n_bridge.h"
#include "common/date_format.h"
#include "common/text.h"

namespace miraxo::ui {

bool isUserEnabled(std::string_view status) {
  // Example: " Active " trims and lowers to "active", giving true; "Normal" gives false.
  const std::string text = toLowerAscii(trim(status));
  return text == "1" || text == "active" || text == "enabled" || text == "true";
}

QVariantList deviceCards(const api::ApiUserProfile& profile) {
  QVariantList cards;
  for (const auto& device : profile.deviceProfiles) {
    cards.append(QVariantMap{
        {"name", QString::fromStdString(device.name)},
        {"system", QString::fromStdString(device.system)},
        {"id", QString::fromStdString(device.id)},
        {"lastActive", device.lastSeenAt
                           ? QString::fromStdString(formatDateTimeWithSeconds(*device.lastSeenAt))
                           : QString()},
        {"placeholder", false},
    });
  }
  // The placeholder card is added only when the profile lists no devices, so the list is never
  // empty.
  if (cards.isEmpty()) {
    cards.append(QVariantMap{
        {"name", qs(fixed_text::kPlaceholderDeviceName)},
        {"system", qs(fixed_text::kPlaceholderDeviceSystem)},
        {"id", qs(fixed_text::kPlaceholderDeviceId)},
        {"lastActive", QString()},
        {"placeholder", true},
    });
  }
  return cards;
}

QString timeWithSecondsOr(const std::optional<TimePoint>& time, std::string_view notSynced) {
  return time ? QString::fromStdString(formatDateTimeWithSeconds(*time)) : qs(notSynced);
}

}  // namespace miraxo::ui
