#pragma once
// The monitors of a connection: the health monitor polls the core's URL test
// and reconnects after a run of failures; the guardian poll reconnects when
// the core's own watchdog asks for a full reconnect while the core is down.

#include <QCoro/QCoroTask>
#include <memory>

#include "app/async/scheduler.h"
#include "app/controller/page_context.h"

namespace miraxo::controller {

class HomePageState;

class ConnectionMonitors {
 public:
  ConnectionMonitors(HomePageState& page, PageContext& context);

  // Shows "Testing...", then the first check 3 s later (repeated every 5 s
  // until good), then the periodic test.
  void startHealthMonitor();
  // Stops the test and shows "Not tested".
  void stopHealthMonitor();
  // Polls every 6 s while signed in.
  void startGuardianMonitor();
  void stopGuardianMonitor();
  // Disposal: both timers stop.
  void stop();

  bool urlTestTimerActive() const { return _urlTestTimer.isActive(); }
  bool guardianTimerActive() const { return _guardianTimer.isActive(); }

 private:
  QCoro::Task<void> _doUrlTestCheck();
  void _startPeriodicUrlTest();
  QCoro::Task<void> _urlTestTick(std::shared_ptr<int> failures, int threshold);
  QCoro::Task<std::optional<core::UrlTestHealthResult>> _queryUrlTest();
  void _showDelay(std::int64_t delayMs);
  QCoro::Task<void> _checkGuardianStatus();

  HomePageState& _page;
  PageContext& _context;
  TimerHandle _urlTestTimer;
  TimerHandle _guardianTimer;
  // Core queries of each kind that have not returned yet, including those a
  // poll stopped waiting for. Shared with the queries, which may outlive us.
  std::shared_ptr<int> _openUrlTestQueries = std::make_shared<int>(0);
  std::shared_ptr<int> _openGuardianQueries = std::make_shared<int>(0);
};

}  // namespace miraxo::controller
