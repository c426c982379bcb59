// The connect button and the connect flow: node requests, core starts under
// a time limit with retries, the Hysteria2 and TUN fallbacks, cancellation.

#include "app/controller/controller_errors.h"
#include "app/controller/home_page_state.h"
#include "common/iso_time.h"
#include "common/mask.h"
#include "common/text.h"

namespace miraxo::controller {
namespace {

// Formats an optional time as local ISO text for the log payloads, or JSON null when the value is
// absent.
Json isoOrNull(const std::optional<TimePoint>& tp) {
  return tp ? Json(formatIsoLocal(*tp)) : Json(nullptr);
}

// Turns an optional string into a JSON string, or JSON null when it is absent, so log fields keep
// a stable key either way.
Json optText(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Every mode other than global is reported as "smart", so any future mode value would also map to
// "smart".
std::string_view modeName(NetworkMode mode) {
  return mode == NetworkMode::global ? "global" : "smart";
}

// The profile as logged: the node's password masked.
Json maskedProfile(const Json& profile) {
  // Works on a copy, so the caller's profile keeps the real password. A password that is missing
  // or not a string is masked as an empty string, so the logged node always carries a masked
  // password key.
  Json copy = profile;
  if (copy.is_object() && copy.contains("node") && copy["node"].is_object()) {
    auto& node = copy["node"];
    const std::string password = node.contains("password") && node["password"].is_string()
                                     ? node["password"].get<std::string>()
                                     : std::string();
    node["password"] = maskPassword(password);
  }
  return copy;
}

// Returns JSON null when the profile is not an object, has no object "node", or the node lacks the
// key. The summary log therefore never throws on a partial profile.
Json nodeField(const Json& profile, const char* key) {
  if (profile.is_object() && profile.contains("node") && profile["node"].is_object() &&
      profile["node"].contains(key)) {
    return profile["node"][key];
  }
  return nullptr;
}

// Rethrows the stored failure to test its type. Only the two errors raised while obtaining a node
// count as request failures. A failure to get a node is thus kept apart from a core or TUN
// failure, and it does not trigger the TUN fallback.
bool isRequestKind(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const RegionNoAvailableNode&) {
    return true;
  } catch (const ConnectNodeRequestRetryExhausted&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// These accessors read the runtime config on each call. Seconds become milliseconds here, for
// example 15 gives 15000 ms.
std::chrono::milliseconds HomePageState::_connectNodeTimeout() const {
  return std::chrono::seconds(_requireRuntimeConfig().connectNodeTimeoutSeconds);
}
int HomePageState::_connectNodeTimeoutRetryCount() const {
  return _requireRuntimeConfig().connectNodeTimeoutRetryCount;
}
int HomePageState::_requestTimeoutSeconds() const {
  return _requireRuntimeConfig().requestTimeoutSeconds;
}

// Context attached to failure logs. Without a session, username and device id are empty strings
// rather than null.
Json HomePageState::_connectContext() const {
  return {{"username", _session ? _session->username : std::string()},
          {"device_id", _session ? _session->deviceId : std::string()},
          {"auto_connect_enabled", _autoConnectEnabled},
          {"selected_region_code", optText(_selectedRegionCode)},
          {"selected_region_name", _selectedRegion ? Json(_selectedRegion->name) : Json(nullptr)},
          {"tun_mode_enabled", _tunModeEnabled}};
}

// The single button is dispatched by state, in order: no session opens the auth surface; busy but
// not running cancels the pending connect; running disconnects; a cached device-limit flag shows a
// notice; otherwise a new connect starts.
QCoro::Task<void> HomePageState::_handleConnectButton() {
  _logInfo("connect.button.clicked",
           {{"has_session", _session.has_value()},
            {"busy", _busy},
            {"status_running", _status.running},
            {"tun_mode_enabled", _tunModeEnabled},
            {"auto_connect_enabled", _autoConnectEnabled},
            {"selected_region_code", optText(_selectedRegionCode)},
            {"selected_region_name", _selectedRegion ? Json(_selectedRegion->name) : Json(nullptr)}});
  if (!_session) {
    _logWarn("connect.button.blocked", {{"reason", "session_missing"}});
    _showNotice(AppNoticeType::warning, std::string(_l10n().noticePleaseLoginMsg()),
                std::string(_l10n().noticePleaseLogin()));
    _surface = UserSurface::auth;
    _changed();
    co_return;
  }
  // Busy without a running core means a connect is still in flight. This check comes before the
  // running check, so a click during connecting cancels instead of starting a disconnect.
  if (_busy && !_status.running) {
    _logInfo("connect.button.redirected", {{"action", "cancel_pending_connect"}});
    co_await _cancelPendingConnect();
    co_return;
  }
  if (_status.running) {
    _logInfo("connect.button.redirected", {{"action", "disconnect_active_session"}});
    co_await _disconnect();
    co_return;
  }
  // Uses the flag already stored on the session, so the block needs no server round trip.
  if (_session->deviceLimitExceeded) {
    _logWarn("connect.button.blocked",
             {{"reason", "device_limit_exceeded_cached"},
              {"active_session_id", _activeSessionId ? Json(*_activeSessionId) : Json(nullptr)}});
    _showNotice(AppNoticeType::failure, _resolveDeviceLimitExceededMessage(_session->deviceLimitMessages),
                std::string(_l10n().noticeDeviceLimitExceeded()));
    co_return;
  }
  co_await _connect();
}

QCoro::Task<void> HomePageState::_connect() {
  // The QPointer becomes null if this object is destroyed while the coroutine is suspended, so
  // each resume checks it before touching members.
  QPointer<HomePageState> self(this);
  if (!_session) {
    _logError("connect.flow.invalid_state", {{"reason", "session_missing_before_connect"}});
    throw StateError("login_required");
  }
  // A copy of the session is used, so changes to _session during the awaits below do not alter
  // this attempt.
  const api::AuthSession session = *_session;
  // The session's own server time wins; the state-level server time is used only when the session
  // has none.
  const auto serverTime = session.serverTime ? session.serverTime : _serverTime;
  _logInfo("connect.flow.started",
           {{"username", session.username},
            {"device_id", session.deviceId},
            {"auto_connect_enabled", _autoConnectEnabled},
            {"selected_region_code", optText(_selectedRegionCode)},
            {"selected_region_name", _selectedRegion ? Json(_selectedRegion->name) : Json(nullptr)},
            {"tun_mode_enabled", _tunModeEnabled},
            {"server_time", isoOrNull(serverTime)},
            {"membership_valid_until", isoOrNull(session.user.validUntilAt)}});
  // Both checks run before a token is taken or busy is set, so a blocked connect leaves the UI
  // state untouched.
  if (isUserForbidden(session.user.status)) {
    _logWarn("connect.flow.blocked", {{"reason", "user_forbidden"}, {"user_status", session.user.status}});
    _showNotice(AppNoticeType::failure, std::string(_l10n().noticeForbiddenMsg()),
                std::string(_l10n().noticeConnectFailed()));
    co_return;
  }
  if (isMembershipExpired(session.user.validUntilAt, serverTime)) {
    _logWarn("connect.flow.blocked", {{"reason", "membership_expired"},
                                      {"server_time", isoOrNull(serverTime)},
                                      {"membership_valid_until", isoOrNull(session.user.validUntilAt)}});
    _showNotice(AppNoticeType::warning, std::string(_l10n().noticeMemberExpiredMsg()),
                std::string(_l10n().noticeConnectFailed()));
    co_return;
  }

  // A fresh token marks this flow as the latest action. Any later action (cancel, another connect)
  // takes a newer token, and _isCurrent(token) then makes this flow drop its results.
  const std::int64_t token = _nextActionToken(ActionKind::connect);
  const auto startedAt = _scheduler.monotonicNow();
  _busy = true;
  _changed();
  // Lets the busy state reach the UI before the network and core work begins; the object may be
  // gone after the yield.
  co_await _scheduler.yieldOnce();
  if (!self) co_return;
  _logInfo("connect.flow.ui_state_updated", {{"busy", true}, {"action_token", token}});
  _logInfo("connect.flow.before_api_connect",
           {{"action_token", token}, {"region_code", optText(_connectRegionCode())}});

  // applied becomes true only when a result was written into state, in which case
  // _applyConnectResult has already cleared busy.
  bool applied = false;
  std::exception_ptr failure;
  try {
    applied = co_await _connectAndApply(token, session, ApplyVariant::direct, startedAt);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;

  if (failure) {
    _logError("connect.flow.failed", {{"action_token", token},
                                      {"elapsed_ms", _elapsedMs(startedAt)},
                                      {"error", failureText(failure)},
                                      {"stack_trace", failureText(failure)},
                                      {"context", _connectContext()}});
    // Notices and fallbacks happen only while this flow is still mounted and current. A cancelled
    // or superseded connect fails silently apart from the log.
    if (_mounted(self) && _isCurrent(token)) {
      const std::string firstText = failureText(failure);
      // A configuration that is still loading has nothing to do with the
      // protocol or the adapter: no fallback may change the user's settings.
      const bool configMissing = firstText.find("runtime_config_not_ready") != std::string::npos;
      // The Hysteria2 fallback applies only when the selection is Hysteria2 or automatic and the
      // failure is a Hysteria2 connectivity error.
      const bool h2Blocked =
          !configMissing && isH2ConnectivityError(failure) &&
          (_selectedProtocol == VpnProtocol::hysteria2 || _selectedProtocol == VpnProtocol::auto_);
      // The TUN fallback applies only when the Hysteria2 one does not. It also needs TUN to be on
      // and the failure to come from the core side rather than from obtaining a node.
      const bool tunFailed = !configMissing && !h2Blocked && _tunModeEnabled && !isRequestKind(failure);
      // At most one fallback runs per flow. The changed setting (protocol switched to VLESS
      // Reality, or TUN turned off) is persisted before the retry, so it sticks even if the retry
      // fails.
      if (h2Blocked || tunFailed) {
        if (h2Blocked) {
          _logWarn("connect.flow.hy2_udp_blocked_fallback_to_vless",
                   {{"action_token", token}, {"hy2_error", firstText}});
          _selectedProtocol = VpnProtocol::vlessReality;
        } else {
          _logWarn("connect.flow.tun_failed_fallback_to_proxy",
                   {{"action_token", token}, {"tun_error", firstText}});
          _tunModeEnabled = false;
        }
        _changed();
        _persistLater();
        // The retry reuses the same token and start time, so cancellation still applies and
        // elapsed time covers both attempts.
        std::exception_ptr second;
        try {
          applied = co_await _connectAndApply(
              token, session, h2Blocked ? ApplyVariant::afterH2Fallback : ApplyVariant::afterTunFallback,
              startedAt);
        } catch (...) {
          second = std::current_exception();
        }
        if (!self) co_return;
        if (second) {
          if (h2Blocked) {
            _logError("connect.flow.hy2_vless_fallback_failed", {{"action_token", token},
                                                                 {"hy2_error", firstText},
                                                                 {"vless_error", failureText(second)},
                                                                 {"stack_trace", failureText(second)}});
          } else {
            _logError("connect.flow.tun_fallback_proxy_failed", {{"action_token", token},
                                                                 {"tun_error", firstText},
                                                                 {"proxy_error", failureText(second)},
                                                                 {"stack_trace", failureText(second)}});
          }
          if (_mounted(self) && _isCurrent(token)) {
            // After a Hysteria2 fallback the TUN setting is unchanged and is passed through. After
            // a TUN fallback TUN is now off, so false is passed.
            _showNotice(AppNoticeType::failure,
                        friendlyConnectFailureMessage(second, _l10n(), h2Blocked ? _tunModeEnabled : false),
                        std::string(_l10n().noticeConnectFailed()));
          }
        }
      } else {
        _showNotice(AppNoticeType::failure, friendlyConnectFailureMessage(failure, _l10n(), _tunModeEnabled),
                    std::string(_l10n().noticeConnectFailed()));
      }
    }
  }
  // When a result was applied, busy was already cleared there. This branch covers failures and
  // results that were dropped, and only while this flow is current.
  if (_mounted(self) && _isCurrent(token) && !applied) {
    _busy = false;
    _changed();
  }
}

// Returns true once the result has been written into state. Returns false when the flow stopped
// being current while connecting; in that case any core it brought up is handed to _stopStaleCore.
QCoro::Task<bool> HomePageState::_connectAndApply(std::int64_t token, api::AuthSession session,
                                                  ApplyVariant variant,
                                                  std::chrono::steady_clock::time_point startedAt) {
  QPointer<HomePageState> self(this);
  ConnectResult result = co_await _connectWithFreshNodeRetry(token, std::move(session));
  if (!self) co_return false;
  if (_mounted(self) && _isCurrent(token)) {
    _applyConnectResult(result, token, variant, startedAt);
    co_return true;
  }
  _logWarn("connect.flow.aborted_after_success",
           {{"action_token", token}, {"mounted", alive()}, {"latest_action_token", _latestActionToken}});
  co_await _stopStaleCore(token);
  co_return false;
}

// Writes the connect result into state in order: status, session id, device id merged into a copy
// of the session, and region. It then persists and starts the heartbeat and health monitor. The
// notice depends on the variant: direct shows a warning only if the status carries an error, the
// TUN fallback shows the auto-switch notice, and the Hysteria2 fallback shows none.
void HomePageState::_applyConnectResult(const ConnectResult& result, std::int64_t token, ApplyVariant variant,
                                        std::chrono::steady_clock::time_point startedAt) {
  const auto& response = result.response;
  _busy = false;
  _status = result.status;
  _activeSessionId = response.sessionId;
  if (_session) {
    api::AuthSession::Changes changes;
    changes.deviceId = response.deviceId;
    _session = _session->copyWith(changes);
  }
  // An empty region code in the response keeps the previously selected region.
  if (!response.region.code.empty()) _selectedRegion = response.region;
  // The code is always derived from the region object, so the two cannot disagree after a connect.
  _selectedRegionCode = _selectedRegion ? std::optional<std::string>(_selectedRegion->code) : std::nullopt;
  _changed();
  if (variant == ApplyVariant::direct) {
    _logInfo("connect.flow.state_applied",
             {{"action_token", token},
              {"active_session_id", response.sessionId},
              {"selected_region_code", optText(_selectedRegionCode)},
              {"selected_region_name", _selectedRegion ? Json(_selectedRegion->name) : Json(nullptr)},
              {"status_running", _status.running},
              {"status_error", optText(_status.error)}});
  }
  _persistLater();
  _startHeartbeat(false);
  _startConnectionHealthMonitor();
  if (variant == ApplyVariant::direct) {
    _logInfo("connect.flow.completed",
             {{"action_token", token}, {"elapsed_ms", _elapsedMs(startedAt)}, {"result", "success"}});
    if (_status.error && !_status.error->empty()) {
      _showNotice(
          AppNoticeType::warning,
          _friendly(std::make_exception_ptr(StateError(*_status.error)), UserFacingOperation::connect),
          std::string(_l10n().noticeConnectedWithWarning()));
    }
  } else if (variant == ApplyVariant::afterTunFallback) {
    _showNotice(AppNoticeType::warning, std::string(_l10n().noticeAutoSwitchProxyConnectedMsg()),
                std::string(_l10n().noticeAutoSwitchProxy()));
  }
}

QCoro::Task<void> HomePageState::_stopStaleCore(std::int64_t token) {
  // A newer connect owns the core while it is pending or applied; otherwise a
  // core that a superseded attempt brought up must not outlive it.
  if (alive() && _latestActionKind == ActionKind::connect && (_busy || _status.running)) co_return;
  try {
    core::VpnStatus status = co_await _core->disconnect();
    _logWarn("connect.flow.stale_core_stopped", {{"action_token", token}, {"next_status", status.toJson()}});
  } catch (const std::exception& e) {
    _logWarn("connect.flow.stale_core_stop_failed", {{"action_token", token}, {"error", e.what()}});
  }
}

// Starts the core with the profile but waits at most the limit. Callers treat an empty result as a
// timeout, not as an error.
QCoro::Task<std::optional<core::VpnStatus>> HomePageState::_startCoreWithin(Json profile,
                                                                            std::chrono::milliseconds limit) {
  co_return co_await _scheduler.waitAtMost(limit, _core->connectMap(std::move(profile)));
}

// Runs up to retryCount + 1 core attempts. For example, a retry count of 2 gives three attempts.
// The node is requested once and reused on later attempts, logged as cached. Each attempt builds a
// profile from the current protocol, TUN and network mode, then starts the core under a time
// limit. Under the automatic protocol, a timed-out first start is retried at once with the VLESS
// Reality parameters. Every timeout stops the core before moving on. When every attempt times out,
// ConnectNodeTimeoutRetryCount-style exhaustion is thrown as ConnectNodeTimeoutRetryExhausted.
QCoro::Task<HomePageState::ConnectResult> HomePageState::_connectWithFreshNodeRetry(
    std::int64_t token, api::AuthSession session) {
  QPointer<HomePageState> self(this);
  if (!_mounted(self)) throw StateError("Widget disposed before connect retry");
  const int retryCount = _connectNodeTimeoutRetryCount();
  const int limit = retryCount + 1;
  const auto nodeTimeout = _connectNodeTimeout();
  // The plain seconds value is kept for log fields and the final error text.
  const int nodeTimeoutSeconds = _requireRuntimeConfig().connectNodeTimeoutSeconds;
  const auto fallbackTimeout =
      std::chrono::seconds(_requireRuntimeConfig().autoProtocolFallbackTimeoutSeconds);
  std::optional<api::ConnectResponse> response;
  // This generic text is only reported if no attempt runs, for example when a retry count of -1
  // makes the limit 0.
  std::string lastTimeout = "timeout";

  auto ensureCurrent = [&] {
    // A cancelled or superseded flow starts no further attempt.
    if (!_mounted(self) || !_isCurrent(token)) throw StateError("connect_superseded");
  };

  for (int attempt = 1; attempt <= limit; ++attempt) {
    ensureCurrent();
    // A node request that fails after its own retries throws out of this loop, so there is no core
    // attempt without a node.
    if (!response) {
      response = co_await _requestConnectNodeWithRetry(attempt, token, session);
      ensureCurrent();
    }
    const auto& node = response->node;
    _logInfo("connect.flow.attempt", {{"action_token", token},
                                      {"attempt", attempt},
                                      {"max_attempts", limit},
                                      {"node", node.name},
                                      {"cached", attempt >= 2}});
    // The protocol is read once per attempt, so a change during the awaits affects only the next
    // attempt.
    const VpnProtocol protocol = _selectedProtocol;
    // VLESS Reality parameters are passed only when that protocol is selected. Automatic and
    // Hysteria2 builds pass none.
    Json profile =
        node.toRuntimeProfile(modeName(_networkMode), _tunModeEnabled,
                              protocol == VpnProtocol::vlessReality ? response->vlessReality : std::nullopt);
    _logInfo("connect.flow.runtime_profile_prepared",
             {{"action_token", token}, {"attempt", attempt}, {"profile", maskedProfile(profile)}});
    _logInfo("connect.flow.before_core_connect", {{"action_token", token},
                                                  {"attempt", attempt},
                                                  {"core", _status.core},
                                                  {"connect_node_timeout_seconds", nodeTimeoutSeconds},
                                                  {"runtime_profile_summary",
                                                   {{"node_name", node.name},
                                                    {"protocol", nodeField(profile, "protocol")},
                                                    {"host", nodeField(profile, "server")},
                                                    {"port", nodeField(profile, "port")}}}});
    co_await _scheduler.yieldOnce();
    if (!self) throw StateError("Widget disposed before connect retry");
    // The automatic protocol gives its first start the fallback timeout; explicit selections use
    // the node timeout.
    const bool automatic = protocol == VpnProtocol::auto_;
    std::optional<core::VpnStatus> status =
        co_await _startCoreWithin(profile, automatic ? fallbackTimeout : nodeTimeout);
    if (!self) throw StateError("Widget disposed before connect retry");
    if (status) {
      // The exit-IP probe runs detached, so reporting the connect does not wait for it.
      _detach(_recordExitIpProbeAfterConnect(attempt, *response, token));
      _logInfo("connect.flow.core_connect_succeeded",
               {{"action_token", token}, {"attempt", attempt}, {"next_status", status->toJson()}});
      // A successful automatic start settles the selection on Hysteria2, persisted only while the
      // object is still alive.
      if (automatic && alive()) {
        _selectedProtocol = VpnProtocol::hysteria2;
        _changed();
        _persistLater();
      }
      co_return ConnectResult{*response, *status};
    }
    if (automatic) {
      _logInfo("connect.flow.auto_protocol.h2_timeout_switching_to_vless",
               {{"action_token", token},
                {"attempt", attempt},
                {"fallback_timeout_seconds", _requireRuntimeConfig().autoProtocolFallbackTimeoutSeconds},
                {"node_name", node.name}});
      // The timed-out core is stopped before the VLESS start, so two starts never overlap.
      co_await _cleanupTimedOutConnectAttempt(token);
      if (!self) throw StateError("Widget disposed before connect retry");
      ensureCurrent();
      Json vlessProfile =
          node.toRuntimeProfile(modeName(_networkMode), _tunModeEnabled, response->vlessReality);
      std::optional<core::VpnStatus> vlessStatus = co_await _startCoreWithin(vlessProfile, nodeTimeout);
      if (!self) throw StateError("Widget disposed before connect retry");
      // Success with VLESS fixes the selection on VLESS Reality for later connects.
      if (vlessStatus) {
        if (alive()) {
          _selectedProtocol = VpnProtocol::vlessReality;
          _changed();
          _persistLater();
        }
        _detach(_recordExitIpProbeAfterConnect(attempt, *response, token));
        Json next = vlessStatus->toJson();
        _logInfo("connect.flow.auto_protocol.vless_fallback_succeeded",
                 {{"action_token", token},
                  {"attempt", attempt},
                  {"next_status",
                   {{"running", next["running"]},
                    {"core", next["core"]},
                    {"active_profile", next["active_profile"]},
                    {"error", next["error"]}}}});
        co_return ConnectResult{*response, *vlessStatus};
      }
      _logWarn("connect.flow.auto_protocol.vless_fallback_timeout", {{"action_token", token},
                                                                     {"attempt", attempt},
                                                                     {"timeout_seconds", nodeTimeoutSeconds},
                                                                     {"node_name", node.name}});
      co_await _cleanupTimedOutConnectAttempt(token);
      if (!self) throw StateError("Widget disposed before connect retry");
      lastTimeout = "timeout: vless start after " + std::to_string(nodeTimeoutSeconds) + "s";
      // On the last attempt the loop breaks and the exhaustion error below is thrown; otherwise
      // the next attempt reuses the cached node.
      if (attempt == limit) {
        _logWarn("connect.flow.node_timeout_retry_exhausted", {{"action_token", token},
                                                               {"attempt", attempt},
                                                               {"max_attempts", limit},
                                                               {"retry_limit", retryCount}});
        break;
      }
      continue;
    }
    // Reached only for explicit protocols whose start timed out. The same payload is reused for
    // the exhaustion log.
    Json data = {{"action_token", token},
                 {"attempt", attempt},
                 {"max_attempts", limit},
                 {"retry_limit", retryCount},
                 {"timeout_seconds", nodeTimeoutSeconds},
                 {"node_name", node.name},
                 {"node_host", node.connection.host},
                 {"node_port", node.connection.port}};
    _logWarn("connect.flow.node_timeout", data);
    co_await _cleanupTimedOutConnectAttempt(token);
    if (!self) throw StateError("Widget disposed before connect retry");
    lastTimeout = "timeout: core start after " + std::to_string(nodeTimeoutSeconds) + "s";
    if (attempt == limit) {
      _logWarn("connect.flow.node_timeout_retry_exhausted", data);
      break;
    }
  }
  // Reached only after every attempt timed out. lastTimeout says whether the core start or the
  // VLESS start timed out last.
  throw ConnectNodeTimeoutRetryExhausted(nodeTimeoutSeconds, retryCount, lastTimeout);
}

// Two or more nodes are accepted without inspection. A single node needs a non-blank host and a
// positive port; port 0 fails. It then needs a non-blank VLESS uuid and public key when VLESS
// Reality data is present, or a non-blank protocol and password otherwise.
bool HomePageState::_hasUsableConnectNode(const api::ConnectResponse& response) {
  if (response.nodes.size() >= 2) return true;
  const auto& connection = response.node.connection;
  if (trim(connection.host).empty() || connection.port <= 0) return false;
  if (response.vlessReality) {
    return !trim(response.vlessReality->uuid).empty() && !trim(response.vlessReality->publicKey).empty();
  }
  return !trim(connection.protocol).empty() && !trim(connection.password).empty();
}

// Makes up to retryCount + 1 requests, for example two requests for a retry count of 1, with no
// delay between them. A request that succeeds but yields no usable node throws at once without
// retrying. Only thrown request errors are retried, and the last error text goes into the
// exhaustion exception.
QCoro::Task<api::ConnectResponse> HomePageState::_requestConnectNodeWithRetry(int coreAttempt,
                                                                              std::int64_t token,
                                                                              api::AuthSession session) {
  const int retryCount = _connectNodeTimeoutRetryCount();
  const int requestTimeoutSeconds = _requestTimeoutSeconds();
  const int limit = retryCount + 1;
  const auto regionCode = _connectRegionCode();
  std::string lastError;
  for (int request = 1; request <= limit; ++request) {
    std::optional<api::ConnectResponse> response;
    std::exception_ptr failure;
    try {
      response = co_await _api->connect(regionCode, session);
    } catch (...) {
      failure = std::current_exception();
    }
    if (response) {
      if (!_hasUsableConnectNode(*response)) throw RegionNoAvailableNode(regionCode);
      // The node list is cleared, so the returned response always describes exactly one node.
      api::ConnectResponse reduced = *response;
      // Accepted through the primary node alone: that node is the one to use.
      if (!reduced.nodes.empty()) reduced.node = reduced.nodes.front();
      reduced.nodes.clear();
      co_return reduced;
    }
    // Stores the latest failure's text, so exhaustion reports the final attempt's error.
    lastError = failureText(failure);
    _logWarn(request == limit ? "connect.flow.api_connect_retry_exhausted" : "connect.flow.api_connect_retry",
             {{"action_token", token},
              {"connect_attempt", coreAttempt},
              {"request_attempt", request},
              {"max_request_attempts", limit},
              {"retry_limit", retryCount},
              {"request_timeout_seconds", requestTimeoutSeconds},
              {"region_code", optText(regionCode)},
              {"error", lastError}});
  }
  throw ConnectNodeRequestRetryExhausted(requestTimeoutSeconds, retryCount, lastError);
}

// Stops the core after a timed-out start. Every error is logged and swallowed, so the retry loop
// always continues after cleanup.
QCoro::Task<void> HomePageState::_cleanupTimedOutConnectAttempt(std::int64_t token) {
  try {
    core::VpnStatus status = co_await _core->disconnect();
    _logInfo("connect.flow.node_timeout_cleanup_succeeded",
             {{"action_token", token}, {"next_status", status.toJson()}});
  } catch (const std::exception& e) {
    _logWarn("connect.flow.node_timeout_cleanup_failed", {{"action_token", token}, {"error", e.what()}});
  } catch (...) {
    _logWarn("connect.flow.node_timeout_cleanup_failed",
             {{"action_token", token}, {"error", "unknown_error"}});
  }
}

// Takes the response by value, so the detached coroutine keeps its own copy after the caller
// returns. Success requires a non-empty exit IP, a positive elapsed time and no error. Every other
// outcome, including a timeout or a thrown error, falls through to the failure log.
QCoro::Task<void> HomePageState::_recordExitIpProbeAfterConnect(int attempt, api::ConnectResponse response,
                                                                std::int64_t token) {
  const auto& node = response.node;
  int timeoutSeconds = 0;
  std::string error;
  try {
    // If reading the config throws, timeoutSeconds stays 0 in the failure log.
    timeoutSeconds = _requireRuntimeConfig().connectNodeTimeoutSeconds;
    auto result = co_await _scheduler.waitAtMost(std::chrono::seconds(timeoutSeconds), _core->probeExitIp());
    if (!result) {
      error = "timeout";
    } else if (result->error && !result->error->empty()) {
      error = *result->error;
    } else if (!result->exitIp.empty() && result->elapsedMs > 0 && !result->error) {
      _logInfo("connect.flow.exit_probe_succeeded", {{"action_token", token},
                                                     {"attempt", attempt},
                                                     {"node_name", node.name},
                                                     {"node_host", node.connection.host},
                                                     {"node_port", node.connection.port},
                                                     {"exit_ip", result->exitIp},
                                                     {"elapsed_ms", result->elapsedMs}});
      co_return;
    } else {
      error = "probe_exit_ip_failed";
    }
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown_error";
  }
  _logWarn("connect.flow.exit_probe_failed", {{"action_token", token},
                                              {"attempt", attempt},
                                              {"timeout_seconds", timeoutSeconds},
                                              {"node_name", node.name},
                                              {"node_host", node.connection.host},
                                              {"node_port", node.connection.port},
                                              {"error", error}});
}

// Taking a cancel token makes the pending connect non-current, so its later results are discarded
// or its core is stopped. Local state is reset to idle at once, before the core is synchronised,
// so the UI reflects the cancel immediately.
QCoro::Task<void> HomePageState::_cancelPendingConnect() {
  const std::int64_t token = _nextActionToken(ActionKind::cancel);
  _logWarn("connect.flow.cancel_requested",
           {{"action_token", token},
            {"had_active_session_id", _activeSessionId ? Json(*_activeSessionId) : Json(nullptr)}});
  _heartbeatTimer.cancel();
  _busy = false;
  _status = core::VpnStatus::idle();
  _activeSessionId.reset();
  _changed();
  _showNotice(AppNoticeType::warning, std::string(_l10n().noticeCancelConnectMsg()),
              std::string(_l10n().noticeCancelConnect()));
  co_await _syncCancelledConnect(token);
}

// Disconnects the core and reads back its real status. That status is applied only if this cancel
// is still the latest action.
QCoro::Task<void> HomePageState::_syncCancelledConnect(std::int64_t token) {
  QPointer<HomePageState> self(this);
  _logInfo("connect.flow.cancel_sync_started", {{"action_token", token}});
  std::exception_ptr failure;
  try {
    co_await _core->disconnect();
    core::VpnStatus status = co_await _core->queryStatus();
    if (!self) co_return;
    if (!_mounted(self) || !_isCurrent(token)) {
      _logWarn("connect.flow.cancel_sync_aborted",
               {{"action_token", token}, {"mounted", alive()}, {"latest_action_token", _latestActionToken}});
      co_return;
    }
    _status = status;
    _changed();
    _logInfo("connect.flow.cancel_sync_completed", {{"action_token", token},
                                                    {"status",
                                                     {{"running", status.running},
                                                      {"error", optText(status.error)},
                                                      {"runtime_config", status.runtimeConfig},
                                                      {"log_dir", status.logDir}}}});
  } catch (...) {
    failure = std::current_exception();
  }
  // Returns quietly when the sync succeeded or the object is gone. An error notice appears only
  // while this cancel is still current.
  if (!failure || !self) co_return;
  _logError("connect.flow.cancel_sync_failed", {{"action_token", token}, {"error", failureText(failure)}});
  if (_mounted(self) && _isCurrent(token)) {
    _showNotice(AppNoticeType::failure, _friendly(failure, UserFacingOperation::cancelConnect),
                std::string(_l10n().noticeCancelConnectFailed()));
  }
}

}  // namespace miraxo::controller
