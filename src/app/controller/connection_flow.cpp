// The connect button and the connect flow: account checks, the fallbacks
// after a failed connect, applying a result, cancelling a pending connect.

#include "app/controller/connection_flow.h"

#include <array>

#include "app/controller/connection_monitors.h"
#include "app/controller/controller_errors.h"
#include "app/controller/home_page_state.h"
#include "app/controller/session_flow.h"

namespace miraxo::controller {

namespace {

// Gives each ConnectFailureKind its own bit, so a fallback's `when` can hold several kinds at
// once. For example, a kind whose underlying value is 2 gives 1 << 2 = 4. This only works for
// kinds whose value is below the bit width of unsigned.
constexpr unsigned kindBit(ConnectFailureKind kind) {
  return 1u << static_cast<unsigned>(kind);
}

// Hysteria2 counts as tried when it was picked outright and also when the automatic protocol was
// in use.
bool triedHysteria2(const ConnectSettings& s) {
  return s.protocol == VpnProtocol::hysteria2 || s.protocol == VpnProtocol::auto_;
}
// The TUN fallback is eligible only when the failed attempt ran in TUN mode.
bool triedTun(const ConnectSettings& s) {
  return s.tun;
}
// Changes only the copy that _runFallback then writes back into the page and persists. The switch
// to VLESS therefore outlives this connect.
void useVless(ConnectSettings& s) {
  s.protocol = VpnProtocol::vlessReality;
}
// Turning TUN off leaves the system proxy as the way traffic is routed. Like the VLESS change, it
// is persisted through the page.
void useSystemProxy(ConnectSettings& s) {
  s.tun = false;
}

}  // namespace

// A second connect after a failed one: when the first failure's kind is one
// of `when` and the settings it ran with are `eligible`, the setting changes
// (and stays changed) and the connect runs once more with a fresh node.
struct ConnectionFlow::Fallback {
  unsigned when;  // bits of ConnectFailureKind
  // Checked against the settings read when the failure is recovered, not against the settings at
  // the time of the press.
  bool (*eligible)(const ConnectSettings&);
  void (*change)(ConnectSettings&);
  // The first error's text is logged under firstErrorKey in both startedEvent and failedEvent.
  // secondErrorKey appears only in failedEvent, next to the retry's error.
  const char* startedEvent;
  const char* firstErrorKey;
  const char* failedEvent;
  const char* secondErrorKey;
  // Passed through to _applyConnectResult, where it picks which log entries and success notice
  // follow.
  ApplyVariant variant;

