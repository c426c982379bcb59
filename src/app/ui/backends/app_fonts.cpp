#include "app/ui/backends/app_fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QQuickWindow>
#include <QStringList>

namespace miraxo::ui {
namespace {

const QString kIconFont = QStringLiteral(":/Miraxo/Ui/assets/MaterialIcons-Regular.ttf");
int g_iconFontId = -1;

}  // namespace

void installAppFonts() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  g_iconFontId = QFontDatabase::addApplicationFont(kIconFont);
  QFont::insertSubstitutions(
      QStringLiteral("Segoe UI Variable"),
      QStringList{QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"),
                  QStringLiteral("PingFang SC"), QStringLiteral("Noto Sans CJK SC"),
                  QStringLiteral("Noto Sans SC"), QStringLiteral("Segoe UI")});
}

bool releaseUnusedFonts() {
  if (g_iconFontId < 0) return false;
  // Only under the software renderer: a GPU renderer keeps glyph caches of
  // the font engines on its render thread, and renewing the font database
  // under them crashes in FreeType at the next text layout.
  if (QQuickWindow::sceneGraphBackend() != QLatin1String("software")) return false;
  // Qt empties its cache of font engines only when the font database
  // changes; registering the icon font anew is the public way to change it.
  // Engines that still draw keep their own reference and stay.
  QFontDatabase::removeApplicationFont(g_iconFontId);
  g_iconFontId = QFontDatabase::addApplicationFont(kIconFont);
  return true;
}

}  // namespace miraxo::ui
