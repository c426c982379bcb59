#pragma once
// The screenshot tour's pictures of the home and network dashboards and the
// sign-in and account pages, each in four page states.

#include <QString>
#include <QStringList>
#include <functional>

class QQuickWindow;

namespace miraxo {
class VirtualScheduler;
}
namespace miraxo::controller {
class HomePageState;
}

namespace miraxo::desktop::tour {

enum class DashboardScene { signedOut, signedIn, connecting, connectedDeveloper };

// The files, in the order they are drawn (signed-in scenes first).
QStringList dashboardTourFiles();

struct DashboardShots {
  QQuickWindow& window;
  controller::HomePageState& page;
  VirtualScheduler& scheduler;
  std::function<void(int ms)> pump;          // lets real time pass
  std::function<void(const QString&)> grab;  // writes one picture
};

// Puts the page into `scene`, draws the four screens, and puts the page back
// to a stopped, non-developer state.
void shootDashboard(const DashboardShots& shots, DashboardScene scene);

}  // namespace miraxo::desktop::tour
