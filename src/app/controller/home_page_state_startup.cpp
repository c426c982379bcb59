// Start-up: cached session, core status, preferences, configuration,
// bootstrap and the version prompt; region and news syncs; preferences writes.

#include "app/controller/home_page_state.h"
#include "app/controller/launch_at_startup.h"
#include "app/logging/app_runtime_logger.h"
#include "app/prefs/preference_keys.h"
#include "app/prefs/preferences_store.h"
#include "common/version.h"

namespace miraxo::controller {
namespace {

// Any mode other than global is written as smart.
std::string_view modeName(NetworkMode mode) {
  return mode == NetworkMode::global ? "global" : "smart";
}

// auto_ and any value not listed map to auto, which is also what _restoreNetworkPreferences falls
// back to for unknown text.
std::string_view protocolName(VpnProtocol protocol) {
  switch (protocol) {
    case VpnProtocol::hysteria2:
      return "hysteria2";
    case VpnProtocol::vlessReality:
      return "vlessReality";
    case VpnProtocol::auto_:
      break;
  }
  return "auto";
}

}  // namespace

// Fills the session from cache only when none is set yet, so a session that arrived earlier is
// never overwritten.
QCoro::Task<void> HomePageState::_loadCachedSessionEarly() {
  QPointer<HomePageState> self(this);
  auto cached = _api->loadCachedSession();
  if (!_mounted(self) || _session || !cached) co_return;
  _session = std::move(cached);
  _changed();
}

QCoro::Task<void> HomePageState::_loadStatus() {
  QPointer<HomePageState> self(this);
  std::exception_ptr failure;
  try {
    core::VpnStatus status = co_await _core->queryStatus();
    if (!_mounted(self)) co_return;
    _status = std::move(status);
    _changed();
    // The health monitor runs only for a running core with a session; otherwise it is stopped,
    // which also resets the delay text.
    if (_status.running && _session) {
      _startConnectionHealthMonitor();
    } else {
      _stopConnectionHealthMonitor();
    }
    if (_status.error && !_status.error->empty()) {
      _showNotice(AppNoticeType::warning, *_status.error, std::string(_l10n().noticeRunningHint()));
    }
  } catch (...) {
    // The failure is kept and reported after the try block, and only if the state is still
    // mounted.
    failure = std::current_exception();
  }
  if (failure && _mounted(self)) {
    _showNotice(AppNoticeType::failure, _friendly(failure, UserFacingOperation::statusLoad),
                std::string(_l10n().noticeStatusFailed()));
  }
}

// Start-up order: network preferences, read posts, runtime configuration, launch at sign-in,
// bootstrap, cached news, then a silent news sync in 5 s and the version prompt. A configuration
// failure ends the sequence after its notice, so _startupComplete stays false; a bootstrap failure
// does not, since _bootstrapApi reports it itself.
QCoro::Task<void> HomePageState::_initializeAppState() {
  QPointer<HomePageState> self(this);
  co_await _restoreNetworkPreferences();
  if (!_mounted(self)) co_return;
  co_await _loadReadBlogIds();
  if (!_mounted(self)) co_return;
  std::exception_ptr configFailure;
  try {
    co_await _loadRuntimePreferences();
  } catch (...) {
    configFailure = std::current_exception();
  }
  if (!_mounted(self)) co_return;
  if (configFailure) {
    _showNotice(AppNoticeType::failure, _friendly(configFailure, UserFacingOperation::configLoad),
                std::string(_l10n().noticeSettingsLoadFailed()));
    co_return;
  }
  co_await _loadLaunchAtStartupState();
  if (!_mounted(self)) co_return;
  co_await _bootstrapApi();
  if (!_mounted(self)) co_return;
  if (auto cached = _api->loadCachedBlogs()) {
    _blogs = cached->posts;
    _blogsSyncedAt = cached->syncedAt;
    _changed();
  }
  // The delayed sync is silent, so no spinner appears during start-up.
  _scheduler.singleShot(std::chrono::seconds(5), [self] {
    if (_mounted(self)) self->_detach(self->_syncBlogs(true));
  });
  _applyStartupVersionCheck();
  _startupComplete = true;
}

QCoro::Task<void> HomePageState::_restoreNetworkPreferences() {
  QPointer<HomePageState> self(this);
  auto& store = *_deps.preferences;
  const auto mode = store.getText(prefs::keys::kUiNetworkMode);
  const auto regionCode = store.getText(prefs::keys::kUiSelectedRegionCode);
  const auto autoConnect = store.getBool(prefs::keys::kUiAutoConnectEnabled);
  const auto tunMode = store.getBool(prefs::keys::kUiTunModeEnabled);
  const auto language = store.getText(prefs::keys::kUiLanguage);
  const auto protocol = store.getText(prefs::keys::kUiSelectedProtocol);
  const auto devMode = store.getBool(prefs::keys::kUiDevModeUnlocked);
  if (!_mounted(self)) co_return;

  // Unrecognised or missing mode text leaves the current mode.
  if (mode == "smart") _networkMode = NetworkMode::smart;
  if (mode == "global") _networkMode = NetworkMode::global;
  if (autoConnect) _autoConnectEnabled = *autoConnect;
  if (tunMode) _tunModeEnabled = *tunMode;
  // The saved region code is copied as is, including an absent one.
  _selectedRegionCode = regionCode;
  _devModeUnlocked = devMode.value_or(false);
  if (language) _language = appLanguageFromName(*language);
  if (protocol) {
    // A stored protocol that is neither hysteria2 nor vlessReality becomes auto_; a missing one
    // leaves the current choice.
    _selectedProtocol = VpnProtocol::auto_;
    if (*protocol == "hysteria2") _selectedProtocol = VpnProtocol::hysteria2;
    if (*protocol == "vlessReality") _selectedProtocol = VpnProtocol::vlessReality;
  }
  _changed();

  // Developer mode reaches the logger and the core before the cached regions load.
  AppRuntimeLogger::setDeveloperMode(_devModeUnlocked);
  co_await _core->setDevMode(_devModeUnlocked);
  if (!_mounted(self)) co_return;

  auto cached = _api->loadCachedRegions();
  if (_mounted(self) && cached) {
    _regions = cached->regions;
    _regionsSyncedAt = cached->fetchedAt;
    // The selection is looked up by the saved code in the cached list.
    _selectedRegion = _pickRegionByCode(_selectedRegionCode, _regions);
    _changed();
  }
}

QCoro::Task<void> HomePageState::_loadReadBlogIds() {
  QPointer<HomePageState> self(this);
  const auto stored =
      _deps.preferences->getTextList(prefs::keys::kUiReadBlogIds).value_or(std::vector<std::string>{});
  std::set<std::int64_t> ids;
  for (const auto& entry : stored) {
    try {
      std::size_t used = 0;
      // Parsing is base 10, and the whole entry must be consumed: 12a parses 12 with 2 of its 3
      // characters used and is dropped, and abc throws and is dropped; stoll skips leading
      // whitespace, so " 12" is kept.
      const long long id = std::stoll(entry, &used, 10);
      if (used == entry.size()) ids.insert(id);
    } catch (...) {
      // Not a number: dropped.
    }
  }
  if (!_mounted(self)) co_return;
  _readBlogIds = std::move(ids);
  _changed();
}

QCoro::Task<void> HomePageState::_loadRuntimePreferences() {
  QPointer<HomePageState> self(this);
  // Exceptions from loading the configuration are not caught here; _initializeAppState catches
  // them.
  auto config = co_await _deps.loadConfig();
  if (!_mounted(self)) co_return;
  _runtimeConfig = std::move(config);
  if (_deps.ui) _deps.ui->setWindowTitle(_localizedAppName());
  _changed();
}

QCoro::Task<void> HomePageState::_bootstrapApi() {
  QPointer<HomePageState> self(this);
  std::exception_ptr failure;
  try {
    api::ApiBootstrapData data = co_await _api->bootstrap();
    auto blogs = _api->loadCachedBlogs();
    if (!_mounted(self)) co_return;
    // The saved code is tried first; when it names no listed region, _pickSelectedRegion is given
    // the current selection and the new list.
    auto region = _pickRegionByCode(_selectedRegionCode, data.regions);
    if (!region) region = _pickSelectedRegion(_selectedRegion, data.regions);

    // The bootstrap session replaces any cached one, even with an empty value, and the heartbeat
    // fields follow it.
    _session = data.session;
    _regions = std::move(data.regions);
    _regionsSyncedAt = data.regionsFetchedAt;
    _lastHeartbeatAt = _session ? _session->lastHeartbeatAt : std::nullopt;
    _serverTime = _session ? _session->serverTime : std::nullopt;
    _selectedRegion = region;
    // The saved code is rewritten to match the final selection and cleared when there is none.
    _selectedRegionCode = region ? std::optional<std::string>(region->code) : std::nullopt;
    if (blogs) {
      _blogs = blogs->posts;
      _blogsSyncedAt = blogs->syncedAt;
      _blogsSyncing = false;
    }
    _changed();

    // With no session, the heartbeat timer is cancelled; otherwise the heartbeat starts and, for a
    // running core, the health monitor starts as well.
    if (!_session) {
      _heartbeatTimer.cancel();
    } else {
      _startHeartbeat(true);
      if (_status.running) _startConnectionHealthMonitor();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && _mounted(self)) {
    _showNotice(AppNoticeType::failure, _friendly(failure, UserFacingOperation::bootstrap),
                std::string(_l10n().noticeBootstrapFailed()));
    // On failure, a session already present, such as a cached one, still gets its heartbeat.
    if (_session) _startHeartbeat(true);
  }
}

void HomePageState::_applyStartupVersionCheck() {
  // The start-up version info is taken once from the dependencies; absent info or a dead state
  // ends the check.
  auto info = _deps.takeStartupVersionInfo();
  if (!info || !alive()) return;
  const std::string current = _runtimeConfig ? _runtimeConfig->appVersion : std::string("0.1.0");
  const bool belowLatest = compareVersionStrings(current, info->version) < 0;
  const bool belowMinimum = !info->minVersion.empty() && compareVersionStrings(current, info->minVersion) < 0;
  // No prompt appears when the current version is at or above both the latest and the minimum; the
  // prompt is forced when below the minimum or when forceUpdate is set.
  if (!belowLatest && !belowMinimum) return;
  if (_deps.ui) _deps.ui->openUpdatePrompt(*info, current, belowMinimum || info->forceUpdate);
}

QCoro::Task<void> HomePageState::_persistNetworkPreferences() {
  auto& store = *_deps.preferences;
  // The region code is stored only when auto-connect is off and a region with a code is chosen;
  // otherwise it is removed, so the next start restores no region.
  if (!_autoConnectEnabled && _selectedRegion && !_selectedRegion->code.empty()) {
    store.setText(prefs::keys::kUiSelectedRegionCode, _selectedRegion->code);
  } else {
    store.remove(prefs::keys::kUiSelectedRegionCode);
  }
  store.setText(prefs::keys::kUiNetworkMode, modeName(_networkMode));
  store.setBool(prefs::keys::kUiAutoConnectEnabled, _autoConnectEnabled);
  store.setBool(prefs::keys::kUiTunModeEnabled, _tunModeEnabled);
  store.setText(prefs::keys::kUiLanguage, appLanguageName(_language));
  store.setText(prefs::keys::kUiSelectedProtocol, protocolName(_selectedProtocol));
  store.setBool(prefs::keys::kUiDevModeUnlocked, _devModeUnlocked);
  // All writes are synchronous; the coroutine form lets callers await it like the other steps.
  co_return;
}

QCoro::Task<void> HomePageState::_syncRegions(bool notify) {
  // A sync already in progress makes later calls return at once.
  if (_regionsSyncing) co_return;
  QPointer<HomePageState> self(this);
  _regionsSyncing = true;
  _changed();
  std::exception_ptr failure;
  try {
    api::RegionSnapshot snapshot = co_await _api->syncRegions(true);
    if (!_mounted(self)) co_return;
    auto region = _pickRegionByCode(_selectedRegionCode, snapshot.regions);
    if (!region) region = _pickSelectedRegion(_selectedRegion, snapshot.regions);
    _regions = std::move(snapshot.regions);
    _regionsSyncedAt = snapshot.fetchedAt;
    _selectedRegion = region;
    _selectedRegionCode = region ? std::optional<std::string>(region->code) : std::nullopt;
    _changed();
    _persistLater();
    if (notify) {
      _showNotice(AppNoticeType::success, _l10n().noticeRegionSyncedMsg(static_cast<int>(_regions.size())),
                  std::string(_l10n().noticeRegionSynced()));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!_mounted(self)) co_return;
  // Without notify, failures stay silent apart from the spinner flag being cleared.
  if (failure && notify) {
    _showNotice(AppNoticeType::failure, _friendly(failure, UserFacingOperation::regionSync),
                std::string(_l10n().noticeRegionSyncFailed()));
  }
  _regionsSyncing = false;
  _changed();
}

}  // namespace miraxo::controller
