// Qt Quick Test runner for the views: the module's types from its static
// plugin, the Basic style and the app's fonts, offscreen.
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <QQmlEngine>
#include <QQuickStyle>

#include "app/ui/backends/app_fonts.h"
#include "app/ui/backends/l10n_bridge.h"

Q_IMPORT_QML_PLUGIN(Miraxo_UiPlugin)

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void applicationAvailable() {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    miraxo::ui::installAppFonts();
    miraxo::ui::L10nBridge::instance().setLanguage(miraxo::AppLanguage::en);
  }
  void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/")); }
};

QUICK_TEST_MAIN_WITH_SETUP(ui_qml_test, Setup)

#include "qml_test_main.moc"
