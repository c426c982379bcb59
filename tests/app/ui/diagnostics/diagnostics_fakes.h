/*
 * Scripts a fake VPN core whose diagnostic calls each return a scripted Answer after an optional
 * wait on a shared virtual scheduler, so a test decides exactly when each coroutine resumes by
 * advancing that scheduler. An Answer either returns its value or throws a StateError carrying its
 * error text. Queued answers for log reads and diagnoses are used front first; once a queue is
 * empty, a fixed fallback or default answer takes over, and counters record how many calls reached
 * the core. DiagnosticsTest wires this core, recording log and notice callbacks, English text and
 * a scripted failover runner into one DiagnosticsTools instance that tests drive and inspect.
 */
#pragma once
// A core whose diagnostic calls answer from scripts in virtual time, and the
// page-side tools built over it with every log line and notice recorded.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <deque>
#include <filesystem>

#include "app/async/virtual_scheduler.h"
#include "app/controller/controller_errors.h"
#include "app/controller/diagnostics_tools.h"
#include "app/ui/backends/l10n_bridge.h"
#include "test_app.h"

namespace miraxo::ui::testing {

using namespace std::chrono_literals;

// One scripted outcome: after delay of virtual time the call throws StateError(error) if error is
// non-empty, else returns value; for example {1s, v, ""} yields v once the scheduler has advanced
// one second.
template <typename T>
struct Answer {
  std::chrono::milliseconds delay{0};
  T value{};
  std::string error;  // set: the call fails with this text
};

// Taking the Answer by value gives the coroutine its own copy, so a test may change the fake's
// fields right after a call without altering the result still pending.
template <typename T>
QCoro::Task<T> answer(Scheduler& scheduler, Answer<T> a) {
  if (a.delay.count() > 0) {
    QCoro::Task<void> waiting = scheduler.sleep(a.delay);
    co_await waiting;
  }
  // The error is raised only after the wait, so a failing call with a delay stays pending until
  // time is advanced that far.
  if (!a.error.empty()) throw StateError(a.error);
  co_return a.value;
}

struct DiagnosticsCore final : core::VpnCore {
  explicit DiagnosticsCore(Scheduler& s) : scheduler(s) {}
  Scheduler& scheduler;
  // Used front first, one per read; once the queue is empty, every further read gets logFallback.
  std::deque<Answer<core::ConnectionLogSnapshot>> logReads;
  Answer<core::ConnectionLogSnapshot> logFallback;
  int logCalls = 0;
  std::string clearError;
  int clearCalls = 0;
  Answer<core::ExitIpProbeResult> probe;
  // When this queue is empty, a diagnosis gets a default Answer: no delay, a default report and no
  // error.
  std::deque<Answer<core::NetworkRescueReport>> diagnoses;
  Answer<core::NetworkRescueReport> repair;
  int diagnoseCalls = 0;
  int repairCalls = 0;

  QCoro::Task<core::ConnectionLogSnapshot> getConnectionLogs() override {
    ++logCalls;
    Answer<core::ConnectionLogSnapshot> a = logFallback;
    if (!logReads.empty()) {
      a = logReads.front();
      logReads.pop_front();
    }
    return answer(scheduler, a);
  }
  QCoro::Task<void> clearConnectionLogs() override {
    ++clearCalls;
    // Fails with no virtual delay; clearCalls has already counted the attempt.
    if (!clearError.empty()) throw StateError(clearError);
    co_return;
  }
  QCoro::Task<core::ExitIpProbeResult> probeExitIp() override { return answer(scheduler, probe); }
  QCoro::Task<core::NetworkRescueReport> diagnoseNetworkRescue() override {
    ++diagnoseCalls;
    Answer<core::NetworkRescueReport> a;
    if (!diagnoses.empty()) {
      a = diagnoses.front();
      diagnoses.pop_front();
    }
    return answer(scheduler, a);
  }
  QCoro::Task<core::NetworkRescueReport> repairNetworkRescue() override {
    ++repairCalls;
    return answer(scheduler, repair);
  }
  // Not the diagnostics' business.
  QCoro::Task<core::VpnStatus> connectMap(Json) override { co_return core::VpnStatus{}; }
  QCoro::Task<core::VpnStatus> disconnect() override { co_return core::VpnStatus{}; }
  QCoro::Task<core::VpnStatus> queryStatus() override { co_return core::VpnStatus{}; }
  QCoro::Task<void> setDevMode(bool) override { co_return; }
  QCoro::Task<core::GuardianStatus> queryGuardianStatus() override { co_return core::GuardianStatus{}; }
  QCoro::Task<void> acknowledgeGuardianReconnect() override { co_return; }
  QCoro::Task<core::UrlTestHealthResult> queryUrlTestHealth() override {
    co_return core::UrlTestHealthResult{};
  }
  void stopNow() noexcept override {}
};

struct LoggedLine {
  controller::LogLevel level;
  std::string event;
  Json data;
};

struct ShownNotice {
  controller::AppNoticeType type;
  std::string title;
  std::string message;
};

class DiagnosticsTest : public ::testing::Test {
 protected:
  DiagnosticsTest() {
    miraxo::testing::ensureApp<QGuiApplication>();
    L10nBridge::instance().setLanguage(AppLanguage::en);
    controller::DiagnosticsDeps deps;
    deps.core = core;
    deps.log = [this](controller::LogLevel level, const std::string& event, const Json& data) {
      lines.push_back({level, event, data});
    };
    deps.friendly = [](const std::exception_ptr& failure, controller::UserFacingOperation operation) {
      return controller::friendlyUserErrorMessage(failure, AppL10n::of(AppLanguage::en), operation);
    };
    deps.notice = [this](controller::AppNoticeType type, const std::string& title,
                         const std::string& message) {
      notices.push_back({type, title, message});
    };
    deps.l10n = []() -> const AppL10n& { return AppL10n::of(AppLanguage::en); };
    deps.failoverTest = [this](std::set<int> broken) { return runFailover(std::move(broken)); };
    deps.logFolder = logFolder;
    tools = std::make_unique<controller::DiagnosticsTools>(std::move(deps));
  }
  ~DiagnosticsTest() override {
    // Whatever a test left waiting runs out before the fakes go.
    scheduler.advanceUntilIdle(std::chrono::hours(1));
  }

  // Records the requested broken set before answering, so failed runs are counted too.
  QCoro::Task<std::vector<api::FailoverLevelResult>> runFailover(std::set<int> broken) {
    failoverCalls.push_back(broken);
    return answer(scheduler, failoverAnswer);
  }

  // Searches from the newest line backwards and returns nullptr when the event was never logged.
  const LoggedLine* lastLine(const std::string& event) const {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if (it->event == event) return &*it;
    }
    return nullptr;
  }

  // Declared before core, which keeps a reference to it, so it is constructed first and destroyed
  // last.
  VirtualScheduler scheduler;
  std::shared_ptr<DiagnosticsCore> core = std::make_shared<DiagnosticsCore>(scheduler);
  std::filesystem::path logFolder;
  std::vector<LoggedLine> lines;
  std::vector<ShownNotice> notices;
  Answer<std::vector<api::FailoverLevelResult>> failoverAnswer;
  std::vector<std::set<int>> failoverCalls;
  std::unique_ptr<controller::DiagnosticsTools> tools;
};

inline core::ConnectionLogEntry logEntry(std::string message, std::string level = "INFO",
                                         std::string raw = "") {
  return core::ConnectionLogEntry{"2025-03-01T14:05:09", std::move(level), std::move(message),
                                  std::move(raw)};
}

}  // namespace miraxo::ui::testing
