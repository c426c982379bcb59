// miraxovpn: the desktop app's entry. Refuses a second instance, builds the
// real pieces, loads the UI, sets up the window and the tray.
#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <cstdio>
#include <cstring>

#include "app/desktop/composition_root.h"
#include "app/desktop/main_window.h"
#include "app/desktop/screenshot_tour.h"
#include "app/desktop/single_instance.h"
#include "app/desktop/stop_signals.h"
#include "app/desktop/tray_icon.h"
#include "app/ui/backends/app_root.h"

using namespace miraxo;

#ifndef MIRAXOVPN_VERSION
#error "the build defines MIRAXOVPN_VERSION (cmake/MiraxoInstall.cmake)"
#endif

int main(int argc, char** argv) {
  // Answered before anything else: it needs no display and works beside a running instance.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("miraxovpn %s\n", MIRAXOVPN_VERSION);
    return 0;
  }
  if (const auto tour = desktop::TourOptions::parse(argc, argv))
    return desktop::runScreenshotTour(argc, argv, *tour);

  QApplication app(argc, argv);
  // Ties the windows to the installed desktop entry (its name and icon on Wayland).
  QGuiApplication::setDesktopFileName(QStringLiteral("miraxovpn"));
  // From here a stop signal waits for the event loop and then takes the exit
  // entry's way out.
  std::function<void()> exitApp;
  desktop::exitOnStopSignals(app, [&exitApp] {
    if (exitApp) exitApp();
  });
  // A second instance (or another program holding the port) ends here, silently.
  const auto instanceGuard = desktop::acquireSingleInstance();
  if (!instanceGuard) return 0;

  desktop::prepareUi();
  desktop::CompositionRoot root;
  QQmlApplicationEngine engine;
  QPointer<QQuickWindow> window;

  auto showWindow = [&window] {
    if (!window) return;
    window->show();
    window->showNormal();
    window->raise();
    window->requestActivate();
  };
  desktop::TrayIcon tray(showWindow, [&exitApp] { exitApp(); });
  exitApp = [&tray, &window] {
    desktop::stopCoreNow(ui::AppRoot::instance().homePage());
    tray.remove();
    if (window) window->close();
    // A window hidden to the tray does not end the app by closing.
    QCoreApplication::quit();
  };
  const bool trayUp = tray.setUp(QCoreApplication::applicationDirPath());

  ui::AppRoot::instance().install(root.uiServices(trayUp));
  window = desktop::loadMainWindow(engine);
  if (!window) return 1;
  desktop::placeWindow(*window);
  window->show();

  const int code = app.exec();
  ui::AppRoot::instance().leaveMainPage();
  return code;
}
