// The connection health monitor (URL-test polls with an automatic reconnect)
// and the guardian poll (full reconnect when the core's watchdog gave up).

#include "app/controller/connection_monitors.h"

#include "app/controller/connection_flow.h"
#include "app/controller/home_page_state.h"

namespace miraxo::controller {
namespace {

// The first health check waits this long after a connect is applied.
constexpr auto kFirstCheckDelay = std::chrono::seconds(3);
// Each URL-test query gets this long before it counts as failed.
constexpr auto kQueryLimit = std::chrono::seconds(20);
// A failed first check is retried after this pause for as long as the page is mounted and the core
// runs.
constexpr auto kFirstCheckRetryPause = std::chrono::seconds(5);
// Used only when the page has no runtime config.
constexpr int kDefaultPeriodSeconds = 30;
constexpr int kDefaultThreshold = 3;
constexpr auto kGuardianPeriod = std::chrono::seconds(6);

// A core call that never returns keeps its frame (and a worker) for good, so
// the polls stop asking while this many of their calls are still out; a core
// that hangs then costs a fixed amount however long the app runs.
constexpr int kMaxOpenQueries = 2;

// A report counts as good only when it is healthy and has a positive delay. A healthy report with
// 0 ms counts as a failure.
bool isGood(const std::optional<core::UrlTestHealthResult>& report) {
  return report && report->healthy && report->latestDelayMs > 0;
}

// `call`, counted in `open` until it returns or fails.
template <typename T>
QCoro::Task<T> countedWhileOpen(QCoro::Task<T> call, std::shared_ptr<int> open) {
  // The destructor runs when the frame ends, on return or exception. The count therefore stays up
  // while the core call is still out, even after waitAtMost has stopped waiting for it.
  struct Count {
    std::shared_ptr<int> open;
    ~Count() { --*open; }
  };
  // The count goes up before the await. The shared_ptr keeps the counter alive for as long as this
  // frame runs.
  ++*open;
  const Count count{std::move(open)};
  co_return co_await call;
}

}  // namespace

ConnectionMonitors::ConnectionMonitors(HomePageState& page, PageContext& context)
    : _page(page), _context(context) {}

void ConnectionMonitors::stop() {
  _urlTestTimer.cancel();
  _guardianTimer.cancel();
}

// Cancels any periodic poll and shows testing. The first check starts 3 s later, and only when the
// core runs and no periodic poll is active. If an earlier start's delayed check has already
// switched to periodic polling, this one does nothing.
void ConnectionMonitors::startHealthMonitor() {
  _urlTestTimer.cancel();
  _urlTestTimer = TimerHandle();
  _page.setUrlTestDelayShown(UrlTestDelayShown::testing);
  const PageWatch page = _context.watch();
  _context.scheduler().singleShot(kFirstCheckDelay, [this, page] {
    if (!page.mounted()) return;
    if (_page.running() && !_urlTestTimer.isActive()) _context.detach(_doUrlTestCheck());
  });
}

void ConnectionMonitors::stopHealthMonitor() {
  _urlTestTimer.cancel();
  _urlTestTimer = TimerHandle();
  _page.setUrlTestDelayMs(std::nullopt);
  _page.setUrlTestDelayShown(UrlTestDelayShown::notChecked);
}

QCoro::Task<std::optional<core::UrlTestHealthResult>> ConnectionMonitors::_queryUrlTest() {
  // A failed or slow query counts as a failed poll, and so does one not made
  // because earlier ones still hang; the user never sees it.
  if (*_openUrlTestQueries >= kMaxOpenQueries) co_return std::nullopt;
  try {
    QCoro::Task<core::UrlTestHealthResult> call = _context.core().queryUrlTestHealth();
    QCoro::Task<core::UrlTestHealthResult> query = countedWhileOpen(std::move(call), _openUrlTestQueries);
    QCoro::Task<std::optional<core::UrlTestHealthResult>> limited =
        _context.scheduler().waitAtMost(kQueryLimit, std::move(query));
    co_return co_await limited;
  } catch (...) {
    co_return std::nullopt;
  }
}

void ConnectionMonitors::_showDelay(std::int64_t delayMs) {
  _page.setUrlTestDelayMs(delayMs);
  _page.setUrlTestDelayShown(UrlTestDelayShown::measured, delayMs);
}

// The first-check chain. A good report shows the delay and hands over to the periodic poll. A bad
// one schedules another try after the retry pause. The chain ends quietly once the core stops or
// the page unmounts.
QCoro::Task<void> ConnectionMonitors::_doUrlTestCheck() {
  const PageWatch page = _context.watch();
  if (!_page.running()) co_return;
  QCoro::Task<std::optional<core::UrlTestHealthResult>> query = _queryUrlTest();
  const auto report = co_await query;
  if (!page.mounted()) co_return;
  if (isGood(report)) {
    _showDelay(report->latestDelayMs);
    _startPeriodicUrlTest();
    co_return;
  }
  _context.scheduler().singleShot(kFirstCheckRetryPause, [this, page] {
    if (page.mounted() && _page.running()) _context.detach(_doUrlTestCheck());
  });
}

void ConnectionMonitors::_startPeriodicUrlTest() {
  _urlTestTimer.cancel();
  const auto& config = _page.runtimeConfig();
  const int threshold = config ? config->mihomoUrlTestFailureReconnectThreshold : kDefaultThreshold;
  const int period = config ? config->mihomoUrlTestIntervalSeconds : kDefaultPeriodSeconds;
  // The failure count is shared by the ticks of this timer only, so each restart of the periodic
  // poll starts counting from 0.
  auto failures = std::make_shared<int>(0);
  const PageWatch page = _context.watch();
  _urlTestTimer =
      _context.scheduler().periodic(std::chrono::seconds(period), [this, page, failures, threshold] {
        if (page.mounted()) _context.detach(_urlTestTick(failures, threshold));
      });
}

// A good report resets the count. Each bad one adds 1. With threshold 3, three bad ticks in a row
// trigger the reconnect. While a connect is busy the count keeps growing, so the first bad tick
// after busy clears triggers it. The timer is cancelled before reconnecting so that ticks do not
// stack, and a successful connect starts the health monitor again.
QCoro::Task<void> ConnectionMonitors::_urlTestTick(std::shared_ptr<int> failures, int threshold) {
  const PageWatch page = _context.watch();
  if (!_page.running()) {
    _urlTestTimer.cancel();
    _urlTestTimer = TimerHandle();
    _page.setUrlTestDelayMs(std::nullopt);
    co_return;
  }
  QCoro::Task<std::optional<core::UrlTestHealthResult>> query = _queryUrlTest();
  const auto report = co_await query;
  if (!page.mounted()) co_return;
  if (isGood(report)) {
    *failures = 0;
    _showDelay(report->latestDelayMs);
    co_return;
  }
  ++*failures;
  if (*failures < threshold || _page.busy()) co_return;
  _urlTestTimer.cancel();
  _urlTestTimer = TimerHandle();
  _context.warn("connection.health.auto_reconnect", {{"failures", *failures}, {"threshold", threshold}});
  // Running is checked again after the log. The disconnect and reconnect run only for a core that
  // is still up.
  if (!_page.running()) co_return;
  QCoro::Task<void> stopping = _page.connectionFlow().disconnect();
  co_await stopping;
  if (!page.mounted()) co_return;
  QCoro::Task<void> connecting = _page.connectionFlow().connect();
  co_await connecting;
}

// Runs only with a session. Each start replaces the previous guardian timer.
void ConnectionMonitors::startGuardianMonitor() {
  stopGuardianMonitor();
  if (!_page.session()) return;
  const PageWatch page = _context.watch();
  _guardianTimer = _context.scheduler().periodic(kGuardianPeriod, [this, page] {
    if (page.mounted()) _context.detach(_checkGuardianStatus());
  });
}

void ConnectionMonitors::stopGuardianMonitor() {
  _guardianTimer.cancel();
  _guardianTimer = TimerHandle();
}

QCoro::Task<void> ConnectionMonitors::_checkGuardianStatus() {
  const PageWatch page = _context.watch();
  // Polls are skipped without a session, while a connect is busy, when unmounted, or while two
  // earlier queries are still out.
  if (!_page.session() || _page.busy() || !page.mounted()) co_return;
  if (*_openGuardianQueries >= kMaxOpenQueries) co_return;
  try {
    QCoro::Task<core::GuardianStatus> call = _context.core().queryGuardianStatus();
    QCoro::Task<core::GuardianStatus> query = countedWhileOpen(std::move(call), _openGuardianQueries);
    const core::GuardianStatus report = co_await query;
    if (!page.mounted()) co_return;
    // Checked again after the await. A full reconnect happens only when the guardian asks for one
    // and the core is neither running nor connecting.
    if (!report.needsFullReconnect || _page.running() || _page.busy()) co_return;
    _context.warn("guardian.needs_full_reconnect", {{"consecutive_failures", report.consecutiveFailures},
                                                    {"last_error_code", optionalJson(report.lastErrorCode)},
                                                    {"trigger_source", optionalJson(report.triggerSource)}});
    // The request is acknowledged before the connect starts.
    QCoro::Task<void> acknowledging = _context.core().acknowledgeGuardianReconnect();
    co_await acknowledging;
    if (!page.mounted()) co_return;
    QCoro::Task<void> connecting = _page.connectionFlow().connect();
    co_await connecting;
  } catch (...) {
    // Silent: the next poll tries again.
  }
}

}  // namespace miraxo::controller
