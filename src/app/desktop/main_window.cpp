#include "app/desktop/main_window.h"

#include <QtQml/qqmlextensionplugin.h>

#include <QGuiApplication>
#include <QQuickStyle>
#include <QScreen>

#include "app/ui/backends/app_fonts.h"

Q_IMPORT_QML_PLUGIN(Miraxo_UiPlugin)

namespace miraxo::desktop {

void prepareUi() {
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  ui::installAppFonts();
}

QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine) {
  // The module's qmldir lives at qrc:/Miraxo/Ui/, so files in its sub-folders
  // find their sibling types through `import Miraxo.Ui`.
  engine.addImportPath(QStringLiteral("qrc:/"));
  // Qt 6.4 cannot load a module's file by type name; load it by resource path.
  engine.load(QUrl(QStringLiteral("qrc:/Miraxo/Ui/Main.qml")));
  const auto roots = engine.rootObjects();
  return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

void placeWindow(QQuickWindow& window) {
  const QSize size(kWindowWidth, kWindowHeight);
  window.setMinimumSize(size);
  window.setMaximumSize(size);
  window.resize(size);
  if (QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    window.setPosition(area.x() + (area.width() - size.width()) / 2,
                       area.y() + (area.height() - size.height()) / 2);
  }
}

}  // namespace miraxo::desktop
