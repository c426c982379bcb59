/*
 * Puts the app in the system tray with a show-window and exit menu and forwards both, plus a plain
 * click on the icon, to the two callbacks it was built with. setUp may be called again and does
 * nothing once the icon exists; remove and the destructor take the icon down.
 */
#include "app/desktop/tray_icon.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/l10n/fixed_texts.h"

namespace miraxo::desktop {
namespace {

QString text(std::string_view utf8) {
  // The explicit length means the view needs no terminating null.
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

QString trayIconFile(const QString& executableDir) {
  const QDir dir(executableDir);
  const QString ico = dir.filePath(QStringLiteral("app_icon.ico"));
  // The .ico file beside the executable wins; the packaged PNG is used only when it is absent.
  if (QFileInfo::exists(ico)) return ico;
  const QString logo = dir.filePath(QStringLiteral("data/assets/brand_logo.png"));
  if (QFileInfo::exists(logo)) return logo;
  return {};
}

TrayIcon::TrayIcon(std::function<void()> showWindow, std::function<void()> exitApp)
    : _showWindow(std::move(showWindow)), _exitApp(std::move(exitApp)) {}

TrayIcon::~TrayIcon() {
  remove();
}

bool TrayIcon::setUp(const QString& executableDir) {
  // Repeated calls keep the existing icon instead of building a second one.
  if (_icon) return true;
  try {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    const QString file = trayIconFile(executableDir);
    if (file.isEmpty()) return false;
    _icon = std::make_unique<QSystemTrayIcon>(QIcon(file));
    _icon->setToolTip(text(fixed_text::kTrayTooltip));
    _menu = std::make_unique<QMenu>();
    // Passing this as context ties the lambdas to this object, so Qt drops them when it is
    // destroyed.
    _menu->addAction(text(fixed_text::kTrayShowMainWindow), this, [this] { _showWindow(); });
    _menu->addSeparator();
    _menu->addAction(text(fixed_text::kTrayExit), this, [this] { _exitApp(); });
    _icon->setContextMenu(_menu.get());  // shown on right-click
    connect(_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      // Trigger is the plain click; other activations, such as a double click, do nothing here.
      if (reason == QSystemTrayIcon::Trigger) _showWindow();
    });
    _icon->show();
    return true;
  } catch (...) {
    // Without a tray the app runs on; the window stays reachable.
    return _icon != nullptr;
  }
}

void TrayIcon::remove() {
  // The icon is hidden and destroyed before the menu it uses as its context menu.
  if (_icon) _icon->hide();
  _icon.reset();
  _menu.reset();
}

}  // namespace miraxo::desktop
