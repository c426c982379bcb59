#pragma once
// The clock and the preferences the services screens' backends use: the
// same objects the app hands to its start-up checks and main page (the
// Scheduler, so tests drive the screens' timers in virtual time).

#include "app/async/scheduler.h"
#include "app/prefs/preferences_store.h"

namespace miraxo::ui {

struct ViewServices {
  Scheduler* scheduler = nullptr;
  prefs::PreferencesStore* preferences = nullptr;
};

// The app's (from the root's services), unless a test set its own.
ViewServices viewServices();
void setViewServicesForTesting(ViewServices services);

}  // namespace miraxo::ui
