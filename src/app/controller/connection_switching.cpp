// Disconnecting, and the switches that need a reconnect (traffic mode, TUN
// mode) or reach the core (developer mode).

#include <functional>

#include "app/controller/connection_flow.h"
#include "app/controller/connection_monitors.h"
#include "app/controller/home_page_state.h"
#include "app/controller/page_bootstrap.h"
#include "app/logging/app_runtime_logger.h"

namespace miraxo::controller {
namespace {

// Awaited before the core is asked to stop; the page's existence is checked again after it.
constexpr auto kBeforeStopPause = std::chrono::milliseconds(24);
// Held between a successful core stop and showing the stopped state; a newer action or an
// unmounted page during this wait leaves the page untouched.
constexpr auto kAfterStopPause = std::chrono::milliseconds(500);

}  // namespace

// Stops the health monitor, then takes a new action token, so any older action still running sees
// itself superseded through _isCurrent. Failures are captured rather than thrown, so callers such
// as _reconnectOrRevert always resume and judge the outcome by _page.running().
QCoro::Task<void> ConnectionFlow::disconnect() {
  const PageWatch page = _context.watch();
  _page.monitors().stopHealthMonitor();
  const std::int64_t token = _nextActionToken(ActionKind::disconnect);
  const auto startedAt = _context.scheduler().monotonicNow();
  _context.info("disconnect.flow.started", {{"action_token", token},
                                            {"status_running", _page.running()},
                                            {"active_session_id", optionalJson(_page.activeSessionId())}});
  _page.setBusy(true);
  bool applied = false;
  std::exception_ptr failure;
  try {
    QCoro::Task<bool> stopping = _stopCoreAndApply(token, startedAt);
    applied = co_await stopping;
  } catch (...) {
    failure = std::current_exception();
  }
  // exists() guards any touch of _page after the await; notices and busy changes also need the
  // page mounted and this token still current.
  if (!page.exists()) co_return;
  if (failure) {
    _context.error("disconnect.flow.failed", {{"action_token", token},
                                              {"elapsed_ms", _context.elapsedMs(startedAt)},
                                              {"error", failureText(failure)}});
    if (page.mounted() && _isCurrent(token)) {
      _context.notice(AppNoticeType::failure, _context.friendly(failure, UserFacingOperation::disconnect),
                      _context.l10n().noticeDisconnectFailed());
    }
  }
  // When applied is true, busy was already cleared together with the new status. When a newer
  // action took the token, busy is left for that action to clear.
  if (page.mounted() && _isCurrent(token) && !applied) _page.setBusy(false);
}

// Stops the core and, half a second later, shows the stopped state unless a
// newer action took over. True when applied; a refused stop fails.
QCoro::Task<bool> ConnectionFlow::_stopCoreAndApply(std::int64_t token,
                                                    std::chrono::steady_clock::time_point startedAt) {
  // Each resume checks the page again: a vanished page yields false without touching _page.
  const PageWatch page = _context.watch();
  QCoro::Task<void> settle = _context.scheduler().sleep(kBeforeStopPause);
  co_await settle;
  if (!page.exists()) co_return false;
  QCoro::Task<core::VpnStatus> stopping = _context.core().disconnect();
  const core::VpnStatus next = co_await stopping;
  if (!page.exists()) co_return false;
  _context.info("disconnect.flow.core_disconnect_succeeded",
                {{"action_token", token}, {"next_status", next.toJson()}});
  // The core has stopped, but when the page is unmounted or the token was superseded, the status
  // is not applied and false is returned before the pause.
  if (!page.mounted() || !_isCurrent(token)) co_return false;
  QCoro::Task<void> pause = _context.scheduler().sleep(kAfterStopPause);
  co_await pause;
  if (!page.mounted() || !_isCurrent(token)) co_return false;
  // Busy, status and session change together after the pause, so the view reaches the stopped
  // state in one step.
  _page.setBusy(false);
  _page.setStatus(next);
  _page.setActiveSessionId(std::nullopt);
  _context.info("disconnect.flow.state_applied", {{"action_token", token},
                                                  {"status_running", _page.running()},
                                                  {"status_error", optionalJson(_page.status().error)}});
  _context.info("disconnect.flow.completed",
                {{"action_token", token}, {"elapsed_ms", _context.elapsedMs(startedAt)}});
  co_return true;
}

// A request for the current mode, or one made during a busy action, is ignored. With the core
// stopped, the mode is only stored. With it running, the user must confirm; the old mode is
// captured for the revert, and the new one is set and stored before the reconnect.
QCoro::Task<void> ConnectionFlow::selectMode(NetworkMode mode) {
  const PageWatch page = _context.watch();
  if (mode == _page.networkMode() || _page.busy()) co_return;
  if (!_page.running()) {
    _page.setNetworkMode(mode);
    QCoro::Task<void> storing = _page.startup().persistNetworkPreferences();
    co_await storing;
    co_return;
  }
  QCoro::Task<std::optional<bool>> asking = _context.ui()->confirmModeSwitch(mode);
  const std::optional<bool> answer = co_await asking;
  // answer != true treats a cancelled sheet (false) and a dismissed one (none) alike.
  if (!page.mounted() || answer != true) co_return;
  const NetworkMode old = _page.networkMode();
  _page.setNetworkMode(mode);
  QCoro::Task<void> storing = _page.startup().persistNetworkPreferences();
  co_await storing;
  const std::string title(_context.l10n().networkModeTitle(mode));
  _context.notice(AppNoticeType::info, _context.l10n().noticeSwitchingModeMsg(title),
                  _context.l10n().noticeSwitchingModeTitle());
  // The lambda captures this, and _reconnectOrRevert calls it only after its awaited disconnect,
  // while the controller still runs the flow.
  std::function<void()> revert = [this, old] { _page.setNetworkMode(old); };
  QCoro::Task<bool> switching = _reconnectOrRevert(std::move(revert));
  const bool reconnected = co_await switching;
  // No success notice when the disconnect did not apply and the old mode was restored.
  if (!reconnected) co_return;
  // Success is announced only if the connect left the core running.
  if (page.mounted() && _page.running()) {
    const auto& l10n = _context.l10n();
    _context.notice(AppNoticeType::success,
                    l10n.noticeSwitchModeSuccess(std::string(l10n.networkModeTitle(mode))),
                    l10n.noticeSwitchingMode());
  }
}

// Makes sure the TUN service is ready, installing it when it is not; with
// `enableWhenReady` it then turns TUN mode on and says so. False when that
// failed (a notice tells why, and TUN mode stays off) or the page went away.
QCoro::Task<bool> ConnectionFlow::_ensureTunService(bool enableWhenReady) {
  const PageWatch page = _context.watch();
  // tunSwitching makes toggleTunMode ignore new toggles while the check and install run. The
  // unmounted early return below leaves it set.
  _page.setTunSwitching(true);
  std::exception_ptr failure;
  try {
    QCoro::Task<bool> checking = _context.deps().tun->isServiceReady();
    const bool wasReady = co_await checking;
    if (!wasReady) {
      QCoro::Task<void> installing = _context.deps().tun->installService();
      co_await installing;
    }
    // With enableWhenReady false (the running path of toggleTunMode) the flag is not set here;
    // _reconnectWithTun sets it afterwards.
    if (enableWhenReady && page.mounted()) {
      _page.setTunModeEnabled(true);
      QCoro::Task<void> storing = _page.startup().persistNetworkPreferences();
      co_await storing;
      const auto& l10n = _context.l10n();
      _context.notice(AppNoticeType::success,
                      std::string(wasReady ? l10n.noticeTunReady() : l10n.noticeTunInstalled()),
                      l10n.noticeTunEnabled());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!page.mounted()) co_return false;
  // A failure in the check, the install or the store forces TUN off, even if it was set on just
  // before.
  if (failure) {
    _page.setTunModeEnabled(false);
    _context.notice(AppNoticeType::failure, failureText(failure), _context.l10n().noticeTunInstallFailed());
  }
  _page.setTunSwitching(false);
  co_return !failure;
}

// Ignored while a TUN switch or another action runs. When running: confirm, prepare the service
// only when enabling, then reconnect with the new flag. When stopped: turning off only stores the
// flag, and turning on ensures the service and enables it.
QCoro::Task<void> ConnectionFlow::toggleTunMode() {
  const PageWatch page = _context.watch();
  if (_page.tunSwitching() || _page.busy()) co_return;
  const bool enable = !_page.tunModeEnabled();
  if (_page.running()) {
    QCoro::Task<std::optional<bool>> asking = _context.ui()->confirmTunSwitch(enable);
    const std::optional<bool> answer = co_await asking;
    if (!page.mounted() || answer != true) co_return;
    if (enable) {
      QCoro::Task<bool> preparing = _ensureTunService(false);
      const bool ready = co_await preparing;
      // A failed preparation has already shown its notice, so it only stops here.
      if (!ready || !page.mounted()) co_return;
    }
    QCoro::Task<void> reconnecting = _reconnectWithTun(enable);
    co_await reconnecting;
    co_return;
  }
  if (!enable) {
    // Switching off never touches the service.
    _page.setTunModeEnabled(false);
    QCoro::Task<void> storing = _page.startup().persistNetworkPreferences();
    co_await storing;
    co_return;
  }
  QCoro::Task<bool> preparing = _ensureTunService(true);
  co_await preparing;
}

QCoro::Task<void> ConnectionFlow::_reconnectWithTun(bool enable) {
  const PageWatch page = _context.watch();
  // Captured before the change so the revert can restore it if the disconnect leaves the core
  // running.
  const bool old = _page.tunModeEnabled();
  _page.setTunModeEnabled(enable);
  QCoro::Task<void> storing = _page.startup().persistNetworkPreferences();
  co_await storing;
  _context.notice(AppNoticeType::info, _context.l10n().noticeSwitchingModeTunMsg(enable),
                  _context.l10n().noticeSwitchingMode());
  std::function<void()> revert = [this, old] { _page.setTunModeEnabled(old); };
  QCoro::Task<bool> switching = _reconnectOrRevert(std::move(revert));
  co_await switching;
}

// Disconnects and connects again with the changed setting. When the
// disconnect fails the connection keeps its old setting: `revert` restores
// it and the preferences are written again. True when the connect ran.
QCoro::Task<bool> ConnectionFlow::_reconnectOrRevert(std::function<void()> revert) {
  const PageWatch page = _context.watch();
  // disconnect() does not throw its failures, so its result is read from _page.running(): still
  // running means the stopped state was not applied.
  QCoro::Task<void> stopping = disconnect();
  co_await stopping;
  if (!page.mounted()) co_return false;
  if (_page.running()) {
    revert();
    QCoro::Task<void> restoring = _page.startup().persistNetworkPreferences();
    co_await restoring;
    co_return false;
  }
  QCoro::Task<void> connecting = connect();
  co_await connecting;
  // True once connect has been awaited, whatever its outcome; callers check running themselves.
  co_return true;
}

// The page flag and the runtime logger switch before the core call, so they change even if that
// call throws. The preference is stored only after the core call succeeds and the page still
// exists.
QCoro::Task<void> ConnectionFlow::setDevMode(bool on) {
  const PageWatch page = _context.watch();
  if (!page.mounted()) co_return;
  _page.setDevModeUnlocked(on);
  AppRuntimeLogger::setDeveloperMode(on);
  QCoro::Task<void> telling = _context.core().setDevMode(on);
  co_await telling;
  if (!page.exists()) co_return;
  QCoro::Task<void> storing = _page.startup().persistNetworkPreferences();
  co_await storing;
}

}  // namespace miraxo::controller
