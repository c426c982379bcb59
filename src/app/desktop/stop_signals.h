#pragma once
// SIGTERM, SIGHUP and SIGINT (logout, a closed terminal, Ctrl+C, a service
// manager's stop) end the app the way the tray's exit entry does, so the core
// is stopped and the desktop's proxy restored instead of the process dying on
// the spot.

#include <QObject>
#include <functional>

namespace miraxo::desktop {

// From now on each of the three signals runs `exitApp` on the event loop of
// `context`'s thread, for as long as `context` lives. False when the handlers
// cannot be installed; the signals then keep their default effect.
bool exitOnStopSignals(QObject& context, std::function<void()> exitApp);

}  // namespace miraxo::desktop
