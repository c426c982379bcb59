/*
 * Connects the descriptor from TerminationSignals::install to a QSocketNotifier owned by context,
 * whose handler calls exitApp whenever take() reports a pending signal.
 */
#include "app/desktop/stop_signals.h"

#include <QSocketNotifier>

#include "common/termination_signals.h"

namespace miraxo::desktop {

bool exitOnStopSignals(QObject& context, std::function<void()> exitApp) {
  const int fd = TerminationSignals::install();
  if (fd < 0) return false;
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &context);
  QObject::connect(notifier, &QSocketNotifier::activated, &context, [exitApp = std::move(exitApp)] {
    if (TerminationSignals::take() != 0) exitApp();
  });
  return true;
}

}  // namespace miraxo::desktop
