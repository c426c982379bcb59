#pragma once
// The tray icon with its two-entry menu. The menu texts and the tooltip are
// fixed Chinese texts in every UI language.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QWindow;

namespace miraxo::desktop {

// The icon file: app_icon.ico beside the executable, else the packaged logo
// (data/assets/brand_logo.png beside it); empty when neither exists.
QString trayIconFile(const QString& executableDir);

class TrayIcon : public QObject {
  Q_OBJECT
 public:
  // `showWindow` brings the main window back; `exitApp` is the exit action.
  TrayIcon(std::function<void()> showWindow, std::function<void()> exitApp);
  ~TrayIcon() override;

  // Builds the icon and its menu; false (and no tray) when the desktop has no
  // tray or no icon file exists. Failures never reach the caller.
  bool setUp(const QString& executableDir);
  bool available() const { return _icon != nullptr; }
  // Removes the icon (the exit action).
  void remove();

 private:
  std::function<void()> _showWindow;
  std::function<void()> _exitApp;
  std::unique_ptr<QMenu> _menu;
  std::unique_ptr<QSystemTrayIcon> _icon;
};

}  // namespace miraxo::desktop
