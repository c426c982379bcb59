#pragma once
// Builds the app's real pieces once (scheduler, configuration source, core
// library, TUN service, preferences) and the UI services over them: the
// start-up checks' dependencies and the factory of the main page's state.

#include <memory>

#include "app/async/scheduler.h"
#include "app/ui/backends/app_root.h"

namespace miraxo::desktop {

class CompositionRoot {
 public:
  CompositionRoot();
  ~CompositionRoot();
  CompositionRoot(const CompositionRoot&) = delete;
  CompositionRoot& operator=(const CompositionRoot&) = delete;

  Scheduler& scheduler() { return *_scheduler; }
  // The UI's services; `trayAvailable` tells the view how closing behaves.
  ui::UiServices uiServices(bool trayAvailable);
  // The main page's state over the real core, backend and TUN service.
  std::unique_ptr<controller::HomePageState> createHomePage(
      controller::HomePageUi& ui, std::function<std::optional<api::AppVersionInfo>()> takeStartupVersionInfo);

 private:
  std::unique_ptr<Scheduler> _scheduler;
};

// The exit action's core stop: StopZurazozUror of the core library, called
// directly on this thread; every failure is ignored.
void stopCoreNow();

}  // namespace miraxo::desktop
