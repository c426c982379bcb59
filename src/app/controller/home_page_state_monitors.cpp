// The connection health monitor (URL-test polls with an automatic reconnect)
// and the guardian poll (full reconnect when the core's watchdog gave up).

#include "app/controller/home_page_state.h"

namespace miraxo::controller {
namespace {

// The first probe waits 3 s after the monitor starts, each health query is cut off after 20 s, and
// a failed first probe is retried every 5 s.
constexpr auto kFirstCheckDelay = std::chrono::seconds(3);
constexpr auto kQueryLimit = std::chrono::seconds(20);
constexpr auto kFirstCheckRetryPause = std::chrono::seconds(5);
// Fallbacks for the probe period and for the failure count that forces a reconnect, used only
// while _runtimeConfig is empty.
constexpr int kDefaultPeriodSeconds = 30;
constexpr int kDefaultThreshold = 3;
constexpr auto kGuardianPeriod = std::chrono::seconds(6);

// A report counts as good only when it exists, is marked healthy and carries a positive delay, so
// a healthy report with 0 ms still counts as a failure.
bool isGood(const std::optional<core::UrlTestHealthResult>& report) {
  return report && report->healthy && report->latestDelayMs > 0;
}

}  // namespace

// Cancels any periodic test, shows the testing text and probes once after 3 s; that probe is
// skipped if the core has stopped or a periodic timer has become active in the meantime.
void HomePageState::_startConnectionHealthMonitor() {
  _urlTestTimer.cancel();
  // Replacing the handle with an empty one makes isActive() false, which the delayed first probe
  // checks.
  _urlTestTimer = TimerHandle();
  _urlTestDelayDisplayText = std::string(_l10n().urlTestTesting());
  _changed();
  QPointer<HomePageState> self(this);
  _scheduler.singleShot(kFirstCheckDelay, [self] {
    if (!_mounted(self)) return;
    if (self->_status.running && !self->_urlTestTimer.isActive()) self->_detach(self->_doUrlTestCheck());
  });
}

void HomePageState::_stopConnectionHealthMonitor() {
  _urlTestTimer.cancel();
  _urlTestTimer = TimerHandle();
  _urlTestDelayMs.reset();
  _urlTestDelayDisplayText = std::string(_l10n().urlTestNotChecked());
  _changed();
}

// First-check loop: a good report records the delay and hands over to the periodic test, and
// anything else retries after 5 s while the core runs. No failures are counted here, so this stage
// never forces a reconnect.
QCoro::Task<void> HomePageState::_doUrlTestCheck() {
  QPointer<HomePageState> self(this);
  if (!_status.running) co_return;
  std::optional<core::UrlTestHealthResult> report;
  try {
    // Any exception from the bounded query leaves report empty, which isGood treats as a failure.
    report = co_await _scheduler.waitAtMost(kQueryLimit, _core->queryUrlTestHealth());
  } catch (...) {
    report.reset();
  }
  if (!self) co_return;
  if (isGood(report)) {
    if (!alive()) co_return;
    _urlTestDelayMs = report->latestDelayMs;
    _urlTestDelayDisplayText = std::to_string(report->latestDelayMs) + "ms";
    _changed();
    _startPeriodicUrlTest();
    co_return;
  }
  _scheduler.singleShot(kFirstCheckRetryPause, [self] {
    if (_mounted(self) && self->_status.running) self->_detach(self->_doUrlTestCheck());
  });
}

void HomePageState::_startPeriodicUrlTest() {
  _urlTestTimer.cancel();
  const int threshold =
      _runtimeConfig ? _runtimeConfig->mihomoUrlTestFailureReconnectThreshold : kDefaultThreshold;
  const int period = _runtimeConfig ? _runtimeConfig->mihomoUrlTestIntervalSeconds : kDefaultPeriodSeconds;
  // The counter lives in a shared_ptr captured by the timer callback, so it survives between ticks
  // and starts again at zero each time this method builds a new timer; with the defaults, three
  // failing ticks 30 s apart trigger a reconnect.
  auto failures = std::make_shared<int>(0);
  QPointer<HomePageState> self(this);
  _urlTestTimer = _scheduler.periodic(std::chrono::seconds(period), [self, failures, threshold] {
    if (_mounted(self)) self->_detach(self->_urlTestTick(failures, threshold));
  });
}

QCoro::Task<void> HomePageState::_urlTestTick(std::shared_ptr<int> failures, int threshold) {
  QPointer<HomePageState> self(this);
  if (!_status.running) {
    _urlTestTimer.cancel();
    _urlTestTimer = TimerHandle();
    _urlTestDelayMs.reset();
    _changed();
    co_return;
  }
  std::optional<core::UrlTestHealthResult> report;
  try {
    report = co_await _scheduler.waitAtMost(kQueryLimit, _core->queryUrlTestHealth());
  } catch (...) {
    report.reset();
  }
  if (!_mounted(self)) co_return;
  if (isGood(report)) {
    *failures = 0;
    _urlTestDelayMs = report->latestDelayMs;
    _urlTestDelayDisplayText = std::to_string(report->latestDelayMs) + "ms";
    _changed();
    co_return;
  }
  ++*failures;
  // Below the threshold, or while another action holds _busy, nothing else happens; the count
  // keeps rising while busy, so the first failing tick after _busy clears reconnects at once.
  if (*failures < threshold || _busy) co_return;
  // The timer stops before reconnecting, so no further tick probes during the disconnect and
  // connect that follow.
  _urlTestTimer.cancel();
  _urlTestTimer = TimerHandle();
  _logWarn("connection.health.auto_reconnect", {{"failures", *failures}, {"threshold", threshold}});
  if (!_mounted(self) || !_status.running) co_return;
  co_await _disconnect();
  if (!_mounted(self)) co_return;
  co_await _connect();
}

void HomePageState::_startGuardianMonitor() {
  _guardianTimer.cancel();
  _guardianTimer = TimerHandle();
  if (!_session) return;
  QPointer<HomePageState> self(this);
  _guardianTimer = _scheduler.periodic(kGuardianPeriod, [self] {
    if (_mounted(self)) self->_detach(self->_checkGuardianStatus());
  });
}

QCoro::Task<void> HomePageState::_checkGuardianStatus() {
  QPointer<HomePageState> self(this);
  if (!_session || _busy || !alive()) co_return;
  try {
    core::GuardianStatus report = co_await _core->queryGuardianStatus();
    if (!_mounted(self)) co_return;
    // A full reconnect happens only when the core asks for it, is not running and no other action
    // is busy; every other report is ignored.
    if (report.needsFullReconnect && !_status.running && !_busy) {
      _logWarn("guardian.needs_full_reconnect",
               {{"consecutive_failures", report.consecutiveFailures},
                {"last_error_code", report.lastErrorCode ? Json(*report.lastErrorCode) : Json(nullptr)},
                {"trigger_source", report.triggerSource ? Json(*report.triggerSource) : Json(nullptr)}});
      co_await _core->acknowledgeGuardianReconnect();
      if (!_mounted(self)) co_return;
      co_await _connect();
    }
  } catch (...) {
    // Silent: the next poll tries again.
  }
}

}  // namespace miraxo::controller
