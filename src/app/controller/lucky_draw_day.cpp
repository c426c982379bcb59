/*
 * Keeps the daily lucky-draw mark as a local date string in the preferences, under a key scoped by
 * the signed-in account's identity, or by no identity when there is no session.
 */
#include "app/controller/lucky_draw_day.h"

#include "app/prefs/preference_keys.h"
#include "app/prefs/preferences_store.h"
#include "common/iso_time.h"

namespace miraxo::controller {

std::string luckyDrawDateKeyOf(const std::optional<api::AuthSession>& session) {
  std::optional<prefs::keys::DrawIdentity> identity;
  // Both the uid and the user name go to the scope, which picks between them.
  if (session) identity = prefs::keys::DrawIdentity{session->user.uid, session->user.username};
  return prefs::keys::luckyDrawDateKey(prefs::keys::drawScope(identity));
}

bool luckyDrawnOn(const prefs::PreferencesStore& store, const std::optional<api::AuthSession>& session,
                  TimePoint now) {
  try {
    // Comparing formatted local dates makes the mark lapse at local midnight, not after a fixed 24
    // hours.
    return store.getText(luckyDrawDateKeyOf(session)) == formatLocalDate(now);
  } catch (...) {
    return false;
  }
}

void markLuckyDrawn(prefs::PreferencesStore& store, const std::optional<api::AuthSession>& session,
                    TimePoint now) {
  try {
    store.setText(luckyDrawDateKeyOf(session), formatLocalDate(now));
  } catch (...) {
    // The mark is a convenience; the backend refuses a second draw anyway.
  }
}

}  // namespace miraxo::controller
