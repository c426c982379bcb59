/*
 * Returns the test override whenever its scheduler is set; otherwise it returns the scheduler and
 * preferences from the app root's start-up dependencies, fetched anew on each call.
 */
#include "app/ui/backends/messages/view_services.h"

#include "app/ui/backends/app_root.h"

namespace miraxo::ui {
namespace {

ViewServices& overridden() {
  static ViewServices services;
  return services;
}

}  // namespace

ViewServices viewServices() {
  if (overridden().scheduler) return overridden();
  const StartupCheckDeps deps = AppRoot::instance().startupDeps();
  return {deps.scheduler, deps.preferences};
}

void setViewServicesForTesting(ViewServices services) {
  overridden() = services;
}

}  // namespace miraxo::ui
