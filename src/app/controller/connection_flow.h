#pragma once
// The connection flow of the main page: the connect button, the connect with
// its node requests, core starts, retries and fallbacks, cancelling a pending
// connect, disconnecting, and the switches that reconnect (traffic mode, TUN
// mode) or reach the core (developer mode).
//
// Connect, cancel and disconnect each take the next action token; a flow that
// finds a newer one changes no state and raises no notice.

#include <QCoro/QCoroTask>
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/controller/page_context.h"

namespace miraxo::controller {

class HomePageState;

// What one connect runs with, read from the page's settings at each attempt.
struct ConnectSettings {
  VpnProtocol protocol = VpnProtocol::auto_;
  bool tun = false;
  NetworkMode mode = NetworkMode::smart;
};

// The configured limits of one connect.
struct ConnectLimits {
  int nodeTimeoutSeconds = 0;          // one core start (and the VLESS start, the exit probe)
  int retryCount = 0;                  // extra core starts after a time-out, extra node requests
  int autoProtocolTimeoutSeconds = 0;  // the first start with the automatic protocol
  int requestTimeoutSeconds = 0;       // only carried in log data and the exhaustion failure
  static ConnectLimits from(const api::ExternalApiConfig& config);
};

class ConnectionFlow {
 public:
  ConnectionFlow(HomePageState& page, PageContext& context);

  // The home dashboard's button: the sign-in page without a session, a cancel
  // while connecting, a disconnect while connected, otherwise a connect.
  QCoro::Task<void> pressConnectButton();
  // Connects the signed-in account; StateError "login_required" without a
  // session. Failures end as a notice.
  QCoro::Task<void> connect();
  QCoro::Task<void> cancelPendingConnect();
  QCoro::Task<void> disconnect();
  // Stores the mode; while connected, asks the user and reconnects with it.
  QCoro::Task<void> selectMode(NetworkMode mode);
  // Flips TUN mode, installing the TUN service when it is switched on; while
  // connected, asks the user and reconnects.
  QCoro::Task<void> toggleTunMode();
  QCoro::Task<void> setDevMode(bool on);

  std::int64_t latestActionToken() const { return _latestActionToken; }

  enum class ApplyVariant { direct, afterHysteria2Fallback, afterTunFallback };

 private:
  enum class ActionKind { none, connect, cancel, disconnect };
  struct ConnectResult {
    api::ConnectResponse response;
    core::VpnStatus status;
  };
  // One connect under a token: applied, or the failure that ended it.
  struct ConnectOutcome {
    bool applied = false;
    std::exception_ptr failure;
  };
  struct Fallback;
  static const std::array<Fallback, 2>& _fallbacks();

  std::int64_t _nextActionToken(ActionKind kind);
  bool _isCurrent(std::int64_t token) const { return token == _latestActionToken; }
  ConnectSettings _settings() const;
  std::optional<std::string> _connectRegionCode() const;
  Json _connectContext() const;

  // connect
  bool _accountAllowsConnect(const api::AuthSession& session);
  void _refuseForDeviceLimit(const api::AuthSession& session);
  void _announceConnected(std::int64_t token, ApplyVariant variant,
                          std::chrono::steady_clock::time_point startedAt);
  QCoro::Task<ConnectOutcome> _connectAndApply(std::int64_t token, api::AuthSession session,
                                               ApplyVariant variant,
                                               std::chrono::steady_clock::time_point startedAt);
  QCoro::Task<bool> _recover(std::int64_t token, api::AuthSession session, std::exception_ptr failure,
                             std::chrono::steady_clock::time_point startedAt);
  QCoro::Task<bool> _runFallback(const Fallback& fallback, std::int64_t token, api::AuthSession session,
                                 std::exception_ptr failure, std::chrono::steady_clock::time_point startedAt);
  void _applyConnectResult(const ConnectResult& result, std::int64_t token, ApplyVariant variant,
                           std::chrono::steady_clock::time_point startedAt);
  QCoro::Task<void> _stopStaleCore(std::int64_t token);
  QCoro::Task<void> _syncCancelledConnect(std::int64_t token);

  // attempts (connect_attempts.cpp)
  QCoro::Task<ConnectResult> _connectWithFreshNodeRetry(std::int64_t token, api::AuthSession session);
  QCoro::Task<api::ConnectResponse> _requestConnectNodeWithRetry(int coreAttempt, std::int64_t token,
                                                                 api::AuthSession session);
  static bool _hasUsableConnectNode(const api::ConnectResponse& response);
  Json _prepareProfile(std::int64_t token, int attempt, int maxAttempts, const api::ConnectResponse& response,
                       const ConnectSettings& settings, const ConnectLimits& limits) const;
  QCoro::Task<std::optional<core::VpnStatus>> _attemptOnNode(std::int64_t token, int attempt, int maxAttempts,
                                                             const api::ConnectResponse& response,
                                                             const ConnectSettings& settings,
                                                             const ConnectLimits& limits);
  QCoro::Task<std::optional<core::VpnStatus>> _startCoreWithin(Json profile, int limitSeconds);
  QCoro::Task<std::optional<core::VpnStatus>> _startVlessAfterTimeout(std::int64_t token, int attempt,
                                                                      int maxAttempts,
                                                                      const api::ConnectResponse& response,
                                                                      const ConnectSettings& settings,
                                                                      const ConnectLimits& limits);
  void _rememberProtocolThatWorked(VpnProtocol protocol);
  QCoro::Task<void> _cleanupTimedOutConnectAttempt(std::int64_t token);
  QCoro::Task<void> _stopCoreForLog(std::int64_t token, LogLevel stoppedLevel, const char* stoppedEvent,
                                    const char* failedEvent);
  QCoro::Task<void> _recordExitIpProbeAfterConnect(int attempt, api::ConnectResponse response,
                                                   std::int64_t token);

  // switching (connection_switching.cpp)
  QCoro::Task<bool> _stopCoreAndApply(std::int64_t token, std::chrono::steady_clock::time_point startedAt);
  QCoro::Task<bool> _ensureTunService(bool enableWhenReady);
  QCoro::Task<void> _reconnectWithTun(bool enable);
  QCoro::Task<bool> _reconnectOrRevert(std::function<void()> revert);

  HomePageState& _page;
  PageContext& _context;
  std::int64_t _latestActionToken = 0;
  ActionKind _latestActionKind = ActionKind::none;
};

}  // namespace miraxo::controller
