#pragma once
// Builds the app's real pieces once (scheduler, configuration source, TUN
// service, preferences) and the UI services over them: the start-up checks'
// dependencies and the factory of the main page's state, whose core and
// backend client are the product's defaults.

#include <functional>
#include <memory>
#include <optional>

#include "app/async/scheduler.h"
#include "app/ui/backends/app_root.h"

namespace miraxo::desktop {

class CompositionRoot {
 public:
  // Registers the core library as the configuration's second source.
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

// The exit's core stop, on this thread and waited for: the page's core when
// the main page exists, otherwise the shipped library's stop all the same.
// Every failure is ignored.
void stopCoreNow(controller::HomePageState* page);

}  // namespace miraxo::desktop
