#pragma once
// The daily lucky draw's "used up today" mark, kept per account under the
// draw-date key: the uid, else the user name, else "guest".

#include <optional>
#include <string>

#include "app/api/auth_records.h"
#include "common/json_read.h"

namespace miraxo::prefs {
class PreferencesStore;
}

namespace miraxo::controller {

// "lucky_draw_date_" followed by the account's draw scope.
std::string luckyDrawDateKeyOf(const std::optional<api::AuthSession>& session);

// Whether the stored date is today's; a failed read counts as not drawn.
bool luckyDrawnOn(const prefs::PreferencesStore& store, const std::optional<api::AuthSession>& session,
                  TimePoint now);
// Stores today's date for the account; a failed write is ignored (the page
// still shows the draw as used).
void markLuckyDrawn(prefs::PreferencesStore& store, const std::optional<api::AuthSession>& session,
                    TimePoint now);

}  // namespace miraxo::controller
