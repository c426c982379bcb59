#include "app/controller/lucky_draw_day.h"

#include <cstdio>
#include <ctime>

#include "app/prefs/preference_keys.h"
#include "app/prefs/preferences_store.h"

namespace miraxo::controller {

std::string localDateText(TimePoint time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return text;
}

std::string luckyDrawDateKeyOf(const std::optional<api::AuthSession>& session) {
  std::optional<prefs::keys::DrawIdentity> identity;
  if (session) identity = prefs::keys::DrawIdentity{session->user.uid, session->user.username};
  return prefs::keys::luckyDrawDateKey(prefs::keys::drawScope(identity));
}

bool luckyDrawnOn(const prefs::PreferencesStore& store, const std::optional<api::AuthSession>& session,
                  TimePoint now) {
  try {
    return store.getText(luckyDrawDateKeyOf(session)) == localDateText(now);
  } catch (...) {
    return false;
  }
}

void markLuckyDrawn(prefs::PreferencesStore& store, const std::optional<api::AuthSession>& session,
                    TimePoint now) {
  try {
    store.setText(luckyDrawDateKeyOf(session), localDateText(now));
  } catch (...) {
    // The mark is a convenience; the backend refuses a second draw anyway.
  }
}

}  // namespace miraxo::controller
