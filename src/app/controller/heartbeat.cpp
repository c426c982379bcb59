// The heartbeat: its timer, one beat, and what a beat's answer or a run of
// failed beats enforces.

#include "app/controller/connection_flow.h"
#include "app/controller/connection_monitors.h"
#include "app/controller/home_page_state.h"
#include "app/controller/session_flow.h"
#include "app/core_bridge/connection_log.h"
#include "common/iso_time.h"

namespace miraxo::controller {

// Writes to the heartbeat log only while developer mode is unlocked. The entry has a local ISO
// timestamp and an empty last field.
void SessionFlow::_appendHeartbeatLog(const std::string& level, const std::string& text) {
  if (!_page.devModeUnlocked()) return;
  core::appendHeartbeatLog({formatIsoLocal(_context.scheduler().now()), level, text, ""});
}

void SessionFlow::cancelHeartbeatTimer() {
  _heartbeatTimer.cancel();
  // The handle is replaced after cancel so that no old timer stays referenced.
  _heartbeatTimer = TimerHandle();
}

void SessionFlow::startHeartbeat(bool triggerImmediately) {
  cancelHeartbeatTimer();
  // Bumping the generation makes every tick already scheduled by an earlier call end without doing
  // anything.
  const int generation = ++_heartbeatGeneration;
  _page.monitors().startGuardianMonitor();
  // The guardian monitor is started even when the heartbeat cannot run because there is no session
  // or no configuration yet.
  if (!_page.session() || !_page.runtimeConfig()) return;
  // The repeating timer is armed only while connected. An immediate beat still runs when
  // disconnected, as long as a session and a configuration exist.
  if (_page.running()) _armHeartbeatTimer(generation);
  if (triggerImmediately) _context.detach(performHeartbeat(false, "startup"));
}

void SessionFlow::_armHeartbeatTimer(int generation) {
  // The interval is 50 seconds plus randomInt(0, 50). For example, an offset of 17 gives a
  // 67-second wait.
  const int seconds = 50 + _context.randomInt(0, 50);
  const auto& session = _page.session();
  _context.info("heartbeat.timer.start", {{"active_session_id", optionalJson(_page.activeSessionId())},
                                          {"interval_seconds", seconds},
                                          {"has_session", true},
                                          {"device_id", session ? session->deviceId : std::string()}});
  _appendHeartbeatLog("INFO", "heartbeat.timer.start interval_s=" + std::to_string(seconds));
  const PageWatch page = _context.watch();
  // The callback captures this, so it relies on the page watch. Nothing runs once the page is no
  // longer mounted.
  _heartbeatTimer = _context.scheduler().singleShot(std::chrono::seconds(seconds), [this, page, generation] {
    if (page.mounted()) _context.detach(_heartbeatTick(generation));
  });
}

QCoro::Task<void> SessionFlow::_heartbeatTick(int generation) {
  // A tick from a superseded schedule stops here and does not re-arm, which ends that chain.
  if (_heartbeatGeneration != generation) co_return;  // a newer schedule exists
  const PageWatch page = _context.watch();
  // An internal error is only logged, and the timer is re-armed below, so one bad beat does not
  // stop the heartbeat.
  try {
    QCoro::Task<void> beat = performHeartbeat(false, "timer");
    co_await beat;
  } catch (const std::exception& e) {
    if (page.exists()) _context.warn("heartbeat.tick.internal_error", {{"error", e.what()}});
  }
  if (!page.mounted()) co_return;
  // Re-arming does not check the running state, so a chain started while connected keeps beating
  // until startHeartbeat or cancelHeartbeatTimer changes it.
  if (_heartbeatGeneration == generation) _armHeartbeatTimer(generation);
}

// notify is true only for a manual refresh. It decides between a success notice and a failure
// notice or a quieter warning. source only labels the logs.
QCoro::Task<void> SessionFlow::performHeartbeat(bool notify, std::string source) {
  const PageWatch page = _context.watch();
  const auto startedAt = _context.scheduler().monotonicNow();
  const Json activeSession = optionalJson(_page.activeSessionId());
  if (!_page.session()) {
    _context.warn(
        "heartbeat.tick.skipped",
        {{"reason", "session_missing"}, {"running", _page.running()}, {"active_session_id", activeSession}});
    co_return;
  }
  std::exception_ptr failure;
  try {
    // The session is copied so that the request is not affected by page changes during the await.
    const api::AuthSession session = *_page.session();
    _context.info("heartbeat.tick.request", {{"source", source},
                                             {"active_session_id", activeSession},
                                             {"username", session.username},
                                             {"device_id", session.deviceId},
                                             {"started_at", formatIsoLocal(_context.scheduler().now())}});
    QCoro::Task<api::HeartbeatResult> beating = _context.api().heartbeat(session);
    const api::HeartbeatResult result = co_await beating;
    // If the page was unmounted meanwhile, the answer is dropped without being applied or counted.
    if (!page.mounted()) co_return;
    _applyHeartbeat(result, source, activeSession, startedAt);
    QCoro::Task<bool> enforcing = _enforceHeartbeatConnectionState(result, source);
    const bool acted = co_await enforcing;
    // When enforcement acted, it has already shown its own notice, so the success notice is
    // skipped.
    if (acted || !page.mounted()) co_return;
    if (notify) {
      const auto& l10n = _context.l10n();
      _context.notice(AppNoticeType::success, std::string(l10n.noticeSyncedMsg()), l10n.noticeSynced());
    }
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // exists() rather than mounted(): the failure is still counted on a page that is disposed but
  // not yet destroyed.
  if (!page.exists()) co_return;
  QCoro::Task<void> reporting =
      _onHeartbeatFailure(failure, notify, std::move(source), activeSession, startedAt);
  co_await reporting;
}

void SessionFlow::_applyHeartbeat(const api::HeartbeatResult& result, const std::string& source,
                                  const Json& activeSession,
                                  std::chrono::steady_clock::time_point startedAt) {
  _page.setSession(result.session);
  // A success resets the count, so only consecutive failures reach the disconnect threshold.
  _page.setHeartbeatFailureCount(0);
  _page.setLastHeartbeatAt(result.lastHeartbeatAt);
  _page.setServerTime(result.serverTime);
  const auto elapsed = _context.elapsedMs(startedAt);
  _context.info("heartbeat.tick.success", {{"source", source},
                                           {"active_session_id", activeSession},
                                           {"status", result.status},
                                           {"synced_at", formatIsoLocal(result.syncedAt)},
                                           {"elapsed_ms", elapsed}});
  _appendHeartbeatLog(
      "SUCCESS", "heartbeat.tick.success source=" + source + " elapsed_ms=" + std::to_string(elapsed) + "ms");
}

QCoro::Task<void> SessionFlow::_onHeartbeatFailure(std::exception_ptr failure, bool notify,
                                                   std::string source, Json activeSession,
                                                   std::chrono::steady_clock::time_point startedAt) {
  const PageWatch page = _context.watch();
  // Counted also on a disposed page (nothing is shown there).
  const int count = _page.heartbeatFailureCount() + 1;
  _page.setHeartbeatFailureCount(count);
  // Before the configuration is loaded there is no threshold: the failure is
  // counted and reported, and no disconnect can be decided.
  const auto& config = _page.runtimeConfig();
  // With no configuration the threshold is logged as null and written as 0 in the heartbeat log,
  // for example "fail=3/0".
  const int threshold = config ? config->heartbeatFailureDisconnectThreshold : 0;
  const auto elapsed = _context.elapsedMs(startedAt);
  _context.error("heartbeat.tick.failure",
                 {{"source", source},
                  {"active_session_id", activeSession},
                  {"failure_count", count},
                  {"disconnect_threshold", config ? Json(threshold) : Json(nullptr)},
                  {"elapsed_ms", elapsed},
                  {"error", failureText(failure)}});
  _appendHeartbeatLog("ERROR", "heartbeat.tick.failure source=" + source + " fail=" + std::to_string(count) +
                                   "/" + std::to_string(threshold) + " elapsed_ms=" +
                                   std::to_string(elapsed) + "ms error=" + failureText(failure));
  // The disconnect check calls requireRuntimeConfig, so it runs only when a configuration is
  // present.
  if (config) {
    QCoro::Task<bool> enforcing = _enforceHeartbeatFailureDisconnect(count, source);
    const bool acted = co_await enforcing;
    if (acted || !page.mounted()) co_return;
  }
  if (!page.mounted()) co_return;
  const auto& l10n = _context.l10n();
  // The heartbeat operation maps to the login or not-ready texts when they match, and otherwise to
  // the generic heartbeat-failed text.
  const std::string message = _context.friendly(failure, UserFacingOperation::heartbeat);
  if (notify) {
    _context.notice(AppNoticeType::failure, message, l10n.noticeBgSyncFailed());
  } else {
    _context.notice(AppNoticeType::warning, message, l10n.noticeBgCheckAbnormal());
  }
}

QCoro::Task<bool> SessionFlow::_enforceHeartbeatConnectionState(api::HeartbeatResult result,
                                                                std::string source) {
  // Order of precedence: a removed device signs out, then a device-limit flag on the result or the
  // session, and only then the status checks.
  if (result.deviceRemoved) {
    QCoro::Task<bool> signingOut = _enforceDeviceRemoved(std::move(source));
    co_return co_await signingOut;
  }
  if (result.deviceLimitExceeded || result.session.deviceLimitExceeded) {
    QCoro::Task<bool> limiting = _enforceDeviceLimit(std::move(result), std::move(source));
    co_return co_await limiting;
  }
  // Forbidden and expired statuses force a disconnect only while connected. Otherwise nothing is
  // done.
  if (!_page.running()) co_return false;
  const PageWatch page = _context.watch();
  const std::string& heartbeatStatus = result.status;
  const std::string& userStatus = result.session.user.status;
  // The session's own server time is preferred, and the heartbeat's time is the fallback.
  const auto serverTime =
      result.session.serverTime ? result.session.serverTime : std::optional<TimePoint>(result.serverTime);
  // When both apply, forbidden decides the logged reason and the notice.
  const bool forbidden = isUserForbidden(heartbeatStatus) || isUserForbidden(userStatus);
  const bool expired = isExpiredStatus(heartbeatStatus) || isExpiredStatus(userStatus) ||
                       isMembershipExpired(result.session.user.validUntilAt, serverTime);
  if (!forbidden && !expired) co_return false;
  _context.warn("heartbeat.tick.force_disconnect",
                {{"source", source},
                 {"reason", forbidden ? "forbidden" : "expired"},
                 {"heartbeat_status", heartbeatStatus},
                 {"user_status", userStatus},
                 {"active_session_id", optionalJson(_page.activeSessionId())},
                 {"server_time", isoOrNull(serverTime)},
                 {"valid_until_at", isoOrNull(result.session.user.validUntilAt)}});
  QCoro::Task<void> stopping = _page.connectionFlow().disconnect();
  co_await stopping;
  if (page.mounted()) {
    const auto& l10n = _context.l10n();
    _context.notice(AppNoticeType::warning,
                    std::string(forbidden ? l10n.noticeForbiddenMsg() : l10n.noticeMemberExpiredMsg()),
                    l10n.noticeConnectFailed());
  }
  co_return true;
}

QCoro::Task<bool> SessionFlow::_enforceDeviceRemoved(std::string source) {
  const PageWatch page = _context.watch();
  _context.warn("heartbeat.tick.device_removed",
                {{"source", source},
                 {"active_session_id", optionalJson(_page.activeSessionId())},
                 {"was_running", _page.running()}});
  // The timer and both monitors stop before the disconnect, so no further beat or monitor runs
  // against a session being removed.
  cancelHeartbeatTimer();
  _page.monitors().stopGuardianMonitor();
  _page.monitors().stopHealthMonitor();
  QCoro::Task<void> stopping = _disconnectIfRunning();
  co_await stopping;
  if (!page.exists()) co_return true;
  // Logout runs whenever the page still exists. Resetting the page state and showing the notice
  // need it to be mounted.
  _context.api().logout();
  if (page.mounted()) {
    _page.applySignedOut();
    const auto& l10n = _context.l10n();
    _context.notice(AppNoticeType::warning, std::string(l10n.noticeDeviceRemovedLogoutMsg()),
                    l10n.noticePleaseLogin());
  }
  co_return true;
}

QCoro::Task<bool> SessionFlow::_enforceDeviceLimit(api::HeartbeatResult result, std::string source) {
  const PageWatch page = _context.watch();
  // The session keeps its flag, so the connect button refuses until a later
  // heartbeat clears it.
  const std::string message = resolveDeviceLimitExceededMessage(result.session.deviceLimitMessages);
  _context.warn("heartbeat.tick.device_limit_exceeded",
                {{"source", source},
                 {"active_session_id", optionalJson(_page.activeSessionId())},
                 {"was_running", _page.running()}});
  QCoro::Task<void> stopping = _disconnectIfRunning();
  co_await stopping;
  if (page.mounted()) {
    _context.notice(AppNoticeType::warning, message, _context.l10n().noticeDeviceLimitExceeded());
  }
  co_return true;
}

QCoro::Task<bool> SessionFlow::_enforceHeartbeatFailureDisconnect(int count, std::string source) {
  const PageWatch page = _context.watch();
  const int threshold = _context.requireRuntimeConfig().heartbeatFailureDisconnectThreshold;
  // With a threshold of 3, failures 1 and 2 return false and the third disconnects. A threshold of
  // 1 or less disconnects on the first failure.
  if (count < threshold) co_return false;
  const bool wasRunning = _page.running();
  _context.warn("heartbeat.tick.failure_disconnect",
                {{"source", source},
                 {"failure_count", count},
                 {"disconnect_threshold", threshold},
                 {"active_session_id", optionalJson(_page.activeSessionId())},
                 {"was_running", wasRunning}});
  QCoro::Task<void> stopping = _disconnectIfRunning();
  co_await stopping;
  if (!page.mounted()) co_return true;
  // The timer and guardian are stopped only after the disconnect and while the dialog is open, so
  // no beats pile up behind it.
  cancelHeartbeatTimer();
  _page.monitors().stopGuardianMonitor();
  const auto& l10n = _context.l10n();
  const std::string title(wasRunning ? l10n.noticeAutoDisconnected() : l10n.noticeHeartbeatAbnormal());
  QCoro::Task<void> dialog =
      _context.ui()->showHeartbeatFailureDialog(title, l10n.noticeHeartbeatFailBody(count, wasRunning));
  co_await dialog;
  if (!page.exists()) co_return true;
  // After the dialog closes, the count starts again from zero and the heartbeat restarts without
  // an immediate beat.
  _page.setHeartbeatFailureCount(0);
  if (page.mounted()) startHeartbeat(false);
  co_return true;
}

void SessionFlow::triggerHomeHeartbeatIfNeeded() {
  // A beat on entering the home section happens only when signed in and not connected, because the
  // connected timer already covers the other case.
  if (!_page.session() || _page.running()) return;
  const auto now = _context.scheduler().monotonicNow();
  // A monotonic five-second throttle, so quickly switching back to home sends at most one beat per
  // five seconds.
  if (_lastHomeHeartbeatAt && now - *_lastHomeHeartbeatAt < std::chrono::seconds(5)) return;
  _lastHomeHeartbeatAt = now;
  _context.detach(performHeartbeat(false, "home_enter"));
}

}  // namespace miraxo::controller
