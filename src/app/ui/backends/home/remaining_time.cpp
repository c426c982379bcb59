/*
 * Derives the membership time-left text, its tone and its colour from a session's status, expiry
 * and server time. remainingTimeOf chooses the clock, passes the same inputs to
 * formatRemainingTime and remainingTimeTone, and then splits the text into number and unit. Both
 * functions test the status first, so an expired status wins over any expiry.
 */
#include "app/ui/backends/home/remaining_time.h"

#include <QRegularExpression>
#include <chrono>

#include "app/controller/failure_texts.h"
#include "app/l10n/fixed_texts.h"

namespace miraxo::ui {
namespace {

using namespace std::chrono;

// The span left, or none when it cannot be known.
std::optional<system_clock::duration> spanLeft(const std::optional<TimePoint>& expiry,
                                               const std::optional<TimePoint>& now) {
  if (!expiry || !now) return std::nullopt;
  // The span is negative once the expiry has passed.
  return *expiry - *now;
}

std::string withUnit(long long count, std::string_view unit) {
  return std::to_string(count) + std::string(unit);
}

}  // namespace

std::string formatRemainingTime(std::string_view status, const std::optional<TimePoint>& expiry,
                                const std::optional<TimePoint>& now) {
  namespace text = fixed_text;
  if (controller::isExpiredStatus(status)) return std::string(text::kRemainingExpired);
  const auto left = spanLeft(expiry, now);
  if (!left) return std::string(text::kRemainingNone);
  // Zero left is not expired; it goes on to the minute check and shows the under-one-minute text.
  if (*left < system_clock::duration::zero()) return std::string(text::kRemainingExpired);
  // The largest whole unit wins and counts are truncated: 50 h gives 2 days, 23 h 59 min gives 23
  // hours, 59 min 59 s gives 59 minutes, and 30 s gives the under-one-minute text.
  if (const auto days = duration_cast<hours>(*left).count() / 24; days >= 1)
    return withUnit(days, text::kRemainingDaysUnit);
  if (const auto h = duration_cast<hours>(*left).count(); h >= 1)
    return withUnit(h, text::kRemainingHoursUnit);
  if (const auto m = duration_cast<minutes>(*left).count(); m >= 1)
    return withUnit(m, text::kRemainingMinutesUnit);
  return std::string(text::kRemainingUnderOneMinute);
}

RemainingTone remainingTimeTone(std::string_view status, const std::optional<TimePoint>& expiry,
                                const std::optional<TimePoint>& now) {
  if (controller::isExpiredStatus(status)) return RemainingTone::expired;
  const auto left = spanLeft(expiry, now);
  if (!left) return RemainingTone::normal;
  if (*left < system_clock::duration::zero()) return RemainingTone::expired;
  // Whole minutes are compared, so 59 min 59 s counts as 59 and is soon, and so is a zero span.
  if (duration_cast<minutes>(*left).count() < 60) return RemainingTone::soon;
  return RemainingTone::normal;
}

QColor remainingToneColor(RemainingTone tone) {
  switch (tone) {
    case RemainingTone::expired:
      return QColor("#DC2626");
    case RemainingTone::soon:
      return QColor("#D97706");
    case RemainingTone::normal:
      break;
  }
  return QColor("#0F172A");
}

RemainingTime remainingTimeOf(const std::optional<api::AuthSession>& session,
                              const std::optional<TimePoint>& fallbackNow) {
  RemainingTime out;
  if (!session) {
    out.text = std::string(fixed_text::kRemainingNone);
  } else {
    // The session's own server time wins; fallbackNow is used only when the session has none.
    const auto& now = session->serverTime ? session->serverTime : fallbackNow;
    out.text = formatRemainingTime(session->user.status, session->user.validUntilAt, now);
    out.tone = remainingTimeTone(session->user.status, session->user.validUntilAt, now);
  }
  // The static regex is compiled once. The lazy first group takes everything before the trailing
  // unit, so a text ending in 天 gives that unit and the rest, including any space, as the number.
  static const QRegularExpression kUnit(QStringLiteral("^(.*?)(天|小时|分钟)$"));
  const QString whole = QString::fromStdString(out.text);
  if (const auto match = kUnit.match(whole); match.hasMatch()) {
    out.number = match.captured(1);
    out.unit = match.captured(2);
  } else {
    // A text without a unit, such as "--", goes whole into number, and unit stays empty.
    out.number = whole;
  }
  return out;
}

}  // namespace miraxo::ui
