// The app's fonts: renewing the font database (to let go of the CJK font
// engines) happens only under the software renderer; a GPU renderer's render
// thread holds engines of its own, and a renewal under it crashed the app.
#include "app/ui/backends/app_fonts.h"

#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQuickWindow>

#include "test_app.h"

// The module's resources (the icon font among them) come with its plugin.
Q_IMPORT_QML_PLUGIN(Miraxo_UiPlugin)

namespace miraxo::ui {
namespace {

TEST(AppFonts, RenewsTheDatabaseOnlyUnderTheSoftwareRenderer) {
  testing::ensureApp<QGuiApplication>();
  ASSERT_TRUE(QFile::exists(QStringLiteral(":/Miraxo/Ui/assets/MaterialIcons-Regular.ttf")));
  installAppFonts();
  ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Material Icons")));
  struct Case {
    QSGRendererInterface::GraphicsApi api;
    bool renewed;
  };
  // The software renderer last: once chosen, it stays the requested backend.
  for (const Case& c : {Case{QSGRendererInterface::OpenGL, false}, Case{QSGRendererInterface::Vulkan, false},
                        Case{QSGRendererInterface::Software, true}}) {
    QQuickWindow::setGraphicsApi(c.api);
    EXPECT_EQ(releaseUnusedFonts(), c.renewed) << "graphics API " << static_cast<int>(c.api);
  }
  // However often it was renewed, the icon font is still there.
  EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Material Icons")));
}

}  // namespace
}  // namespace miraxo::ui