  // The kind must be in the mask and the settings must be eligible. For the second entry, an
  // `other` failure with TUN on matches, while the same failure with TUN off does not.
  bool matches(ConnectFailureKind kind, const ConnectSettings& settings) const {
    return (when & kindBit(kind)) != 0 && eligible(settings);
  }
};

// In order; the first that matches runs, and at most one runs per connect.
const std::array<ConnectionFlow::Fallback, 2>& ConnectionFlow::_fallbacks() {
  // Built once, on first use. A hysteria2Blocked failure with Hysteria2 or auto selected always
  // takes the VLESS entry, even when TUN is on. The TUN entry is then not tried for that connect,
  // because _recover stops at the first match and _runFallback never recovers again.
  static const std::array<Fallback, 2> fallbacks{{
      {kindBit(ConnectFailureKind::hysteria2Blocked), triedHysteria2, useVless,
       "connect.flow.hy2_udp_blocked_fallback_to_vless", "hy2_error",
       "connect.flow.hy2_vless_fallback_failed", "vless_error", ApplyVariant::afterHysteria2Fallback},
      {kindBit(ConnectFailureKind::hysteria2Blocked) | kindBit(ConnectFailureKind::other), triedTun,
       useSystemProxy, "connect.flow.tun_failed_fallback_to_proxy", "tun_error",
       "connect.flow.tun_fallback_proxy_failed", "proxy_error", ApplyVariant::afterTunFallback},
  }};
  return fallbacks;
}

ConnectLimits ConnectLimits::from(const api::ExternalApiConfig& config) {
  return ConnectLimits{config.connectNodeTimeoutSeconds, config.connectNodeTimeoutRetryCount,
                       config.autoProtocolFallbackTimeoutSeconds, config.requestTimeoutSeconds};
}

ConnectionFlow::ConnectionFlow(HomePageState& page, PageContext& context) : _page(page), _context(context) {}

// Tokens start at 1, because the counter starts at 0 and is pre-incremented. Each connect, cancel
// or disconnect makes every older token stale for _isCurrent. The kind is kept for _stopStaleCore.
std::int64_t ConnectionFlow::_nextActionToken(ActionKind kind) {
  _latestActionKind = kind;
  return ++_latestActionToken;
}

// Read afresh on every call, so reads made after a fallback's change see the changed protocol or
// TUN setting.
ConnectSettings ConnectionFlow::_settings() const {
  return ConnectSettings{_page.selectedProtocol(), _page.tunModeEnabled(), _page.networkMode()};
}

// Auto-connect sends "ALL" whatever region is selected. With neither auto-connect nor a region,
// there is no code. Here the value is only logged.
std::optional<std::string> ConnectionFlow::_connectRegionCode() const {
  if (_page.autoConnectEnabled()) return std::string("ALL");
  if (_page.selectedRegion()) return _page.selectedRegion()->code;
  return std::nullopt;
}

// A missing session gives empty strings rather than nulls, so the log entry keeps one shape.
Json ConnectionFlow::_connectContext() const {
  const auto& session = _page.session();
  const auto& region = _page.selectedRegion();
  return {{"username", session ? session->username : std::string()},
          {"device_id", session ? session->deviceId : std::string()},
          {"auto_connect_enabled", _page.autoConnectEnabled()},
          {"selected_region_code", optionalJson(_page.selectedRegionCode())},
          {"selected_region_name", region ? Json(region->name) : Json(nullptr)},
          {"tun_mode_enabled", _page.tunModeEnabled()}};
}

// The order of checks decides the action. No session goes to sign-in. Busy but not running means a
// connect is pending, so the press cancels it. Running means disconnect, even while busy. The
// cached device limit is checked only before a fresh connect, so a user over the limit can still
// cancel or disconnect.
QCoro::Task<void> ConnectionFlow::pressConnectButton() {
  const auto& l10n = _context.l10n();
  const bool running = _page.running();
  const auto& region = _page.selectedRegion();
  _context.info("connect.button.clicked",
                {{"has_session", _page.session().has_value()},
                 {"busy", _page.busy()},
                 {"status_running", running},
                 {"tun_mode_enabled", _page.tunModeEnabled()},
                 {"auto_connect_enabled", _page.autoConnectEnabled()},
                 {"selected_region_code", optionalJson(_page.selectedRegionCode())},
                 {"selected_region_name", region ? Json(region->name) : Json(nullptr)}});
  if (!_page.session()) {
    _context.warn("connect.button.blocked", {{"reason", "session_missing"}});
    _context.notice(AppNoticeType::warning, std::string(l10n.noticePleaseLoginMsg()),
                    l10n.noticePleaseLogin());
    _page.setSurface(UserSurface::auth);
    co_return;
  }
  if (_page.busy() && !running) {
    _context.info("connect.button.redirected", {{"action", "cancel_pending_connect"}});
    QCoro::Task<void> cancel = cancelPendingConnect();
    co_await cancel;
    co_return;
  }
  if (running) {
    _context.info("connect.button.redirected", {{"action", "disconnect_active_session"}});
    QCoro::Task<void> stop = disconnect();
    co_await stop;
    co_return;
  }
  if (_page.session()->deviceLimitExceeded) {
    _refuseForDeviceLimit(*_page.session());
    co_return;
  }
  QCoro::Task<void> connecting = connect();
  co_await connecting;
}

// The cached device-limit flag refuses until a heartbeat clears it.
void ConnectionFlow::_refuseForDeviceLimit(const api::AuthSession& session) {
  _context.warn("connect.button.blocked", {{"reason", "device_limit_exceeded_cached"},
                                           {"active_session_id", optionalJson(_page.activeSessionId())}});
  _context.notice(AppNoticeType::failure,
                  _page.sessionFlow().resolveDeviceLimitExceededMessage(session.deviceLimitMessages),
                  _context.l10n().noticeDeviceLimitExceeded());
}

// The session's own server time wins; the page's value is used only when the session has none.
// Forbidden is checked first, so an account that is both forbidden and expired sees only the
// forbidden notice.
bool ConnectionFlow::_accountAllowsConnect(const api::AuthSession& session) {
  const auto& l10n = _context.l10n();
  const auto serverTime = session.serverTime ? session.serverTime : _page.serverTimeValue();
  const auto& region = _page.selectedRegion();
  _context.info("connect.flow.started",
                {{"username", session.username},
                 {"device_id", session.deviceId},
                 {"auto_connect_enabled", _page.autoConnectEnabled()},
                 {"selected_region_code", optionalJson(_page.selectedRegionCode())},
                 {"selected_region_name", region ? Json(region->name) : Json(nullptr)},
                 {"tun_mode_enabled", _page.tunModeEnabled()},
                 {"server_time", isoOrNull(serverTime)},
                 {"membership_valid_until", isoOrNull(session.user.validUntilAt)}});
  if (isUserForbidden(session.user.status)) {
    _context.warn("connect.flow.blocked",
                  {{"reason", "user_forbidden"}, {"user_status", session.user.status}});
    _context.notice(AppNoticeType::failure, std::string(l10n.noticeForbiddenMsg()),
                    l10n.noticeConnectFailed());
    return false;
  }
  if (isMembershipExpired(session.user.validUntilAt, serverTime)) {
    _context.warn("connect.flow.blocked", {{"reason", "membership_expired"},
                                           {"server_time", isoOrNull(serverTime)},
                                           {"membership_valid_until", isoOrNull(session.user.validUntilAt)}});
    _context.notice(AppNoticeType::warning, std::string(l10n.noticeMemberExpiredMsg()),
                    l10n.noticeConnectFailed());
    return false;
  }
  return true;
}

QCoro::Task<void> ConnectionFlow::connect() {
  const PageWatch page = _context.watch();
  if (!_page.session()) {
    _context.error("connect.flow.invalid_state", {{"reason", "session_missing_before_connect"}});
    throw StateError("login_required");
  }
  // Copied by value. The attempts and any fallback all run with the session as it was when the
  // connect began.
  const api::AuthSession session = *_page.session();
  if (!_accountAllowsConnect(session)) co_return;

  // The token is taken only after the account checks pass, so a refused connect does not make a
  // pending one stale.
  const std::int64_t token = _nextActionToken(ActionKind::connect);
  const auto startedAt = _context.scheduler().monotonicNow();
  _page.setBusy(true);
  // Yields once after setting busy so the busy state can be drawn before the network work starts.
  // The page may be gone when control returns.
  QCoro::Task<void> drawn = _context.scheduler().yieldOnce();
  co_await drawn;
  if (!page.exists()) co_return;
  _context.info("connect.flow.ui_state_updated", {{"busy", true}, {"action_token", token}});
  _context.info("connect.flow.before_api_connect",
                {{"action_token", token}, {"region_code", optionalJson(_connectRegionCode())}});

  QCoro::Task<ConnectOutcome> first = _connectAndApply(token, session, ApplyVariant::direct, startedAt);
  const ConnectOutcome outcome = co_await first;
  if (!page.exists()) co_return;
  // Without a failure, the first outcome stands. With one, the recovery decides whether anything
  // was applied.
  bool applied = outcome.applied;
  if (outcome.failure) {
    QCoro::Task<bool> recovering = _recover(token, session, outcome.failure, startedAt);
    applied = co_await recovering;
    if (!page.exists()) co_return;
  }
  // On success _applyConnectResult has already cleared busy. When the token is stale, a newer
  // action owns the busy flag. So busy is cleared here only for a current connect that applied
  // nothing.
  if (page.mounted() && _isCurrent(token) && !applied) _page.setBusy(false);
}

// Every exception from the attempts comes back as the outcome's failure instead of being thrown.
// An outcome that is neither applied nor failed means the page is gone or the token went stale
// after success. Callers then neither recover nor notify.
QCoro::Task<ConnectionFlow::ConnectOutcome> ConnectionFlow::_connectAndApply(
    std::int64_t token, api::AuthSession session, ApplyVariant variant,
    std::chrono::steady_clock::time_point startedAt) {
  const PageWatch page = _context.watch();
  std::optional<ConnectResult> result;
  try {
    QCoro::Task<ConnectResult> connecting = _connectWithFreshNodeRetry(token, std::move(session));
    result = co_await connecting;
  } catch (...) {
    co_return ConnectOutcome{false, std::current_exception()};
  }
  if (!page.exists()) co_return ConnectOutcome{};
  if (page.mounted() && _isCurrent(token)) {
    _applyConnectResult(*result, token, variant, startedAt);
    co_return ConnectOutcome{true, nullptr};
  }
  // The attempt succeeded, but the page is unmounted or a newer action took over. The result is
  // dropped, and the core it may have started is handed to _stopStaleCore.
  _context.warn(
      "connect.flow.aborted_after_success",
      {{"action_token", token}, {"mounted", page.mounted()}, {"latest_action_token", _latestActionToken}});
  QCoro::Task<void> stopping = _stopStaleCore(token);
  co_await stopping;
  co_return ConnectOutcome{};
}

// Logs the failure with time elapsed since the press. It returns false with no notice when
// unmounted or superseded. Otherwise it runs the first matching fallback and returns whether that
// fallback applied a result. With no match, it shows a friendly failure notice.
QCoro::Task<bool> ConnectionFlow::_recover(std::int64_t token, api::AuthSession session,
                                           std::exception_ptr failure,
                                           std::chrono::steady_clock::time_point startedAt) {
  _context.error("connect.flow.failed", {{"action_token", token},
                                         {"elapsed_ms", _context.elapsedMs(startedAt)},
                                         {"error", failureText(failure)},
                                         {"stack_trace", failureText(failure)},
                                         {"context", _connectContext()}});
  if (!_context.mounted() || !_isCurrent(token)) co_return false;
  const ConnectFailureKind kind = classifyConnectFailure(failure);
  const ConnectSettings settings = _settings();
  for (const Fallback& fallback : _fallbacks()) {
    if (!fallback.matches(kind, settings)) continue;
    // The loop returns on its first match, so the session is moved at most once.
    QCoro::Task<bool> second = _runFallback(fallback, token, std::move(session), failure, startedAt);
    co_return co_await second;
  }
  _context.notice(AppNoticeType::failure,
                  friendlyConnectFailureMessage(failure, _context.l10n(), _page.tunModeEnabled()),
                  _context.l10n().noticeConnectFailed());
  co_return false;
}

// The page settings are changed and persisted before the retry, and they stay changed if the retry
// fails. The retry keeps the same token and startedAt, so it stays current unless the user acts,
// and elapsed time covers both attempts.
QCoro::Task<bool> ConnectionFlow::_runFallback(const Fallback& fallback, std::int64_t token,
                                               api::AuthSession session, std::exception_ptr failure,
                                               std::chrono::steady_clock::time_point startedAt) {
  const PageWatch page = _context.watch();
  const std::string firstText = failureText(failure);
  _context.warn(fallback.startedEvent, {{"action_token", token}, {fallback.firstErrorKey, firstText}});
  ConnectSettings next = _settings();
  fallback.change(next);
  _page.setSelectedProtocol(next.protocol);
  _page.setTunModeEnabled(next.tun);
  _page.persistLater();

  QCoro::Task<ConnectOutcome> retry =
      _connectAndApply(token, std::move(session), fallback.variant, startedAt);
  const ConnectOutcome outcome = co_await retry;
  // An applied retry needs nothing more. So does a page that is gone or a stale token, since no
  // failure is reported then.
  if (!page.exists() || !outcome.failure) co_return outcome.applied;
  const std::string secondText = failureText(outcome.failure);
  _context.error(fallback.failedEvent, {{"action_token", token},
                                        {fallback.firstErrorKey, firstText},
                                        {fallback.secondErrorKey, secondText},
                                        {"stack_trace", secondText}});
  if (page.mounted() && _isCurrent(token)) {
    _context.notice(AppNoticeType::failure,
                    friendlyConnectFailureMessage(outcome.failure, _context.l10n(), next.tun),
                    _context.l10n().noticeConnectFailed());
  }
  co_return false;
}

void ConnectionFlow::_applyConnectResult(const ConnectResult& result, std::int64_t token,
                                         ApplyVariant variant,
                                         std::chrono::steady_clock::time_point startedAt) {
  const auto& response = result.response;
  // Busy is cleared first, because connect only clears it for attempts that applied nothing.
  _page.setBusy(false);
  _page.setStatus(result.status);
  _page.setActiveSessionId(response.sessionId);
  if (const auto& session = _page.session()) {
    api::AuthSession::Changes changes;
    // Only the device id from the response is merged into the stored session, through copyWith.
    changes.deviceId = response.deviceId;
    _page.setSession(session->copyWith(changes));
  }
  // An empty code means the response named no region, so the user's selected region is kept.
  if (!response.region.code.empty()) _page.setSelectedRegion(response.region);
  const auto& region = _page.selectedRegion();
  // The stored code follows the selected region and becomes empty when no region is selected.
  _page.setSelectedRegionCode(region ? std::optional<std::string>(region->code) : std::nullopt);
  if (variant == ApplyVariant::direct) {
    _context.info("connect.flow.state_applied",
                  {{"action_token", token},
                   {"active_session_id", response.sessionId},
                   {"selected_region_code", optionalJson(_page.selectedRegionCode())},
                   {"selected_region_name", region ? Json(region->name) : Json(nullptr)},
                   {"status_running", _page.running()},
                   {"status_error", optionalJson(_page.status().error)}});
  }
  _page.persistLater();
  // Heartbeat and health monitor start only after the new status and session id are on the page,
  // since both work from page state.
  _page.sessionFlow().startHeartbeat(false);
  _page.monitors().startHealthMonitor();
  _announceConnected(token, variant, startedAt);
}

// A direct connect logs completion and warns when the status carries a non-empty error. The error
// is wrapped in a StateError so that friendly() can turn it into a message. The TUN fallback
// announces the switch to the proxy. The Hysteria2 fallback announces nothing here.
void ConnectionFlow::_announceConnected(std::int64_t token, ApplyVariant variant,
                                        std::chrono::steady_clock::time_point startedAt) {
  const auto& l10n = _context.l10n();
  if (variant == ApplyVariant::direct) {
    _context.info(
        "connect.flow.completed",
        {{"action_token", token}, {"elapsed_ms", _context.elapsedMs(startedAt)}, {"result", "success"}});
    const auto& error = _page.status().error;
    if (error && !error->empty()) {
      _context.notice(
          AppNoticeType::warning,
          _context.friendly(std::make_exception_ptr(StateError(*error)), UserFacingOperation::connect),
          l10n.noticeConnectedWithWarning());
    }
  } else if (variant == ApplyVariant::afterTunFallback) {
    _context.notice(AppNoticeType::warning, std::string(l10n.noticeAutoSwitchProxyConnectedMsg()),
                    l10n.noticeAutoSwitchProxy());
  }
}

QCoro::Task<void> ConnectionFlow::_stopStaleCore(std::int64_t token) {
  // A newer connect owns the core while it is pending or applied; otherwise a
  // core that a superseded attempt brought up must not outlive it.
  const PageWatch page = _context.watch();
  // After a cancel or disconnect the latest kind is not connect, so the core is stopped. When a
  // newer connect is pending or running, the core is left alone.
  if (page.mounted() && _latestActionKind == ActionKind::connect && (_page.busy() || _page.running()))
    co_return;
  QCoro::Task<void> stopping = _stopCoreForLog(token, LogLevel::warn, "connect.flow.stale_core_stopped",
                                               "connect.flow.stale_core_stop_failed");
  co_await stopping;
}

QCoro::Task<void> ConnectionFlow::cancelPendingConnect() {
  // Taking a token first makes the pending connect stale. If its result arrives later, it goes to
  // _stopStaleCore instead of being applied.
  const std::int64_t token = _nextActionToken(ActionKind::cancel);
  _context.warn("connect.flow.cancel_requested",
                {{"action_token", token}, {"had_active_session_id", optionalJson(_page.activeSessionId())}});
  _page.sessionFlow().cancelHeartbeatTimer();
  // The page is reset at once, before the core is synced, so the cancel shows without waiting on
  // the core.
  _page.setBusy(false);
  _page.setStatus(core::VpnStatus::idle());
  _page.setActiveSessionId(std::nullopt);
  const auto& l10n = _context.l10n();
  _context.notice(AppNoticeType::warning, std::string(l10n.noticeCancelConnectMsg()),
                  l10n.noticeCancelConnect());
  QCoro::Task<void> syncing = _syncCancelledConnect(token);
  co_await syncing;
}

// The status returned by disconnect is ignored, and a fresh query is the status shown. A stale
// token or unmounted page keeps the page as cancel left it. A failure of either core call is
// logged, and it raises a notice only while this cancel is still current.
QCoro::Task<void> ConnectionFlow::_syncCancelledConnect(std::int64_t token) {
  const PageWatch page = _context.watch();
  _context.info("connect.flow.cancel_sync_started", {{"action_token", token}});
  std::exception_ptr failure;
  try {
    QCoro::Task<core::VpnStatus> stopping = _context.core().disconnect();
    (void)co_await stopping;
    QCoro::Task<core::VpnStatus> querying = _context.core().queryStatus();
    const core::VpnStatus status = co_await querying;
    if (!page.exists()) co_return;
    if (!page.mounted() || !_isCurrent(token)) {
      _context.warn("connect.flow.cancel_sync_aborted", {{"action_token", token},
                                                         {"mounted", page.mounted()},
                                                         {"latest_action_token", _latestActionToken}});
      co_return;
    }
    _page.setStatus(status);
    _context.info("connect.flow.cancel_sync_completed", {{"action_token", token},
                                                         {"status",
                                                          {{"running", status.running},
                                                           {"error", optionalJson(status.error)},
                                                           {"runtime_config", status.runtimeConfig},
                                                           {"log_dir", status.logDir}}}});
  } catch (...) {
    failure = std::current_exception();
  }
  // The error path runs only when a core call threw and the page still exists.
  if (!failure || !page.exists()) co_return;
  _context.error("connect.flow.cancel_sync_failed",
                 {{"action_token", token}, {"error", failureText(failure)}});
  if (page.mounted() && _isCurrent(token)) {
    _context.notice(AppNoticeType::failure, _context.friendly(failure, UserFacingOperation::cancelConnect),
                    _context.l10n().noticeCancelConnectFailed());
  }
}

}  // namespace miraxo::controller
