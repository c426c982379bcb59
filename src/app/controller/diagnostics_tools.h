#pragma once
// The diagnostic tools that the logs sheet, the network rescue dialog and the
// failover test dialog run: the connection log of the page's core, the exit
// probe with its log lines, clearing the logs, the rescue diagnosis and repair,
// and the backend failover self-test. Each verb works on the page's own core
// and backend; the dialogs keep only their view flags.

#include <QCoro/QCoroTask>
#include <QObject>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/api/content_records.h"
#include "app/controller/controller_ports.h"
#include "app/controller/failure_texts.h"
#include "app/core_bridge/vpn_core.h"
#include "app/l10n/app_l10n.h"

namespace miraxo::controller {

struct DiagnosticsDeps {
  std::shared_ptr<core::VpnCore> core;
  std::function<void(LogLevel, const std::string& event, const Json& data)> log;
  // The user-facing text of a failure of one operation.
  std::function<std::string(const std::exception_ptr&, UserFacingOperation)> friendly;
  // A bottom notice (dropped once the page is gone).
  std::function<void(AppNoticeType, const std::string& title, const std::string& message)> notice;
  std::function<const AppL10n&()> l10n;
  // The backend's self-test with the given levels treated as broken.
  std::function<QCoro::Task<std::vector<api::FailoverLevelResult>>(std::set<int>)> failoverTest;
  // The folder of the app's own log files, emptied after a clear.
  std::filesystem::path logFolder;
};

// What a finished exit probe or clear shows: a success or failure notice.
struct DiagnosticsOutcome {
  bool ok = false;
  std::string title;
  std::string message;
};

class DiagnosticsTools : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool failoverTestRunning READ failoverTestRunning NOTIFY failoverTestRunningChanged)

 public:
  explicit DiagnosticsTools(DiagnosticsDeps deps, QObject* parent = nullptr);

  // The page's product wiring: the executable's folder joined with "log".
  static std::filesystem::path runtimeLogFolder();

  QCoro::Task<core::ConnectionLogSnapshot> connectionLogs();
  // Probes the exit address, logging its start and result for `source`.
  // Never throws: a failed call is logged and becomes a failure outcome.
  QCoro::Task<DiagnosticsOutcome> probeExitIp(std::string source);
  // Clears the core's logs, then the app's own log files (only the plain
  // files inside the log folder). Never throws.
  QCoro::Task<DiagnosticsOutcome> clearLogs();

  QCoro::Task<core::NetworkRescueReport> diagnoseNetworkRescue();
  QCoro::Task<core::NetworkRescueReport> repairNetworkRescue();

  // The failover self-test with no level broken, for the account page: a
  // start while one runs does nothing; when the test ends (and the page is
  // still there) failoverTestFinished tells the dialog to open on its
  // results (none after a failure) and failure text.
  Q_INVOKABLE void runFailoverTest();
  bool failoverTestRunning() const { return _failoverRunning; }
  struct FailoverRun {
    std::vector<api::FailoverLevelResult> results;
    std::string error;
  };
  const FailoverRun& lastFailoverRun() const { return _lastFailover; }
  // One run of the self-test; a failure carries its message.
  QCoro::Task<std::vector<api::FailoverLevelResult>> failoverTest(std::set<int> brokenLevels);

  void showNotice(const DiagnosticsOutcome& outcome) const;
  const AppL10n& l10n() const { return _deps.l10n(); }

 signals:
  void failoverTestRunningChanged();
  // A test started by runFailoverTest ended: lastFailoverRun holds it.
  void failoverTestFinished();

 private:
  QCoro::Task<void> _runFailoverTest();

  DiagnosticsDeps _deps;
  bool _failoverRunning = false;
  FailoverRun _lastFailover;
};

}  // namespace miraxo::controller
