#pragma once
// Loading the QML root and setting up its window: fixed 650 × 550, centred
// on the screen, titled by the UI's root object.

#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace miraxo::desktop {

inline constexpr int kWindowWidth = 650;
inline constexpr int kWindowHeight = 550;

// Prepares the UI (style, fonts) before the first engine is created.
void prepareUi();

// Loads Main.qml into `engine`; the root window, or null when it failed to load.
QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine);

// Minimum, maximum and current size 650 × 550, centred on its screen.
void placeWindow(QQuickWindow& window);

}  // namespace miraxo::desktop
