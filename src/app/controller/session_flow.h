#pragma once
// The session flow of the main page: sign-in, registration, sign-out, and the
// heartbeat that keeps the account honest (a timer while connected, a few
// user actions otherwise) with its enforcements: a banned or expired account,
// the device limit and a removed device end the connection, and a run of
// failed heartbeats disconnects behind a blocking dialog.

#include <QCoro/QCoroTask>
#include <chrono>
#include <optional>
#include <string>

#include "app/async/scheduler.h"
#include "app/controller/page_context.h"

namespace miraxo::controller {

class HomePageState;

class SessionFlow {
 public:
  SessionFlow(HomePageState& page, PageContext& context);

  // True when signed in; failures end as notices. A second call while one
  // runs returns false at once.
  QCoro::Task<bool> login(std::string username, std::string password);
  // Syncs the regions first when there are none (the backend needs one).
  QCoro::Task<bool> registerAccount(std::string username, std::string password);
  QCoro::Task<void> logout();
  QCoro::Task<void> clearCacheAndLogout();

  // A new heartbeat schedule: re-arms the guardian poll and, while
  // connected, the 50-100 s timer.
  void startHeartbeat(bool triggerImmediately = false);
  // One heartbeat; `source` names who asked ("timer", "manual", ...).
  QCoro::Task<void> performHeartbeat(bool notify, std::string source);
  // Entering the home section: a heartbeat at most every 5 s while signed in
  // and not connected.
  void triggerHomeHeartbeatIfNeeded();
  void cancelHeartbeatTimer();
  // Disposal.
  void stop() { cancelHeartbeatTimer(); }

  // The backend's device-limit text in the user's language (or a fallback).
  std::string resolveDeviceLimitExceededMessage(const Json& messages) const;
  std::string activeLanguageTagForServerMessage() const;

  bool heartbeatTimerActive() const { return _heartbeatTimer.isActive(); }
  int heartbeatGeneration() const { return _heartbeatGeneration; }

 private:
  void _showLoginFailure(const std::exception_ptr& failure, const std::string& username);
  void _armHeartbeatTimer(int generation);
  QCoro::Task<void> _heartbeatTick(int generation);
  void _applyHeartbeat(const api::HeartbeatResult& result, const std::string& source,
                       const Json& activeSession, std::chrono::steady_clock::time_point startedAt);
  QCoro::Task<void> _onHeartbeatFailure(std::exception_ptr failure, bool notify, std::string source,
                                        Json activeSession, std::chrono::steady_clock::time_point startedAt);
  QCoro::Task<bool> _enforceHeartbeatConnectionState(api::HeartbeatResult result, std::string source);
  QCoro::Task<bool> _enforceDeviceRemoved(std::string source);
  QCoro::Task<bool> _enforceDeviceLimit(api::HeartbeatResult result, std::string source);
  QCoro::Task<bool> _enforceHeartbeatFailureDisconnect(int count, std::string source);
  QCoro::Task<void> _disconnectIfRunning();
  void _appendHeartbeatLog(const std::string& level, const std::string& text);

  HomePageState& _page;
  PageContext& _context;
  TimerHandle _heartbeatTimer;
  int _heartbeatGeneration = 0;
  std::optional<std::chrono::steady_clock::time_point> _lastHomeHeartbeatAt;
};

}  // namespace miraxo::controller
