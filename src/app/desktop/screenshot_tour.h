#pragma once
// `miraxovpn --screenshot-tour DIR [--lang en|zh-CN|zh-TW|ru]`: draws every
// screen of the app in fixed states, offscreen, to PNG files in DIR. The
// states come from fixed stand-ins in virtual time, never from a network.

#include <QString>
#include <QStringList>
#include <optional>

#include "app/l10n/app_language.h"

namespace miraxo::desktop {

struct TourOptions {
  QString dir;
  std::optional<AppLanguage> language;  // none: the system's

  // Present when the command line asks for the tour.
  static std::optional<TourOptions> parse(int argc, char** argv);
};

// The pictures the tour writes, in order (file names without the folder).
QStringList screenshotTourFiles();

// Exit code 0 when every picture was written; 2 for a bad command line.
int runScreenshotTour(int argc, char** argv, const TourOptions& options);

}  // namespace miraxo::desktop
