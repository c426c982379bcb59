#pragma once
// The settings page's launch-at-sign-in switch over the platform's launcher.

#include <QCoro/QCoroTask>

#include "app/controller/page_context.h"

namespace miraxo::controller {

class HomePageState;

class LaunchAtStartupSwitch {
 public:
  LaunchAtStartupSwitch(HomePageState& page, PageContext& context);

  // Reads the state under the configured app name (and re-points an existing
  // entry at the running program); any failure shows the switch off.
  QCoro::Task<void> loadState();
  // A failure keeps the old state and says why.
  QCoro::Task<void> toggle(bool enable);

 private:
  std::string _appName() const;

  HomePageState& _page;
  PageContext& _context;
};

}  // namespace miraxo::controller
