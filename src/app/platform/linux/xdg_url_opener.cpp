/*
 * Starts xdg-open detached with the URL as its single argument; true only means it started.
 */
#include <QProcess>
#include <QString>

#include "app/platform/url_opener.h"

namespace miraxo::platform {

bool openUrlInBrowser(const std::string& url) {
  return QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(url)});
}

}  // namespace miraxo::platform
