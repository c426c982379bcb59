#pragma once
// The account page's derived values, free of Qt objects so tables can pin
// them: whether the account counts as enabled, the device cards, and the
// developer rows' times.

#include <QString>
#include <QVariantList>
#include <optional>
#include <string_view>

#include "app/api/auth_records.h"
#include "app/l10n/app_l10n.h"

namespace miraxo::ui {

// Enabled means a status of "1", "active", "enabled" or "true" (trimmed,
// any case); anything else, "normal" included, is shown in red.
bool isUserEnabled(std::string_view status);

// One map per device card: name, system, id, lastActive ("" without a
// last-seen time), placeholder. A profile without devices gives one
// placeholder card, which offers no removal (it names no real device).
QVariantList deviceCards(const api::ApiUserProfile& profile);

// A time of the developer rows with seconds, or `notSynced` without one.
QString timeWithSecondsOr(const std::optional<TimePoint>& time, std::string_view notSynced);

}  // namespace miraxo::ui
