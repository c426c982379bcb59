/*
 * Process-wide QML root that holds the installed UI services, the window title, and, while the
 * main page is shown, the home page state and its shell view. install returns to the start-up
 * state. startupDeps wires the start-up check so that it can leave version info and choose a
 * language. enterMainPage creates the page, hands it that version info once through
 * takeStartupVersionInfo, and makes the language bridge follow the page. leaveMainPage disposes
 * the page and shell.
 */
#include "app/ui/backends/app_root.h"

#include <QQmlEngine>

#include "app/logging/app_runtime_logger.h"
#include "app/ui/backends/app_fonts.h"
#include "app/ui/backends/l10n_bridge.h"

namespace miraxo::ui {

AppRoot& AppRoot::instance() {
  static AppRoot* root = new AppRoot;  // lives for the process; QML never owns it
  return *root;
}

AppRoot* AppRoot::create(QQmlEngine*, QJSEngine*) {
  AppRoot* root = &instance();
  // CppOwnership keeps the QML engine from deleting the singleton it was handed.
  QJSEngine::setObjectOwnership(root, QJSEngine::CppOwnership);
  return root;
}

AppRoot::AppRoot() {
  connect(&_ui, &PageUi::windowTitleRequested, this, &AppRoot::setWindowTitle);
}

void AppRoot::install(UiServices services) {
  // Any current page is torn down before the services that created it are replaced.
  leaveMainPage();
  _services = std::move(services);
  _pendingVersionInfo.reset();
  setWindowTitle(QString::fromStdString(_services.firstWindowTitle));
}

StartupCheckDeps AppRoot::startupDeps() {
  StartupCheckDeps deps = _services.startup;
  deps.leaveVersionInfo = [this](const api::AppVersionInfo& info) { _pendingVersionInfo = info; };
  deps.languageChosen = [](AppLanguage chosen) { L10nBridge::instance().setLanguage(chosen); };
  return deps;
}

std::optional<api::AppVersionInfo> AppRoot::takeStartupVersionInfo() {
  // Clears the stored info as it is returned, so the page gets it at most once.
  return std::exchange(_pendingVersionInfo, std::nullopt);
}

void AppRoot::enterMainPage() {
  if (_page || !_services.createHomePage) return;
  try {
    _page = _services.createHomePage(_ui, [this] { return takeStartupVersionInfo(); });
  } catch (const std::exception& e) {
    // Nothing may escape into QML; the start-up page stays where it is.
    AppRuntimeLogger::error("ui.main_page.create_failed", Json{{"error", e.what()}});
    return;
  }
  // The factory may return no page; nothing is connected then.
  if (!_page) return;
  controller::HomePageState* page = _page.get();
  // The whole UI speaks the page state's effective language from here on.
  auto followLanguage = [page] { L10nBridge::instance().setLanguage(page->language()); };
  connect(page, &controller::HomePageState::languageChanged, this, followLanguage);
  followLanguage();
  _shell = std::make_unique<ShellView>(page);
  emit pageChanged();
}

void AppRoot::mainPageShown() {
  const AppLanguage language = L10nBridge::instance().language();
  // Under either Chinese language the CJK fonts stay in use, so releasing font engines is tried
  // only for other languages.
  if (language != AppLanguage::zhCn && language != AppLanguage::zhTw) releaseUnusedFonts();
}

void AppRoot::leaveMainPage() {
  _ui.pageGone();
  if (!_page) return;
  _page->dispose();
  // QML lets go of the objects before they die.
  auto page = std::move(_page);
  auto shell = std::move(_shell);
  emit pageChanged();
}

void AppRoot::setWindowTitle(const QString& title) {
  if (title == _windowTitle) return;
  _windowTitle = title;
  emit windowTitleChanged();
}

}  // namespace miraxo::ui
