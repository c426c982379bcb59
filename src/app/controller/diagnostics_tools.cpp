/*
 * Runs the diagnostic verbs against the core and backend handed in through DiagnosticsDeps. Most
 * coroutines copy what they need before their first await, either the core pointer or the whole
 * deps. That way they can finish after this object is destroyed. The failover run instead checks a
 * QPointer before touching members. The exit probe and log clearing turn every failure into a
 * DiagnosticsOutcome, which showNotice forwards as a success or failure notice.
 */
#include "app/controller/diagnostics_tools.h"

#include <QCoreApplication>
#include <QPointer>

#include "app/controller/controller_errors.h"
#include "app/logging/runtime_log_file.h"

namespace miraxo::controller {

DiagnosticsTools::DiagnosticsTools(DiagnosticsDeps deps, QObject* parent)
    : QObject(parent), _deps(std::move(deps)) {}

std::filesystem::path DiagnosticsTools::runtimeLogFolder() {
  // Without the application object there is no executable folder to trust:
  // a relative "log" would be the working directory's.
  const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  // An empty path means no folder; clearLogs skips the file cleanup when its logFolder is empty.
  if (dir.isEmpty()) return {};
  return std::filesystem::path(dir.toStdString()) / kRuntimeLogDirName;
}

QCoro::Task<core::ConnectionLogSnapshot> DiagnosticsTools::connectionLogs() {
  const std::shared_ptr<core::VpnCore> core = _deps.core;  // held: the page may go meanwhile
  QCoro::Task<core::ConnectionLogSnapshot> reading = core->getConnectionLogs();
  co_return co_await reading;
}

QCoro::Task<DiagnosticsOutcome> DiagnosticsTools::probeExitIp(std::string source) {
  // A copy, so the logging, text and l10n callbacks stay usable if this object is destroyed during
  // the await.
  const DiagnosticsDeps deps = _deps;
  deps.log(LogLevel::info, "probe.exit_ip.started", Json{{"source", source}});
  const AppL10n& l10n = deps.l10n();
  std::exception_ptr failure;
  try {
    QCoro::Task<core::ExitIpProbeResult> probing = deps.core->probeExitIp();
    const core::ExitIpProbeResult result = co_await probing;
    // The core can report a failure in the result instead of throwing. A present, non-empty error
    // counts as failure and is wrapped in a StateError, so friendly() maps it like a thrown one.
    if (result.error && !result.error->empty()) {
      deps.log(LogLevel::warn, "probe.exit_ip.failed",
               Json{{"source", source},
                    {"exit_ip", result.exitIp},
                    {"elapsed_ms", result.elapsedMs},
                    {"error", *result.error}});
      const auto asFailure = std::make_exception_ptr(StateError(*result.error));
      co_return DiagnosticsOutcome{false, std::string(l10n.exitProbeFailedTitle()),
                                   deps.friendly(asFailure, UserFacingOperation::probeExitIp)};
    }
    deps.log(LogLevel::info, "probe.exit_ip.completed",
             Json{{"source", source}, {"exit_ip", result.exitIp}, {"elapsed_ms", result.elapsedMs}});
    co_return DiagnosticsOutcome{true, std::string(l10n.exitProbeDoneTitle()),
                                 l10n.exitProbeDoneMsg(result.exitIp, result.elapsedMs)};
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached only from the catch; the elapsed time is unknown there and is logged as 0.
  deps.log(LogLevel::error, "probe.exit_ip.failed",
           Json{{"source", source}, {"elapsed_ms", 0}, {"error", failureText(failure)}});
  co_return DiagnosticsOutcome{false, std::string(l10n.exitProbeFailedTitle()),
                               deps.friendly(failure, UserFacingOperation::probeExitIp)};
}

QCoro::Task<DiagnosticsOutcome> DiagnosticsTools::clearLogs() {
  const DiagnosticsDeps deps = _deps;
  const AppL10n& l10n = deps.l10n();
  std::exception_ptr failure;
  try {
    QCoro::Task<void> clearing = deps.core->clearConnectionLogs();
    co_await clearing;
  } catch (...) {
    failure = std::current_exception();
  }
  // When the core's clear fails, the local log files are left as they are.
  if (failure) {
    co_return DiagnosticsOutcome{false, std::string(l10n.logClearFailedTitle()),
                                 deps.friendly(failure, UserFacingOperation::clearLogs)};
  }
  // Best effort: only plain files directly inside our own log folder go, and
  // nothing is followed out of it.
  if (!deps.logFolder.empty()) clearLogFolder(deps.logFolder);
  co_return DiagnosticsOutcome{true, std::string(l10n.logClearedTitle()), std::string(l10n.logClearedMsg())};
}

QCoro::Task<core::NetworkRescueReport> DiagnosticsTools::diagnoseNetworkRescue() {
  const std::shared_ptr<core::VpnCore> core = _deps.core;
  QCoro::Task<core::NetworkRescueReport> diagnosing = core->diagnoseNetworkRescue();
  co_return co_await diagnosing;
}

QCoro::Task<core::NetworkRescueReport> DiagnosticsTools::repairNetworkRescue() {
  const std::shared_ptr<core::VpnCore> core = _deps.core;
  QCoro::Task<core::NetworkRescueReport> repairing = core->repairNetworkRescue();
  co_return co_await repairing;
}

QCoro::Task<std::vector<api::FailoverLevelResult>> DiagnosticsTools::failoverTest(
    std::set<int> brokenLevels) {
  // Thrown inside the coroutine body, so it surfaces when the task is awaited, like a failing
  // test.
  if (!_deps.failoverTest) throw StateError("failover_test_unavailable");
  // Copied so the callable stays valid across the await.
  const auto run = _deps.failoverTest;
  QCoro::Task<std::vector<api::FailoverLevelResult>> testing = run(std::move(brokenLevels));
  co_return co_await testing;
}

void DiagnosticsTools::runFailoverTest() {
  if (_failoverRunning) return;
  _failoverRunning = true;
  emit failoverTestRunningChanged();
  // The caller returns at once; the immediately invoked wrapper coroutine awaits the run.
  [](QCoro::Task<void> task) -> QCoro::Task<void> { co_await task; }(_runFailoverTest());
}

QCoro::Task<void> DiagnosticsTools::_runFailoverTest() {
  // Checked after the await: if this object was deleted during the test, nothing below touches
  // members.
  QPointer<DiagnosticsTools> self(this);
  FailoverRun run;
  try {
    QCoro::Task<std::vector<api::FailoverLevelResult>> testing = failoverTest({});
    run.results = co_await testing;
  } catch (...) {
    // On failure the results stay empty and only the error text is kept.
    run.error = failureText(std::current_exception());
  }
  if (!self) co_return;
  _failoverRunning = false;
  // Stored before the signals, so handlers of failoverTestFinished read the new run through
  // lastFailoverRun.
  _lastFailover = std::move(run);
  emit failoverTestRunningChanged();
  emit failoverTestFinished();
}

void DiagnosticsTools::showNotice(const DiagnosticsOutcome& outcome) const {
  // Without a notice callback, nothing is shown.
  if (_deps.notice)
    _deps.notice(outcome.ok ? AppNoticeType::success : AppNoticeType::failure, outcome.title,
                 outcome.message);
}

}  // namespace miraxo::controller
