// Disconnect, the traffic mode and TUN switches, developer mode and launch
// at sign-in.

#include "app/controller/controller_errors.h"
#include "app/controller/home_page_state.h"
#include "app/controller/launch_at_startup.h"
#include "app/logging/app_runtime_logger.h"

namespace miraxo::controller {
namespace {

// A short pause after _busy is published and before the core disconnects, and a longer hold after
// it before the new status is applied.
constexpr auto kBeforeStopPause = std::chrono::milliseconds(24);
constexpr auto kAfterStopPause = std::chrono::milliseconds(500);

}  // namespace

// Disconnect flow keyed by an action token: after each await it checks _isCurrent(token), and only
// a still-current flow applies the new status, shows a failure notice or clears _busy.
QCoro::Task<void> HomePageState::_disconnect() {
  QPointer<HomePageState> self(this);
  _stopConnectionHealthMonitor();
  const std::int64_t token = _nextActionToken(ActionKind::disconnect);
  const auto startedAt = _scheduler.monotonicNow();
  _logInfo("disconnect.flow.started",
           {{"action_token", token},
            {"status_running", _status.running},
            {"active_session_id", _activeSessionId ? Json(*_activeSessionId) : Json(nullptr)}});
  // _busy stays set across both pauses and the core call; it is cleared when the status is applied
  // or, at the end, when nothing was applied.
  _busy = true;
  _changed();
  bool applied = false;
  std::exception_ptr failure;
  try {
    co_await _scheduler.sleep(kBeforeStopPause);
    // When the state object is gone, the flow ends without logging.
    if (!self) co_return;
    core::VpnStatus next = co_await _core->disconnect();
    if (!self) co_return;
    _logInfo("disconnect.flow.core_disconnect_succeeded",
             {{"action_token", token}, {"next_status", next.toJson()}});
    if (_mounted(self) && _isCurrent(token)) {
      co_await _scheduler.sleep(kAfterStopPause);
      if (!self) co_return;
      // If _isCurrent(token) turns false during the 500 ms hold, this flow applies nothing and
      // leaves _busy as it is.
      if (_mounted(self) && _isCurrent(token)) {
        _busy = false;
        _status = next;
        _activeSessionId.reset();
        _changed();
        applied = true;
        _logInfo("disconnect.flow.state_applied",
                 {{"action_token", token},
                  {"status_running", _status.running},
                  {"status_error", _status.error ? Json(*_status.error) : Json(nullptr)}});
        _logInfo("disconnect.flow.completed",
                 {{"action_token", token}, {"elapsed_ms", _elapsedMs(startedAt)}});
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    _logError(
        "disconnect.flow.failed",
        {{"action_token", token}, {"elapsed_ms", _elapsedMs(startedAt)}, {"error", failureText(failure)}});
    if (_mounted(self) && _isCurrent(token)) {
      _showNotice(AppNoticeType::failure, _friendly(failure, UserFacingOperation::disconnect),
                  std::string(_l10n().noticeDisconnectFailed()));
    }
  }
  // A failure or a skipped apply still clears _busy here, but only for the current token.
  if (_mounted(self) && _isCurrent(token) && !applied) {
    _busy = false;
    _changed();
  }
}

QCoro::Task<void> HomePageState::_handleSelectMode(NetworkMode mode) {
  QPointer<HomePageState> self(this);
  // Selecting the current mode, or any mode while busy, does nothing.
  if (mode == _networkMode || _busy) co_return;
  // With the core stopped, the mode is only changed and saved, and no confirmation is asked.
  if (!_status.running) {
    _networkMode = mode;
    _changed();
    co_await _persistNetworkPreferences();
    co_return;
  }
  const std::optional<bool> answer = co_await _deps.ui->confirmModeSwitch(mode);
  // Only an explicit yes continues; a dismissed dialog (nullopt) or a no cancels.
  if (!_mounted(self) || answer != true) co_return;
  const NetworkMode old = _networkMode;
  _networkMode = mode;
  _changed();
  co_await _persistNetworkPreferences();
  const std::string title(_l10n().networkModeTitle(mode));
  _showNotice(AppNoticeType::info, _l10n().noticeSwitchingModeMsg(title),
              std::string(_l10n().noticeSwitchingModeTitle()));
  co_await _disconnect();
  if (!_mounted(self)) co_return;
  // If the core still runs after _disconnect, the previous mode is restored and saved, and no
  // connect is tried.
  if (_status.running) {
    _networkMode = old;
    _changed();
    co_await _persistNetworkPreferences();
    co_return;
  }
  co_await _connect();
  if (_mounted(self) && _status.running) {
    _showNotice(AppNoticeType::success,
                _l10n().noticeSwitchModeSuccess(std::string(_l10n().networkModeTitle(mode))),
                std::string(_l10n().noticeSwitchingMode()));
  }
}

// The TUN switch takes one of three paths. With the core running, it confirms, makes sure the
// service is ready when enabling, then flips, saves and reconnects. With the core stopped,
// disabling is immediate, and enabling first checks or installs the service and turns TUN on only
// if that succeeds.
QCoro::Task<void> HomePageState::_handleToggleTunMode() {
  QPointer<HomePageState> self(this);
  if (_tunSwitching || _busy) co_return;
  const bool enable = !_tunModeEnabled;

  if (_status.running) {
    const std::optional<bool> answer = co_await _deps.ui->confirmTunSwitch(enable);
    if (!_mounted(self) || answer != true) co_return;
    if (enable) {
      _tunSwitching = true;
      _changed();
      std::exception_ptr failure;
      try {
        const bool ready = co_await _deps.tun->isServiceReady();
        // The service is installed only when it reports not ready.
        if (!ready) co_await _deps.tun->installService();
      } catch (...) {
        failure = std::current_exception();
      }
      if (!self) co_return;
      if (failure) {
        if (alive()) {
          _showNotice(AppNoticeType::failure, failureText(failure),
                      std::string(_l10n().noticeTunInstallFailed()));
          _tunSwitching = false;
          _changed();
        }
        co_return;
      }
      if (!alive()) co_return;
      // _tunSwitching is cleared before the reconnect, which then relies on the _busy flag set by
      // _disconnect.
      _tunSwitching = false;
      _changed();
    }
    const bool old = _tunModeEnabled;
    _tunModeEnabled = enable;
    _changed();
    co_await _persistNetworkPreferences();
    _showNotice(AppNoticeType::info, _l10n().noticeSwitchingModeTunMsg(enable),
                std::string(_l10n().noticeSwitchingMode()));
    co_await _disconnect();
    if (!_mounted(self)) co_return;
    // Same rollback as the mode switch: a core still running after _disconnect restores and saves
    // the previous TUN setting.
    if (_status.running) {
      _tunModeEnabled = old;
      _changed();
      co_await _persistNetworkPreferences();
    } else {
      co_await _connect();
    }
    co_return;
  }

  if (_tunModeEnabled) {
    _tunModeEnabled = false;
    _changed();
    co_await _persistNetworkPreferences();
    co_return;
  }

  _tunSwitching = true;
  _changed();
  std::exception_ptr failure;
  try {
    const bool ready = co_await _deps.tun->isServiceReady();
    if (!ready) co_await _deps.tun->installService();
    if (!self) co_return;
    if (alive()) {
      _tunModeEnabled = true;
      _changed();
      co_await _persistNetworkPreferences();
      // The success text tells whether the service was already ready or has just been installed.
      _showNotice(AppNoticeType::success,
                  std::string(ready ? _l10n().noticeTunReady() : _l10n().noticeTunInstalled()),
                  std::string(_l10n().noticeTunEnabled()));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!_mounted(self)) co_return;
  if (failure) {
    // Any failure turns TUN off, including one thrown after it had been switched on above.
    _tunModeEnabled = false;
    _showNotice(AppNoticeType::failure, failureText(failure), std::string(_l10n().noticeTunInstallFailed()));
  }
  _tunSwitching = false;
  _changed();
}

QCoro::Task<void> HomePageState::_handleDevModeToggle(bool on) {
  QPointer<HomePageState> self(this);
  if (!alive()) co_return;
  // The flag changes first, then the logger and the core follow, and the flag is saved together
  // with all other network preferences.
  _devModeUnlocked = on;
  _changed();
  AppRuntimeLogger::setDeveloperMode(on);
  co_await _core->setDevMode(on);
  if (!self) co_return;
  co_await _persistNetworkPreferences();
}

// ---- launch at sign-in ----

QCoro::Task<void> HomePageState::_loadLaunchAtStartupState() {
  QPointer<HomePageState> self(this);
  auto launcher = _deps.launchAtStartup;
  const std::string appName = _runtimeConfig ? _runtimeConfig->appName : std::string("MiraxoVPN");
  try {
    // Stale-entry cleanup runs without being awaited.
    _detach(launcher->cleanupStaleEntries());
    const bool enabled = co_await launcher->isEnabled(appName);
    // Re-point an existing entry at the executable that runs now.
    if (enabled) _detach(launcher->setEnabled(true, appName));
    if (!_mounted(self)) co_return;
    // If the query throws, _launchAtStartupEnabled keeps its previous value.
    _launchAtStartupEnabled = enabled;
    _changed();
  } catch (...) {
    // The switch simply shows off.
  }
}

QCoro::Task<void> HomePageState::_handleToggleLaunchAtStartup(bool enable) {
  QPointer<HomePageState> self(this);
  // A toggle already in progress makes later calls return at once.
  if (_launchAtStartupBusy) co_return;
  _launchAtStartupBusy = true;
  _changed();
  auto launcher = _deps.launchAtStartup;
  const std::string appName = _runtimeConfig ? _runtimeConfig->appName : std::string("MiraxoVPN");
  std::exception_ptr failure;
  try {
    co_await launcher->setEnabled(enable, appName);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!_mounted(self)) co_return;
  if (failure) {
    _showNotice(AppNoticeType::failure, normalizeErrorText(failure, std::string(_l10n().noticeSetupFailed())),
                std::string(_l10n().noticeLaunchAtStartupFailed()));
  } else {
    // The switch changes only when the launcher accepted the new setting.
    _launchAtStartupEnabled = enable;
  }
  _launchAtStartupBusy = false;
  _changed();
}

}  // namespace miraxo::controller
