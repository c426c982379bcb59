// Sign-in, registration, sign-out and the heartbeat with its enforcements.

#include "app/controller/controller_errors.h"
#include "app/controller/home_page_state.h"
#include "app/l10n/fixed_texts.h"
#include "common/iso_time.h"
#include "common/text.h"

namespace miraxo::controller {
namespace {

Json isoOrNull(const std::optional<TimePoint>& tp) {
  return tp ? Json(formatIsoLocal(*tp)) : Json(nullptr);
}

// Prefers the username the server returns. When that is empty it falls back to the name the user
// typed, so a blank server name still yields "welcome back, <typed>".
std::string shownName(const api::AuthSession& session, const std::string& typed) {
  return session.user.username.empty() ? typed : session.user.username;
}

}  // namespace

// Gives the value as local ISO text, or JSON null when absent, so that optional times can go into
// log fields.
void HomePageState::_applySignedIn(const api::AuthSession& session) {
  _session = session;
  _surface = UserSurface::none;
  _section = AppSection::home;
  _heartbeatFailureCount = 0;
  _lastHeartbeatAt = session.lastHeartbeatAt;
  _serverTime = session.serverTime;
  _changed();
}

// Also drops the active session id. It opens the auth surface so the sign-in page shows, but it
// leaves the section as it was.
void HomePageState::_applySignedOut() {
  _session.reset();
  _activeSessionId.reset();
  _heartbeatFailureCount = 0;
  _lastHeartbeatAt.reset();
  _serverTime.reset();
  _surface = UserSurface::auth;
  _changed();
}

// A second sign-in while `_authBusy` is set returns false at once. `self` is a `QPointer`, so
// after each await the code can tell whether the page object was destroyed while it waited.
QCoro::Task<bool> HomePageState::_login(std::string username, std::string password) {
  if (_authBusy) co_return false;
  QPointer<HomePageState> self(this);
  _logInfo("auth.login.started", {{"username", username}});
  _authBusy = true;
  _changed();
  // The exception is only captured inside the catch. It is classified afterwards, once `self` has
  // been checked, so nothing touches members of a destroyed page.
  std::exception_ptr failure;
  try {
    api::AuthSession session = co_await _api->login(username, password);
    if (!_mounted(self)) co_return false;
    _applySignedIn(session);
    _startHeartbeat(false);
    const std::string name = shownName(session, username);
    _showNotice(AppNoticeType::success, _l10n().welcomeBackUser(name),
                std::string(fixed_text::signInSyncedTitle(_effectiveLanguage())));
    _logInfo("auth.login.succeeded",
             {{"username", name}, {"device_id", session.deviceId}, {"status", session.user.status}});
    _authBusy = false;
    _changed();
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return false;
  try {
    // Rethrows so the handlers below can pick by type. A device-limit error shows the server's
    // message in the user's language; any other error gets the friendly text for the login
    // operation.
    std::rethrow_exception(failure);
  } catch (const api::DeviceLimitExceededException& limit) {
    const std::string message = limit.messageFor(_activeLanguageTagForServerMessage());
    _logWarn("auth.login.device_limit_exceeded",
             {{"username", username}, {"device_count", limit.deviceCount()}});
    if (alive()) {
      _showNotice(AppNoticeType::failure, message, std::string(_l10n().noticeDeviceLimitExceeded()));
    }
  } catch (...) {
    _logError("auth.login.failed", {{"username", username}, {"error", failureText(failure)}});
    if (alive()) {
      _showNotice(AppNoticeType::failure, _friendly(failure, UserFacingOperation::login),
                  std::string(_l10n().noticeLoginFailed()));
    }
  }
  // `_authBusy` is cleared only on a live page; a disposed page is left as it stands.
  if (alive()) {
    _authBusy = false;
    _changed();
  }
  co_return false;
}

// Registration hands `_regions` to the server. When the list is still empty, regions are synced
// first. `_authBusy` is raised only after that sync.
QCoro::Task<bool> HomePageState::_register(std::string username, std::string password) {
  if (_authBusy) co_return false;
  QPointer<HomePageState> self(this);
  _logInfo("auth.register.started",
           {{"username", username},
            {"regions_count", _regions.size()},
            {"selected_region_code", _selectedRegionCode ? Json(*_selectedRegionCode) : Json(nullptr)}});
  std::exception_ptr failure;
  try {
    if (_regions.empty()) {
      co_await _syncRegions(false);
      if (!_mounted(self)) co_return false;
    }
    _authBusy = true;
    _changed();
    api::AuthSession session = co_await _api->registerAccount(username, password, _regions);
    if (!_mounted(self)) co_return false;
    _applySignedIn(session);
    _startHeartbeat(false);
    _showNotice(AppNoticeType::success, std::string(_l10n().noticeRegisterSuccessMsg()),
                std::string(_l10n().noticeRegisterSuccess()));
    _logInfo("auth.register.succeeded", {{"username", shownName(session, username)},
                                         {"device_id", session.deviceId},
                                         {"status", session.user.status}});
    _authBusy = false;
    _changed();
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return false;
  _logError("auth.register.failed", {{"username", username}, {"error", failureText(failure)}});
  if (alive()) {
    _showNotice(AppNoticeType::failure, _friendly(failure, UserFacingOperation::registration),
                std::string(_l10n().noticeRegisterFailed()));
    _authBusy = false;
    _changed();
  }
  co_return false;
}

// The health monitor stops first. A running core is disconnected before the server logout, and the
// flow returns quietly if the page is destroyed during that wait. `_api->logout()` is not awaited.
QCoro::Task<void> HomePageState::_logout() {
  QPointer<HomePageState> self(this);
  _stopConnectionHealthMonitor();
  if (_status.running) {
    co_await _disconnect();
    if (!self) co_return;
  }
  _api->logout();
  if (!_mounted(self)) co_return;
  _applySignedOut();
  _showNotice(AppNoticeType::info, std::string(_l10n().noticeLoggedOutMsg()),
              std::string(_l10n().noticeLoggedOut()));
}

// Clears every cache and then runs the full sign-out, including the disconnect.
QCoro::Task<void> HomePageState::_clearCacheAndLogout() {
  QPointer<HomePageState> self(this);
  _api->clearAllCache();
  if (!_mounted(self)) co_return;
  co_await _logout();
}

// ---- heartbeat ----

int HomePageState::_heartbeatFailureDisconnectThreshold() const {
  // The call sites shown reach this only when `_runtimeConfig` is set (the failure path checks it
  // before enforcing).
  return _requireRuntimeConfig().heartbeatFailureDisconnectThreshold;
}

// Maps the effective app language to the tag used in server message maps. Any language not listed,
// simplified Chinese included, gets "zh-CN".
std::string HomePageState::_activeLanguageTagForServerMessage() const {
  switch (_effectiveLanguage()) {
    case AppLanguage::en:
      return "en";
    case AppLanguage::ru:
      return "ru";
    case AppLanguage::zhTw:
      return "zh-TW";
    default:
      return "zh-CN";
  }
}

// Fallback order: the message under the active tag, then "zh-CN", then the first non-blank string
// in the object's iteration order, then the local text. Blank means empty after trimming. Example:
// language en with messages {"en": " ", "ru": "X"} gives "X".
std::string HomePageState::_resolveDeviceLimitExceededMessage(const Json& messages) const {
  auto textAt = [&](const std::string& tag) -> std::optional<std::string> {
    if (!messages.is_object() || !messages.contains(tag) || !messages[tag].is_string()) return std::nullopt;
    auto text = messages[tag].get<std::string>();
    if (trim(text).empty()) return std::nullopt;
    return text;
  };
  if (auto own = textAt(_activeLanguageTagForServerMessage())) return *own;
  if (auto base = textAt("zh-CN")) return *base;
  if (messages.is_object()) {
    for (const auto& [tag, value] : messages.items()) {
      if (value.is_string() && !trim(value.get<std::string>()).empty()) return value.get<std::string>();
    }
  }
  return std::string(_l10n().noticeDeviceLimitExceededMsg());
}

// Writes only while dev mode is unlocked. Each entry is the local time, the level and the text,
// with an empty fourth field.
void HomePageState::_appendHeartbeatLog(const std::string& level, const std::string& text) {
  if (!_devModeUnlocked) return;
  core::appendHeartbeatLog({formatIsoLocal(_scheduler.now()), level, text, ""});
}

// Cancelling the timer and bumping `_heartbeatGeneration` makes any tick from an earlier chain see
// a mismatch and stop re-arming. The guardian monitor starts even without a session. The periodic
// timer is armed only while the core runs. The immediate heartbeat is detached.
void HomePageState::_startHeartbeat(bool triggerImmediately) {
  _heartbeatTimer.cancel();
  _heartbeatTimer = TimerHandle();
  const int generation = ++_heartbeatGeneration;
  _startGuardianMonitor();
  if (!_session || !_runtimeConfig) return;
  if (_status.running) _armHeartbeatTimer(generation);
  if (triggerImmediately) _detach(_performHeartbeat(false, "startup"));
}

void HomePageState::_armHeartbeatTimer(int generation) {
  // The interval is jittered. For example, a draw of 17 gives 67 seconds between ticks.
  const int seconds = 50 + _randomInt(0, 50);
  _logInfo("heartbeat.timer.start",
           {{"active_session_id", _activeSessionId ? Json(*_activeSessionId) : Json(nullptr)},
            {"interval_seconds", seconds},
            {"has_session", true},
            {"device_id", _session ? _session->deviceId : std::string()}});
  _appendHeartbeatLog("INFO", "heartbeat.timer.start interval_s=" + std::to_string(seconds));
  QPointer<HomePageState> self(this);
  // The callback captures the `QPointer` and the generation rather than `this`, so a timer firing
  // after the page is gone does nothing.
  _heartbeatTimer = _scheduler.singleShot(std::chrono::seconds(seconds), [self, generation] {
    if (_mounted(self)) self->_detach(self->_heartbeatTick(generation));
  });
}

// A tick whose generation is stale exits before any request. Exceptions derived from
// `std::exception` are logged rather than propagated. The next tick is armed only if no
// `_startHeartbeat` replaced this chain while the request ran.
QCoro::Task<void> HomePageState::_heartbeatTick(int generation) {
  QPointer<HomePageState> self(this);
  if (_heartbeatGeneration != generation) co_return;
  try {
    co_await _performHeartbeat(false, "timer");
  } catch (const std::exception& e) {
    if (self) _logWarn("heartbeat.tick.internal_error", {{"error", e.what()}});
  }
  if (!_mounted(self)) co_return;
  if (_heartbeatGeneration == generation) _armHeartbeatTimer(generation);
}

// `notify` chooses between the visible "synced" success notice and, on failure, a failure notice
// instead of a background warning. `source` only labels the logs.
QCoro::Task<void> HomePageState::_performHeartbeat(bool notify, std::string source) {
  QPointer<HomePageState> self(this);
  const auto startedAt = _scheduler.monotonicNow();
  if (!_session) {
    _logWarn("heartbeat.tick.skipped",
             {{"reason", "session_missing"},
              {"running", _status.running},
              {"active_session_id", _activeSessionId ? Json(*_activeSessionId) : Json(nullptr)}});
    co_return;
  }
  // The session id is read before the request, so every log line of this tick names the same
  // session even if it changes during the await.
  const Json activeSession = _activeSessionId ? Json(*_activeSessionId) : Json(nullptr);
  std::exception_ptr failure;
  try {
    _logInfo("heartbeat.tick.request", {{"source", source},
                                        {"active_session_id", activeSession},
                                        {"username", _session->username},
                                        {"device_id", _session->deviceId},
                                        {"started_at", formatIsoLocal(_scheduler.now())}});
    // On success the server's session replaces the stored one, the failure count restarts at zero,
    // and both times are updated.
    api::HeartbeatResult result = co_await _api->heartbeat(*_session);
    if (!_mounted(self)) co_return;
    _session = result.session;
    _heartbeatFailureCount = 0;
    _lastHeartbeatAt = result.lastHeartbeatAt;
    _serverTime = result.serverTime;
    _changed();
    const auto elapsed = _elapsedMs(startedAt);
    _logInfo("heartbeat.tick.success", {{"source", source},
                                        {"active_session_id", activeSession},
                                        {"status", result.status},
                                        {"synced_at", formatIsoLocal(result.syncedAt)},
                                        {"elapsed_ms", elapsed}});
    _appendHeartbeatLog("SUCCESS", "heartbeat.tick.success source=" + source +
                                       " elapsed_ms=" + std::to_string(elapsed) + "ms");
    // When enforcement acted (sign-out or disconnect), the success notice is skipped because it
    // would contradict what just happened.
    const bool acted = co_await _enforceHeartbeatConnectionState(result, source);
    if (acted || !_mounted(self)) co_return;
    if (notify) {
      _showNotice(AppNoticeType::success, std::string(_l10n().noticeSyncedMsg()),
                  std::string(_l10n().noticeSynced()));
    }
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // The count grows even on a disposed page; only the change notification depends on `alive()`.
  const int count = _heartbeatFailureCount + 1;
  _heartbeatFailureCount = count;
  if (alive()) _changed();
  // Before the configuration is loaded there is no threshold: the failure is
  // counted and reported, and no disconnect can be decided.
  const int threshold = _runtimeConfig ? _runtimeConfig->heartbeatFailureDisconnectThreshold : 0;
  const auto elapsed = _elapsedMs(startedAt);
  _logError("heartbeat.tick.failure",
            {{"source", source},
             {"active_session_id", activeSession},
             {"failure_count", count},
             {"disconnect_threshold", _runtimeConfig ? Json(threshold) : Json(nullptr)},
             {"elapsed_ms", elapsed},
             {"error", failureText(failure)}});
  // The log line reads like "fail=2/3". Without a configuration the threshold part shows 0.
  _appendHeartbeatLog("ERROR", "heartbeat.tick.failure source=" + source + " fail=" + std::to_string(count) +
                                   "/" + std::to_string(threshold) + " elapsed_ms=" +
                                   std::to_string(elapsed) + "ms error=" + failureText(failure));
  // Only with a configuration can the failure lead to a disconnect; when enforcement acted, no
  // extra notice is shown.
  if (_runtimeConfig) {
    const bool acted = co_await _enforceHeartbeatFailureDisconnect(count, source);
    if (acted || !_mounted(self)) co_return;
  }
  if (!alive()) co_return;
  const std::string message = _friendly(failure, UserFacingOperation::heartbeat);
  // A user-requested sync reports a failure; a background tick reports only a warning.
  if (notify) {
    _showNotice(AppNoticeType::failure, message, std::string(_l10n().noticeBgSyncFailed()));
  } else {
    _showNotice(AppNoticeType::warning, message, std::string(_l10n().noticeBgCheckAbnormal()));
  }
}

// Checks run in this order. A removed device signs out fully. An exceeded device limit disconnects
// but keeps the session. After that, only while connected, a forbidden or expired account forces a
// disconnect. Returns true whenever it acted.
QCoro::Task<bool> HomePageState::_enforceHeartbeatConnectionState(api::HeartbeatResult result,
                                                                  std::string source) {
  QPointer<HomePageState> self(this);
  const Json activeSession = _activeSessionId ? Json(*_activeSessionId) : Json(nullptr);
  if (result.deviceRemoved) {
    _logWarn("heartbeat.tick.device_removed",
             {{"source", source}, {"active_session_id", activeSession}, {"was_running", _status.running}});
    // Both timers and the health monitor stop before the disconnect is awaited, so no tick or poll
    // runs during the sign-out.
    _heartbeatTimer.cancel();
    _heartbeatTimer = TimerHandle();
    _guardianTimer.cancel();
    _guardianTimer = TimerHandle();
    _stopConnectionHealthMonitor();
    if (_status.running) {
      co_await _disconnect();
      if (!self) co_return true;
    }
    _api->logout();
    if (_mounted(self)) {
      _applySignedOut();
      _showNotice(AppNoticeType::warning, std::string(_l10n().noticeDeviceRemovedLogoutMsg()),
                  std::string(_l10n().noticePleaseLogin()));
    }
    co_return true;
  }
  // Either the result's flag or the session's flag is enough.
  if (result.deviceLimitExceeded || result.session.deviceLimitExceeded) {
    const std::string message = _resolveDeviceLimitExceededMessage(result.session.deviceLimitMessages);
    _logWarn("heartbeat.tick.device_limit_exceeded",
             {{"source", source}, {"active_session_id", activeSession}, {"was_running", _status.running}});
    if (_status.running) {
      co_await _disconnect();
      if (!self) co_return true;
    }
    if (_mounted(self)) {
      _showNotice(AppNoticeType::warning, message, std::string(_l10n().noticeDeviceLimitExceeded()));
    }
    co_return true;
  }
  // Account status matters only while connected. Returning false here lets the caller show its
  // success notice.
  if (!_status.running) co_return false;
  const std::string& heartbeatStatus = result.status;
  const std::string& userStatus = result.session.user.status;
  // Expiry is judged against the session's server time when present, else the result's. For
  // example, a `validUntilAt` earlier than that time counts as expired even if both status strings
  // look normal.
  const auto serverTime =
      result.session.serverTime ? result.session.serverTime : std::optional<TimePoint>(result.serverTime);
  const bool forbidden = isUserForbidden(heartbeatStatus) || isUserForbidden(userStatus);
  const bool expired = isExpiredStatus(heartbeatStatus) || isExpiredStatus(userStatus) ||
                       isMembershipExpired(result.session.user.validUntilAt, serverTime);
  if (!forbidden && !expired) co_return false;
  _logWarn("heartbeat.tick.force_disconnect",
           {{"source", source},
            {"reason", forbidden ? "forbidden" : "expired"},
            {"heartbeat_status", heartbeatStatus},
            {"user_status", userStatus},
            {"active_session_id", activeSession},
            {"server_time", isoOrNull(serverTime)},
            {"valid_until_at", isoOrNull(result.session.user.validUntilAt)}});
  co_await _disconnect();
  if (_mounted(self)) {
    _showNotice(AppNoticeType::warning,
                std::string(forbidden ? _l10n().noticeForbiddenMsg() : _l10n().noticeMemberExpiredMsg()),
                std::string(_l10n().noticeConnectFailed()));
  }
  co_return true;
}

// With a threshold of 3, failure counts 1 and 2 return false with no action, and count 3
// disconnects a running core and shows the dialog.
QCoro::Task<bool> HomePageState::_enforceHeartbeatFailureDisconnect(int count, std::string source) {
  QPointer<HomePageState> self(this);
  const int threshold = _heartbeatFailureDisconnectThreshold();
  if (count < threshold) co_return false;
  const bool wasRunning = _status.running;
  _logWarn("heartbeat.tick.failure_disconnect",
           {{"source", source},
            {"failure_count", count},
            {"disconnect_threshold", threshold},
            {"active_session_id", _activeSessionId ? Json(*_activeSessionId) : Json(nullptr)},
            {"was_running", wasRunning}});
  if (wasRunning) {
    co_await _disconnect();
    if (!self) co_return true;
  }
  if (_mounted(self)) {
    // Timers stay stopped while the dialog is open, so no new failures pile up behind it.
    _heartbeatTimer.cancel();
    _heartbeatTimer = TimerHandle();
    _guardianTimer.cancel();
    _guardianTimer = TimerHandle();
    const auto& l10n = _l10n();
    const std::string title(wasRunning ? l10n.noticeAutoDisconnected() : l10n.noticeHeartbeatAbnormal());
    // Waits until the user closes the dialog. Only then is the count reset and the heartbeat
    // restarted, and that restart arms the timer only if the core is still running.
    co_await _deps.ui->showHeartbeatFailureDialog(title, l10n.noticeHeartbeatFailBody(count, wasRunning));
    if (!self) co_return true;
    _heartbeatFailureCount = 0;
    if (alive()) {
      _changed();
      _startHeartbeat(false);
    }
  }
  co_return true;
}

// Entering home triggers a heartbeat only when signed in and disconnected, since a running core
// has its own timer. The 5-second monotonic throttle means entries at t=0 s and t=3 s send one
// request, while one at t=6 s sends another.
void HomePageState::_triggerHomeHeartbeatIfNeeded() {
  if (!_session || _status.running) return;
  const auto now = _scheduler.monotonicNow();
  if (_lastHomeHeartbeatAt && now - *_lastHomeHeartbeatAt < std::chrono::seconds(5)) return;
  _lastHomeHeartbeatAt = now;
  _detach(_performHeartbeat(false, "home_enter"));
}

}  // namespace miraxo::controller
