#pragma once
// The membership time left, as the home dashboard and the account page show
// it: counted against the backend's clock (the session's server time, else
// the page's last one), never the local clock, so it moves only when a
// sign-in or heartbeat brings a new server time.

#include <QColor>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/auth_records.h"

namespace miraxo::ui {

enum class RemainingTone { normal, soon, expired };

// "--" without an expiry or a clock, "已过期" for an expired status or a past
// expiry, else whole days, hours or minutes ("1 分钟" under a minute).
std::string formatRemainingTime(std::string_view status, const std::optional<TimePoint>& expiry,
                                const std::optional<TimePoint>& now);
// Expired is red, under an hour amber, anything else (unknown included) normal.
RemainingTone remainingTimeTone(std::string_view status, const std::optional<TimePoint>& expiry,
                                const std::optional<TimePoint>& now);
QColor remainingToneColor(RemainingTone tone);

// The time left of a session (or "--" and normal without one), with *now*
// the session's server time or `fallbackNow`.
struct RemainingTime {
  std::string text;
  RemainingTone tone = RemainingTone::normal;
  // The text split for drawing: the number part and its unit ("" when the
  // text carries no unit, such as "--" or "已过期").
  QString number;
  QString unit;
};
RemainingTime remainingTimeOf(const std::optional<api::AuthSession>& session,
                              const std::optional<TimePoint>& fallbackNow);

}  // namespace miraxo::ui
