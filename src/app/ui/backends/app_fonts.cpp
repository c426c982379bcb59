#include "app/ui/backends/app_fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace miraxo::ui {

void installAppFonts() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QFontDatabase::addApplicationFont(QStringLiteral(":/Miraxo/Ui/assets/MaterialIcons-Regular.ttf"));
  QFont::insertSubstitutions(
      QStringLiteral("Segoe UI Variable"),
      QStringList{QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"),
                  QStringLiteral("PingFang SC"), QStringLiteral("Noto Sans CJK SC"),
                  QStringLiteral("Noto Sans SC"), QStringLiteral("Segoe UI")});
}

}  // namespace miraxo::ui
