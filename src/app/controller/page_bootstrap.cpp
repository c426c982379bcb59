// Start-up: cached session, core status, preferences, configuration,
// bootstrap and the version prompt; region syncs; preferences writes.

#include "app/controller/page_bootstrap.h"

#include "app/controller/connection_monitors.h"
#include "app/controller/home_page_state.h"
#include "app/controller/launch_at_startup_switch.h"
#include "app/controller/session_flow.h"
#include "app/logging/app_runtime_logger.h"
#include "app/prefs/preference_keys.h"
#include "app/prefs/preferences_store.h"

namespace miraxo::controller {
namespace {

// The names stored in the preferences; auto_ falls through to "auto", which
// _applyStoredPreferences reads back as auto_ because it matches neither named case.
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

PageBootstrap::PageBootstrap(HomePageState& page, PageContext& context) : _page(page), _context(context) {}

// All three run side by side; only _initializeAppState orders its own steps.
void PageBootstrap::start() {
  _context.detach(_loadCachedSessionEarly());
  _context.detach(_loadStatus());
  _context.detach(_initializeAppState());
}

QCoro::Task<void> PageBootstrap::_loadCachedSessionEarly() {
  auto cached = _context.api().loadCachedSession();
  // A session already on the page wins over the cache, so the cached one never overwrites one set
  // elsewhere.
  if (!_context.mounted() || _page.session() || !cached) co_return;
  _page.setSession(std::move(cached));
}

QCoro::Task<void> PageBootstrap::_loadStatus() {
  const PageWatch page = _context.watch();
  std::exception_ptr failure;
  try {
    QCoro::Task<core::VpnStatus> querying = _context.core().queryStatus();
    core::VpnStatus status = co_await querying;
    if (!page.mounted()) co_return;
    _page.setStatus(std::move(status));
    // The health monitor runs only while the core is running and a session exists; otherwise it is
    // stopped explicitly, so one started earlier does not linger.
    if (_page.running() && _page.session()) {
      _page.monitors().startHealthMonitor();
    } else {
      _page.monitors().stopHealthMonitor();
    }
    const auto& error = _page.status().error;
    // A status carrying a non-empty error is shown as a warning, not treated as a load failure.
    if (error && !error->empty()) {
      _context.notice(AppNoticeType::warning, *error, _context.l10n().noticeRunningHint());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && page.mounted()) {
    _context.notice(AppNoticeType::failure, _context.friendly(failure, UserFacingOperation::statusLoad),
                    _context.l10n().noticeStatusFailed());
  }
}

QCoro::Task<void> PageBootstrap::_initializeAppState() {
  const PageWatch page = _context.watch();
  // Preferences come first, so the language, remembered region code and developer mode are set
  // before the configuration and the bootstrap use them.
  QCoro::Task<void> restoring = _restoreNetworkPreferences();
  co_await restoring;
  if (!page.mounted()) co_return;
  // Read marks load before any post list is put on the page by this flow.
  _page.news()->loadReadIds();
  std::exception_ptr configFailure;
  try {
    QCoro::Task<void> loading = _loadRuntimePreferences();
    co_await loading;
  } catch (...) {
    configFailure = std::current_exception();
  }
  if (!page.mounted()) co_return;
  // The launch switch, the bootstrap, the news sync and the version prompt are all skipped, and
  // startup is never marked complete.
  if (configFailure) {
    // Nothing that needs the configuration follows until the app restarts.
    _context.notice(AppNoticeType::failure, _context.friendly(configFailure, UserFacingOperation::configLoad),
                    _context.l10n().noticeSettingsLoadFailed());
    co_return;
  }
  // Runs only after the configuration loaded, since the switch keys the entry by the configured
  // app name.
  QCoro::Task<void> launchState = _page.launchSwitch().loadState();
  co_await launchState;
  if (!page.mounted()) co_return;
  QCoro::Task<void> bootstrapping = _bootstrapApi();
  co_await bootstrapping;
  if (!page.mounted()) co_return;
  // Covers a failed bootstrap, which sets no list; after a successful one with a cache this sets
  // the same list again.
  _takeCachedBlogs();
  // The captured watch, not `this`, decides whether the delayed silent sync still runs, since the
  // timer may fire after disposal.
  _context.scheduler().singleShot(std::chrono::seconds(5), [this, page] {
    if (page.mounted()) _context.detach(_page.news()->sync(true));
  });
  _page.updates()->applyStartupVersionInfo();
  _page.setStartupComplete();
}

void PageBootstrap::_takeCachedBlogs() {
  if (auto cached = _context.api().loadCachedBlogs()) _page.setBlogs(cached->posts, cached->syncedAt);
}

void PageBootstrap::_applyStoredPreferences() {
  auto& store = *_context.deps().preferences;
  const auto mode = store.getText(prefs::keys::kUiNetworkMode);
  const auto autoConnect = store.getBool(prefs::keys::kUiAutoConnectEnabled);
  const auto tunMode = store.getBool(prefs::keys::kUiTunModeEnabled);
  const auto language = store.getText(prefs::keys::kUiLanguage);
  const auto protocol = store.getText(prefs::keys::kUiSelectedProtocol);
  const auto devMode = store.getBool(prefs::keys::kUiDevModeUnlocked);
  const auto regionCode = store.getText(prefs::keys::kUiSelectedRegionCode);
  // Any other stored value leaves the page's current mode.
  if (mode == "smart") _page.setNetworkMode(NetworkMode::smart);
  if (mode == "global") _page.setNetworkMode(NetworkMode::global);
  if (autoConnect) _page.setAutoConnectEnabled(*autoConnect);
  if (tunMode) _page.setTunModeEnabled(*tunMode);
  // Set even when absent, which clears any code the page held.
  _page.setSelectedRegionCode(regionCode);
  _page.setDevModeUnlocked(devMode.value_or(false));
  if (language) _page.setLanguage(appLanguageFromName(*language));
  if (protocol) {
    VpnProtocol stored = VpnProtocol::auto_;
    // A stored name matching neither case selects auto_.
    if (*protocol == "hysteria2") stored = VpnProtocol::hysteria2;
    if (*protocol == "vlessReality") stored = VpnProtocol::vlessReality;
    _page.setSelectedProtocol(stored);
  }
}

QCoro::Task<void> PageBootstrap::_restoreNetworkPreferences() {
  const PageWatch page = _context.watch();
  _applyStoredPreferences();
  // The logger and the core learn the developer mode before the first wait.
  AppRuntimeLogger::setDeveloperMode(_page.devModeUnlocked());
  QCoro::Task<void> telling = _context.core().setDevMode(_page.devModeUnlocked());
  co_await telling;
  if (!page.mounted()) co_return;
  if (auto cached = _context.api().loadCachedRegions()) {
    _page.setRegions(cached->regions, cached->fetchedAt);
    _page.setSelectedRegion(HomePageState::pickRegionByCode(_page.selectedRegionCode(), _page.regions()));
  }
}

QCoro::Task<void> PageBootstrap::_loadRuntimePreferences() {
  const PageWatch page = _context.watch();
  QCoro::Task<std::shared_ptr<const api::ExternalApiConfig>> loading = _context.deps().loadConfig();
  auto config = co_await loading;
  if (!page.mounted()) co_return;
  _page.setRuntimeConfig(std::move(config));
  // The window title needs the configuration for the localised app name.
  if (_context.ui()) _context.ui()->setWindowTitle(_page.localizedAppName());
}

QCoro::Task<void> PageBootstrap::_bootstrapApi() {
  const PageWatch page = _context.watch();
  std::exception_ptr failure;
  try {
    QCoro::Task<api::ApiBootstrapData> bootstrapping = _context.api().bootstrap();
    api::ApiBootstrapData data = co_await bootstrapping;
    auto blogs = _context.api().loadCachedBlogs();
    if (!page.mounted()) co_return;
    // The bootstrap's session replaces the early cached one even when it carries none; the
    // heartbeat timer is then cancelled below.
    _page.setSession(data.session);
    _selectRegionIn(std::move(data.regions), data.regionsFetchedAt);
    const auto& session = _page.session();
    _page.setLastHeartbeatAt(session ? session->lastHeartbeatAt : std::nullopt);
    _page.setServerTime(session ? session->serverTime : std::nullopt);
    if (blogs) {
      _page.setBlogs(blogs->posts, blogs->syncedAt);
      // With a cached list on screen, the busy flag goes down.
      _page.setBlogsSyncing(false);
    }
    if (!session) {
      _page.sessionFlow().cancelHeartbeatTimer();
    } else {
      _page.sessionFlow().startHeartbeat(true);
      if (_page.running()) _page.monitors().startHealthMonitor();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && page.mounted()) {
    _context.notice(AppNoticeType::failure, _context.friendly(failure, UserFacingOperation::bootstrap),
                    _context.l10n().noticeBootstrapFailed());
    // The early cached session still beats.
    if (_page.session()) _page.sessionFlow().startHeartbeat(true);
  }
}

void PageBootstrap::_selectRegionIn(std::vector<api::ApiRegion> regions, std::optional<TimePoint> syncedAt) {
  // The remembered code is tried first; only when it matches nothing does the currently selected
  // region decide.
  auto region = HomePageState::pickRegionByCode(_page.selectedRegionCode(), regions);
  if (!region) region = HomePageState::pickSelectedRegion(_page.selectedRegion(), regions);
  _page.setRegions(std::move(regions), syncedAt);
  _page.setSelectedRegion(region);
  // The remembered code follows the chosen region, or is cleared when none was picked.
  _page.setSelectedRegionCode(region ? std::optional<std::string>(region->code) : std::nullopt);
}

QCoro::Task<void> PageBootstrap::persistNetworkPreferences() {
  auto& store = *_context.deps().preferences;
  const auto& region = _page.selectedRegion();
  // The region code is kept only when auto-connect is off and a region with a non-empty code is
  // selected; otherwise it is removed, so a later start does not pin a region.
  if (!_page.autoConnectEnabled() && region && !region->code.empty()) {
    store.setText(prefs::keys::kUiSelectedRegionCode, region->code);
  } else {
    store.remove(prefs::keys::kUiSelectedRegionCode);
  }
  store.setText(prefs::keys::kUiNetworkMode, networkModeName(_page.networkMode()));
  store.setBool(prefs::keys::kUiAutoConnectEnabled, _page.autoConnectEnabled());
  store.setBool(prefs::keys::kUiTunModeEnabled, _page.tunModeEnabled());
  store.setText(prefs::keys::kUiLanguage, appLanguageName(_page.language()));
  store.setText(prefs::keys::kUiSelectedProtocol, protocolName(_page.selectedProtocol()));
  store.setBool(prefs::keys::kUiDevModeUnlocked, _page.devModeUnlocked());
  // Every write above is synchronous; co_return only makes this a task.
  co_return;
}

QCoro::Task<void> PageBootstrap::syncRegions(bool notify) {
  // A sync already running makes this call return at once.
  if (_page.regionsSyncing()) co_return;
  const PageWatch page = _context.watch();
  _page.setRegionsSyncing(true);
  std::exception_ptr failure;
  try {
    QCoro::Task<api::RegionSnapshot> syncing = _context.api().syncRegions(true);
    api::RegionSnapshot snapshot = co_await syncing;
    if (!page.mounted()) co_return;
    _selectRegionIn(std::move(snapshot.regions), snapshot.fetchedAt);
    // Persists the region just chosen, whose code _selectRegionIn has just updated.
    _page.persistLater();
    if (notify) {
      const auto& l10n = _context.l10n();
      _context.notice(AppNoticeType::success,
                      l10n.noticeRegionSyncedMsg(static_cast<int>(_page.regions().size())),
                      l10n.noticeRegionSynced());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!page.mounted()) co_return;
  // A silent sync's failure is dropped; the busy flag is still lowered below.
  if (failure && notify) {
    _context.notice(AppNoticeType::failure, _context.friendly(failure, UserFacingOperation::regionSync),
                    _context.l10n().noticeRegionSyncFailed());
  }
  _page.setRegionsSyncing(false);
}

}  // namespace miraxo::controller
