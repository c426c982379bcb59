#pragma once
// The UI's root object: the services the composition root hands over, the
// window title, and the main page once the start-up checks are done (its
// state object, the view helpers the shell binds to, and the sink through
// which the page state shows notices, sheets and dialogs).

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/api/content_records.h"
#include "app/controller/home_page_state.h"
#include "app/ui/backends/page_ui.h"
#include "app/ui/backends/shell_view.h"
#include "app/ui/backends/startup_check.h"

class QQmlEngine;
class QJSEngine;

namespace miraxo::ui {

struct UiServices {
  // The start-up checks; leaveVersionInfo and languageChosen are the root's own.
  StartupCheckDeps startup;
  // Builds the main page's state around the sink; `takeStartupVersionInfo`
  // hands over, once, what the version check left behind.
  std::function<std::unique_ptr<controller::HomePageState>(
      controller::HomePageUi& ui, std::function<std::optional<api::AppVersionInfo>()> takeStartupVersionInfo)>
      createHomePage;
  // Whether a tray icon is shown: without one, the main page's close button
  // minimises instead of hiding, so the window is never out of reach.
  bool trayAvailable = false;
  std::string firstWindowTitle;
};

class AppRoot : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(App)
  QML_SINGLETON
  Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY windowTitleChanged)
  Q_PROPERTY(bool trayAvailable READ trayAvailable CONSTANT)
  // The main page's state object (HomePageState), null until it is shown.
  Q_PROPERTY(QObject* page READ page NOTIFY pageChanged)
  Q_PROPERTY(ShellView* shell READ shell NOTIFY pageChanged)
  Q_PROPERTY(PageUi* ui READ ui CONSTANT)

 public:
  static AppRoot& instance();
  static AppRoot* create(QQmlEngine*, QJSEngine*);

  // Before the QML engine loads the root.
  void install(UiServices services);
  StartupCheckDeps startupDeps();

  // Creates the main page's state (once). Called by the QML hand-over.
  Q_INVOKABLE void enterMainPage();
  // The main page has faded in and the start-up page is gone. The start-up
  // page draws the Chinese app name in every language; in a language without
  // CJK text the CJK fonts it needed are let go here.
  Q_INVOKABLE void mainPageShown();
  // Ends the main page: pending sheets resolve as dismissed and the state
  // object is disposed (a running core is stopped).
  void leaveMainPage();

  QString windowTitle() const { return _windowTitle; }
  void setWindowTitle(const QString& title);
  bool trayAvailable() const { return _services.trayAvailable; }
  controller::HomePageState* homePage() const { return _page.get(); }
  QObject* page() const { return _page.get(); }
  ShellView* shell() const { return _shell.get(); }
  PageUi* ui() { return &_ui; }
  std::optional<api::AppVersionInfo> takeStartupVersionInfo();

 signals:
  void windowTitleChanged();
  void pageChanged();

 private:
  AppRoot();

  UiServices _services;
  QString _windowTitle;
  PageUi _ui;
  std::unique_ptr<controller::HomePageState> _page;
  std::unique_ptr<ShellView> _shell;
  std::optional<api::AppVersionInfo> _pendingVersionInfo;
};

}  // namespace miraxo::ui
