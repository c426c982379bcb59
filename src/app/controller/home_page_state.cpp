/*
 * Backs the home page's QML view: it owns the page's flow objects and the state they all read and
 * write through one shared context. The constructor fills in the dependencies, builds the flows,
 * and starts the bootstrap last. User verbs mostly hand a coroutine from a flow to the context's
 * detach. Setters store a value and emit the matching change signal when it moved, and _notify
 * emits nothing once the page is disposed. The qml getters convert the stored state into Qt types
 * for the view.
 */
#include "app/controller/home_page_state.h"

#include "app/controller/connection_flow.h"
#include "app/controller/connection_monitors.h"
#include "app/controller/launch_at_startup_switch.h"
#include "app/controller/page_bootstrap.h"
#include "app/controller/session_flow.h"
#include "common/iso_time.h"

namespace miraxo::controller {
namespace {

// Only ASCII a–z are changed. Every other byte, including UTF-8 text, is left as it is.
std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A missing time becomes an empty QString rather than a formatted string.
QString isoOrEmpty(const std::optional<TimePoint>& tp) {
  return tp ? QString::fromStdString(formatIsoLocal(*tp)) : QString();
}

// The user's own name is preferred over the session-level name. There is no name without a
// session.
std::string shownUsername(const std::optional<api::AuthSession>& session) {
  if (!session) return {};
  return session->user.username.empty() ? session->username : session->user.username;
}

}  // namespace

HomePageState::HomePageState(HomePageDeps deps, QObject* parent)
    : QObject(parent), _deps(std::move(deps)), _context(*this, _deps, _life) {
  // Dependencies are filled in before any flow is built, and _startup->start() runs only after
  // every flow exists, since bootstrap may reach any of them.
  fillProductDependencies(_deps);
  _startup = std::make_unique<PageBootstrap>(*this, _context);
  _connection = std::make_unique<ConnectionFlow>(*this, _context);
  _monitors = std::make_unique<ConnectionMonitors>(*this, _context);
  _sessionFlow = std::make_unique<SessionFlow>(*this, _context);
  _launchSwitch = std::make_unique<LaunchAtStartupSwitch>(*this, _context);
  _account = std::make_unique<AccountOperations>(*this, _context);
  _supportChat = std::make_unique<SupportChat>(*this, _context);
  _news = std::make_unique<NewsFeed>(*this, _context);
  _rewards = std::make_unique<RewardsAndRenewal>(*this, _context);
  _updates = std::make_unique<UpdateCheck>(*this, _context);
  _diagnostics = std::make_unique<DiagnosticsTools>(_diagnosticsDeps());
  _startup->start();
}

HomePageState::~HomePageState() {
  // Disposal runs first so that flows and monitors stop before the tunnel is reported down.
  dispose();
  _deps.tunnel->setUp(false);
}

void HomePageState::dispose() {
  // Runs only once. The disposed flag lives in _life, which _context receives and which also
  // silences _notify.
  if (_life->disposed) return;
  _life->disposed = true;
  _sessionFlow->stop();
  _monitors->stop();
  // The core is stopped only when the shown status says it is running.
  if (_status.running) _deps.core->stopNow();
}

DiagnosticsDeps HomePageState::_diagnosticsDeps() {
  DiagnosticsDeps d;
  d.core = _deps.core;
  // The dialogs may outlive the page by a moment: every hook checks its life.
  const PageWatch watch = _context.watch();
  const PageContext* context = &_context;
  d.log = [watch, context](LogLevel level, const std::string& event, const Json& data) {
    if (watch.exists()) context->log(level, event, data);
  };
  d.friendly = [watch, context](const std::exception_ptr& failure, UserFacingOperation operation) {
    // Once the page is gone, the raw failure text is shown instead of a localized message.
    return watch.exists() ? context->friendly(failure, operation) : failureText(failure);
  };
  d.notice = [watch, context](AppNoticeType type, const std::string& title, const std::string& message) {
    // The hook takes the title before the message, and the context takes them the other way round.
    if (watch.mounted()) context->notice(type, message, title);
  };
  const AppLanguage* language = &_language;
  d.l10n = [watch, language]() -> const AppL10n& {
    // When the page no longer exists, the system language is used instead of the page's choice.
    return AppL10n::of(watch.exists() ? *language : AppLanguage::followSystem);
  };
  const std::shared_ptr<api::BackendApi> backend = _deps.backend;
  // The failover test holds its own shared pointer to the backend, so it works without the page.
  d.failoverTest = [backend](std::set<int> broken) { return backend->runFailoverTest(std::move(broken)); };
  d.logFolder = DiagnosticsTools::runtimeLogFolder();
  return d;
}

void HomePageState::_notify(Signal signal) {
  // Emits through a pointer to a signal member, and nothing is emitted after dispose.
  if (!_life->disposed) emit(this->*signal)();
}

// ---- verbs ----

void HomePageState::connectButton() {
  _context.detach(_connection->pressConnectButton());
}

void HomePageState::selectSection(int section) {
  // Accepts values from 0 through AppSection::renew inclusive, and silently ignores anything else.
  if (section < 0 || section > static_cast<int>(AppSection::renew)) return;
  chooseSection(static_cast<AppSection>(section));
}

void HomePageState::openUserSurface() {
  // Shows the account surface when signed in and the login surface otherwise.
  setSurface(_session ? UserSurface::account : UserSurface::auth);
}

void HomePageState::selectRegionByCode(const QString& code) {
  // The code is matched case-insensitively, and an unknown code does nothing.
  if (auto region = pickRegionByCode(code.toStdString(), _regions)) selectRegion(*region);
}

void HomePageState::selectModeValue(int mode) {
  _context.detach(_connection->selectMode(static_cast<NetworkMode>(mode)));
}

void HomePageState::toggleTunMode() {
  _context.detach(_connection->toggleTunMode());
}

void HomePageState::toggleLaunchAtStartup(bool enable) {
  _context.detach(_launchSwitch->toggle(enable));
}

void HomePageState::setDevMode(bool on) {
  _context.detach(_connection->setDevMode(on));
}

void HomePageState::syncRegionsNow() {
  _context.detach(_startup->syncRegions(true));
}

void HomePageState::refreshAccount() {
  _context.detach(_sessionFlow->performHeartbeat(true, "manual"));
}

void HomePageState::logout() {
  _context.detach(_sessionFlow->logout());
}

void HomePageState::clearCacheAndLogout() {
  _context.detach(_sessionFlow->clearCacheAndLogout());
}

void HomePageState::openLogs() {
  if (alive() && _deps.ui) _deps.ui->openLogs();
}

void HomePageState::openNetworkRescue() {
  if (alive() && _deps.ui) _deps.ui->openRescue();
}

void HomePageState::selectRegion(const api::ApiRegion& region) {
  // Picking a region by hand turns automatic region off before the choice is stored and persisted.
  setAutoConnectEnabled(false);
  setSelectedRegion(region);
  setSelectedRegionCode(region.code);
  persistLater();
}

void HomePageState::toggleAutomaticRegion() {
  setAutoConnectEnabled(!_autoConnectEnabled);
  persistLater();
}

void HomePageState::selectProtocol(VpnProtocol protocol) {
  setSelectedProtocol(protocol);
  persistLater();
}

void HomePageState::selectLanguage(AppLanguage language) {
  setLanguage(language);
  // The window title is renamed at once, and regions (not forced) and news (forced) are resynced
  // for the new language.
  if (_deps.ui) _deps.ui->setWindowTitle(localizedAppName());
  persistLater();
  _context.detach(_startup->syncRegions(false));
  _context.detach(_news->sync(true));
}

void HomePageState::chooseSection(AppSection section) {
  setSection(section);
  setSurface(UserSurface::none);
  // Entering home may send a throttled heartbeat through SessionFlow.
  if (section == AppSection::home) _sessionFlow->triggerHomeHeartbeatIfNeeded();
}

// ---- shared pieces of the flows ----

void HomePageState::applySignedIn(const api::AuthSession& session) {
  setSession(session);
  setSurface(UserSurface::none);
  setSection(AppSection::home);
  // Heartbeat state starts from the sign-in session's own times, with no failures.
  setHeartbeatFailureCount(0);
  setLastHeartbeatAt(session.lastHeartbeatAt);
  setServerTime(session.serverTime);
}

void HomePageState::applySignedOut() {
  setSession(std::nullopt);
  setActiveSessionId(std::nullopt);
  setHeartbeatFailureCount(0);
  setLastHeartbeatAt(std::nullopt);
  setServerTime(std::nullopt);
  // Sign-out clears the session and heartbeat data and shows the login surface. The current
  // section is left unchanged.
  setSurface(UserSurface::auth);
}

std::string HomePageState::localizedAppName() const {
  const bool chinese = isChineseLanguage(_context.effectiveLanguage());
  // Without a configuration a built-in name is chosen by language. With one, Chinese prefers the
  // display name and the other languages prefer the app name, each falling back to the other
  // field.
  if (!_runtimeConfig) return chinese ? "米拉索VPN" : "MiraxoVPN";
  const auto& config = *_runtimeConfig;
  if (chinese) return config.appDisplayName.empty() ? config.appName : config.appDisplayName;
  return config.appName.empty() ? config.appDisplayName : config.appName;
}

void HomePageState::persistLater() {
  // Preferences are written asynchronously by the bootstrap flow.
  _context.detach(_startup->persistNetworkPreferences());
}

std::optional<api::ApiRegion> HomePageState::pickRegionByCode(const std::optional<std::string>& code,
                                                              const std::vector<api::ApiRegion>& regions) {
  // Returns nothing for a missing or empty code, or for an empty list. Otherwise it returns the
  // first region whose code matches case-insensitively, so "jp" finds "JP".
  if (!code || code->empty() || regions.empty()) return std::nullopt;
  const std::string wanted = toUpperAscii(*code);
  for (const auto& region : regions) {
    if (toUpperAscii(region.code) == wanted) return region;
  }
  return std::nullopt;
}

std::optional<api::ApiRegion> HomePageState::pickSelectedRegion(const std::optional<api::ApiRegion>& region,
                                                                const std::vector<api::ApiRegion>& regions) {
  // Unlike pickRegionByCode this compares codes exactly. A missing or unknown region falls back to
  // the first region, and the copy comes from the list, which refreshes its other fields.
  if (regions.empty()) return std::nullopt;
  if (region) {
    for (const auto& candidate : regions) {
      if (candidate.code == region->code) return candidate;
    }
  }
  return regions.front();
}

// ---- setters ----

void HomePageState::setStatus(core::VpnStatus status) {
  // Any change to the status updates the tunnel flag, even when only the error moved.
  if (_status == status) return;
  const bool runningMoved = _status.running != status.running;
  const bool errorMoved = _status.error != status.error;
  _status = std::move(status);
  // The client's last failover route follows what the page shows.
  _deps.tunnel->setUp(_status.running);
  if (runningMoved) _notify(&HomePageState::runningChanged);
  if (errorMoved) _notify(&HomePageState::statusErrorChanged);
}

void HomePageState::setSession(std::optional<api::AuthSession> session) {
  if (_session == session) return;
  // Which signals to send is worked out before the move. sessionChanged fires on every real
  // change.
  const bool signedInMoved = _session.has_value() != session.has_value();
  const bool nameMoved = shownUsername(_session) != shownUsername(session);
  _session = std::move(session);
  if (signedInMoved) _notify(&HomePageState::signedInChanged);
  if (nameMoved) _notify(&HomePageState::usernameChanged);
  _notify(&HomePageState::sessionChanged);
}

void HomePageState::setRegions(std::vector<api::ApiRegion> regions, std::optional<TimePoint> syncedAt) {
  // The sync time is stored even when the list is unchanged and no signal follows.
  _regionsSyncedAt = syncedAt;
  _assign(_regions, std::move(regions), &HomePageState::regionsChanged);
}

void HomePageState::setSelectedRegion(std::optional<api::ApiRegion> region) {
  // Not a property of its own: the view shows the remembered code.
  _selectedRegion = std::move(region);
}

void HomePageState::setSelectedRegionCode(std::optional<std::string> code) {
  _assign(_selectedRegionCode, std::move(code), &HomePageState::selectedRegionCodeChanged);
}

void HomePageState::setNetworkMode(NetworkMode mode) {
  _assign(_networkMode, mode, &HomePageState::networkModeChanged);
}

void HomePageState::setSelectedProtocol(VpnProtocol protocol) {
  _assign(_selectedProtocol, protocol, &HomePageState::selectedProtocolChanged);
}

void HomePageState::setAutoConnectEnabled(bool enabled) {
  _assign(_autoConnectEnabled, enabled, &HomePageState::autoConnectEnabledChanged);
}

void HomePageState::setTunModeEnabled(bool enabled) {
  _assign(_tunModeEnabled, enabled, &HomePageState::tunModeEnabledChanged);
}

void HomePageState::setLaunchAtStartupEnabled(bool enabled) {
  _assign(_launchAtStartupEnabled, enabled, &HomePageState::launchAtStartupEnabledChanged);
}

void HomePageState::setLaunchAtStartupBusy(bool busy) {
  _assign(_launchAtStartupBusy, busy, &HomePageState::launchAtStartupBusyChanged);
}

void HomePageState::setTunSwitching(bool switching) {
  _assign(_tunSwitching, switching, &HomePageState::tunSwitchingChanged);
}

void HomePageState::setLastHeartbeatAt(std::optional<TimePoint> time) {
  _assign(_lastHeartbeatAt, time, &HomePageState::lastHeartbeatAtChanged);
}

void HomePageState::setServerTime(std::optional<TimePoint> time) {
  _assign(_serverTime, time, &HomePageState::serverTimeChanged);
}

void HomePageState::setSection(AppSection section) {
  _assign(_section, section, &HomePageState::sectionChanged);
}

void HomePageState::setSurface(UserSurface surface) {
  _assign(_surface, surface, &HomePageState::surfaceChanged);
}

void HomePageState::setBusy(bool busy) {
  _assign(_busy, busy, &HomePageState::busyChanged);
}

void HomePageState::setAuthBusy(bool busy) {
  _assign(_authBusy, busy, &HomePageState::authBusyChanged);
}

void HomePageState::setRegionsSyncing(bool syncing) {
  _assign(_regionsSyncing, syncing, &HomePageState::regionsSyncingChanged);
}

void HomePageState::setBlogsSyncing(bool syncing) {
  _assign(_blogsSyncing, syncing, &HomePageState::blogsSyncingChanged);
}

void HomePageState::setBlogs(std::vector<api::ApiBlogPost> posts, std::optional<TimePoint> syncedAt) {
  // The signal depends on the unread count, not the list. With 5 posts and 2 read ids the count is
  // 3, and replacing the posts with another 3 unread ones emits nothing.
  const int before = unreadBlogCount();
  _blogs = std::move(posts);
  _blogsSyncedAt = syncedAt;
  _notifyUnreadCountAfter(before);
}

void HomePageState::setReadBlogIds(std::set<std::int64_t> ids) {
  const int before = unreadBlogCount();
  _readBlogIds = std::move(ids);
  _notifyUnreadCountAfter(before);
}

void HomePageState::_notifyUnreadCountAfter(int before) {
  if (unreadBlogCount() != before) _notify(&HomePageState::unreadBlogCountChanged);
}

void HomePageState::setLanguage(AppLanguage language) {
  // The return value of _assign gates the extra signals, so setting the same language again
  // re-emits nothing.
  if (!_assign(_language, language, &HomePageState::languageChanged)) return;
  // Texts made of catalogue words are shown in the chosen language.
  _notify(&HomePageState::regionsChanged);
  // A measured delay such as "120ms" reads the same in every language, so only the testing and
  // not-checked texts are refreshed.
  if (_urlTestDelayShown != UrlTestDelayShown::measured)
    _notify(&HomePageState::urlTestDelayDisplayTextChanged);
}

void HomePageState::setActiveSessionId(std::optional<std::int64_t> id) {
  // No signal is emitted; the id is read by the flows and logs only.
  _activeSessionId = id;
}

void HomePageState::setRuntimeConfig(std::shared_ptr<const api::ExternalApiConfig> config) {
  // Pointers are compared, not contents. appVersionChanged fires only when the version string
  // actually differs.
  if (_runtimeConfig == config) return;
  const std::string before = qmlAppVersion().toStdString();
  _runtimeConfig = std::move(config);
  if (qmlAppVersion().toStdString() != before) _notify(&HomePageState::appVersionChanged);
  _notify(&HomePageState::runtimeConfigChanged);
}

void HomePageState::setHeartbeatFailureCount(int count) {
  _assign(_heartbeatFailureCount, count, &HomePageState::heartbeatFailureCountChanged);
}

void HomePageState::setUrlTestDelayMs(std::optional<std::int64_t> delay) {
  _assign(_urlTestDelayMs, delay, &HomePageState::urlTestDelayMsChanged);
}

void HomePageState::setUrlTestDelayShown(UrlTestDelayShown shown, std::int64_t delayMs) {
  // The milliseconds are zeroed unless measured, so (testing, 120) is stored as (testing, 0) and a
  // stale delay never counts as a change.
  if (shown != UrlTestDelayShown::measured) delayMs = 0;
  if (shown == _urlTestDelayShown && delayMs == _urlTestDelayShownMs) return;
  _urlTestDelayShown = shown;
  _urlTestDelayShownMs = delayMs;
  _notify(&HomePageState::urlTestDelayDisplayTextChanged);
}

std::string HomePageState::urlTestDelayDisplayText() const {
  switch (_urlTestDelayShown) {
    case UrlTestDelayShown::testing:
      return std::string(_context.l10n().urlTestTesting());
    case UrlTestDelayShown::measured:
      return std::to_string(_urlTestDelayShownMs) + "ms";
    case UrlTestDelayShown::notChecked:
      break;
  }
  // notChecked breaks out of the switch to reach this text, as does any value not listed.
  return std::string(_context.l10n().urlTestNotChecked());
}

void HomePageState::setDevModeUnlocked(bool unlocked) {
  _assign(_devModeUnlocked, unlocked, &HomePageState::devModeUnlockedChanged);
}

// ---- QML view ----

int HomePageState::unreadBlogCount() const {
  int unread = 0;
  for (const auto& post : _blogs) {
    // Only posts that are present and whose ids are not in the read set count. Read ids with no
    // matching post are ignored.
    if (!_readBlogIds.contains(post.id)) ++unread;
  }
  return unread;
}

QString HomePageState::qmlUsername() const {
  return QString::fromStdString(shownUsername(_session));
}

QString HomePageState::qmlSelectedRegionCode() const {
  return _selectedRegionCode ? QString::fromStdString(*_selectedRegionCode) : QString();
}

QVariantList HomePageState::qmlRegions() const {
  QVariantList list;
  for (const auto& region : _regions) {
    QVariantMap item;
    item[QStringLiteral("code")] = QString::fromStdString(region.code);
    // Region names follow the effective language, which is why a language change re-emits
    // regionsChanged.
    item[QStringLiteral("name")] = QString::fromStdString(region.localizedName(_context.effectiveLanguage()));
    item[QStringLiteral("continent")] = QString::fromStdString(region.continent);
    list.append(item);
  }
  return list;
}

QString HomePageState::qmlStatusError() const {
  return _status.error ? QString::fromStdString(*_status.error) : QString();
}

QString HomePageState::qmlLastHeartbeatAt() const {
  return isoOrEmpty(_lastHeartbeatAt);
}

QString HomePageState::qmlServerTime() const {
  return isoOrEmpty(_serverTime);
}

QString HomePageState::qmlAppVersion() const {
  return QString::fromStdString(_runtimeConfig ? _runtimeConfig->appVersion : std::string());
}

}  // namespace miraxo::controller
