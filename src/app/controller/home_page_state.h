#pragma once
// HomePageState: the main page's controller. It owns the proxy core and the
// backend client for the page's life, holds the connection, account and
// display state (exposed to QML as properties), and runs the flows: start-up,
// connect, sign-in and heartbeat, the health and guardian monitors,
// disconnect and switching. Every wait goes through the Scheduler.
//
// "Alive" is this object's lifetime up to dispose(): a flow that resumes after
// that changes nothing and shows nothing.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/async/scheduler.h"
#include "app/controller/controller_ports.h"
#include "app/controller/failure_texts.h"
#include "app/l10n/app_l10n.h"
#include "app/l10n/app_language.h"

namespace miraxo::controller {

enum class UserSurface { none, auth, account };

class HomePageState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(bool authBusy READ authBusy NOTIFY authBusyChanged)
  Q_PROPERTY(bool regionsSyncing READ regionsSyncing NOTIFY regionsSyncingChanged)
  Q_PROPERTY(bool blogsSyncing READ blogsSyncing NOTIFY blogsSyncingChanged)
  Q_PROPERTY(bool tunSwitching READ tunSwitching NOTIFY tunSwitchingChanged)
  Q_PROPERTY(bool tunModeEnabled READ tunModeEnabled NOTIFY tunModeEnabledChanged)
  Q_PROPERTY(bool autoConnectEnabled READ autoConnectEnabled NOTIFY autoConnectEnabledChanged)
  Q_PROPERTY(bool launchAtStartupEnabled READ launchAtStartupEnabled NOTIFY launchAtStartupEnabledChanged)
  Q_PROPERTY(bool launchAtStartupBusy READ launchAtStartupBusy NOTIFY launchAtStartupBusyChanged)
  Q_PROPERTY(bool devModeUnlocked READ devModeUnlocked NOTIFY devModeUnlockedChanged)
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
  Q_PROPERTY(QString username READ qmlUsername NOTIFY usernameChanged)
  Q_PROPERTY(int section READ qmlSection NOTIFY sectionChanged)
  Q_PROPERTY(int surface READ qmlSurface NOTIFY surfaceChanged)
  Q_PROPERTY(int networkMode READ qmlNetworkMode NOTIFY networkModeChanged)
  Q_PROPERTY(int selectedProtocol READ qmlSelectedProtocol NOTIFY selectedProtocolChanged)
  Q_PROPERTY(int language READ qmlLanguage NOTIFY languageChanged)
  Q_PROPERTY(QString selectedRegionCode READ qmlSelectedRegionCode NOTIFY selectedRegionCodeChanged)
  Q_PROPERTY(QVariantList regions READ qmlRegions NOTIFY regionsChanged)
  Q_PROPERTY(
      QString urlTestDelayDisplayText READ qmlUrlTestDelayDisplayText NOTIFY urlTestDelayDisplayTextChanged)
  Q_PROPERTY(int urlTestDelayMs READ qmlUrlTestDelayMs NOTIFY urlTestDelayMsChanged)
  Q_PROPERTY(QString statusError READ qmlStatusError NOTIFY statusErrorChanged)
  Q_PROPERTY(QString lastHeartbeatAt READ qmlLastHeartbeatAt NOTIFY lastHeartbeatAtChanged)
  Q_PROPERTY(QString serverTime READ qmlServerTime NOTIFY serverTimeChanged)
  Q_PROPERTY(int heartbeatFailureCount READ heartbeatFailureCount NOTIFY heartbeatFailureCountChanged)
  Q_PROPERTY(int unreadBlogCount READ qmlUnreadBlogCount NOTIFY unreadBlogCountChanged)
  Q_PROPERTY(QString appVersion READ qmlAppVersion NOTIFY appVersionChanged)

 public:
  explicit HomePageState(HomePageDeps deps, QObject* parent = nullptr);
  ~HomePageState() override;

  // The controller of the page on screen, if any.
  static HomePageState* current();

  // Ends the page: timers stop, a running core is stopped at once, and flows
  // still waiting change nothing afterwards. Called by the destructor too.
  void dispose();
  bool alive() const { return !_disposed; }

  // ---- state (C++ view) ----
  const core::VpnStatus& status() const { return _status; }
  const std::optional<api::AuthSession>& session() const { return _session; }
  const std::vector<api::ApiRegion>& regions() const { return _regions; }
  const std::optional<api::ApiRegion>& selectedRegion() const { return _selectedRegion; }
  const std::optional<std::string>& selectedRegionCode() const { return _selectedRegionCode; }
  NetworkMode networkMode() const { return _networkMode; }
  VpnProtocol selectedProtocol() const { return _selectedProtocol; }
  AppLanguage language() const { return _language; }
  AppSection section() const { return _section; }
  UserSurface surface() const { return _surface; }
  std::optional<std::int64_t> activeSessionId() const { return _activeSessionId; }
  std::optional<std::int64_t> urlTestDelayMs() const { return _urlTestDelayMs; }
  const std::string& urlTestDelayDisplayText() const { return _urlTestDelayDisplayText; }
  const std::optional<TimePoint>& lastHeartbeatAtTime() const { return _lastHeartbeatAt; }
  const std::optional<TimePoint>& serverTimeValue() const { return _serverTime; }
  const std::vector<api::ApiBlogPost>& blogs() const { return _blogs; }
  const std::set<std::int64_t>& readBlogIds() const { return _readBlogIds; }
  std::shared_ptr<const api::ExternalApiConfig> runtimeConfig() const { return _runtimeConfig; }
  std::int64_t latestActionToken() const { return _latestActionToken; }
  int heartbeatGeneration() const { return _heartbeatGeneration; }
  bool heartbeatTimerActive() const { return _heartbeatTimer.isActive(); }
  bool guardianTimerActive() const { return _guardianTimer.isActive(); }
  bool urlTestTimerActive() const { return _urlTestTimer.isActive(); }
  bool startupComplete() const { return _startupComplete; }
  // The one core of the page, also handed to the logs sheet and the rescue dialog.
  const std::shared_ptr<core::VpnCore>& vpnCore() const { return _core; }

  bool running() const { return _status.running; }
  bool busy() const { return _busy; }
  bool authBusy() const { return _authBusy; }
  bool regionsSyncing() const { return _regionsSyncing; }
  bool blogsSyncing() const { return _blogsSyncing; }
  bool tunSwitching() const { return _tunSwitching; }
  bool tunModeEnabled() const { return _tunModeEnabled; }
  bool autoConnectEnabled() const { return _autoConnectEnabled; }
  bool launchAtStartupEnabled() const { return _launchAtStartupEnabled; }
  bool launchAtStartupBusy() const { return _launchAtStartupBusy; }
  bool devModeUnlocked() const { return _devModeUnlocked; }
  bool signedIn() const { return _session.has_value(); }
  int heartbeatFailureCount() const { return _heartbeatFailureCount; }

  // ---- QML view ----
  QString qmlUsername() const;
  int qmlSection() const { return static_cast<int>(_section); }
  int qmlSurface() const { return static_cast<int>(_surface); }
  int qmlNetworkMode() const { return static_cast<int>(_networkMode); }
  int qmlSelectedProtocol() const { return static_cast<int>(_selectedProtocol); }
  int qmlLanguage() const { return static_cast<int>(_language); }
  QString qmlSelectedRegionCode() const;
  QVariantList qmlRegions() const;
  QString qmlUrlTestDelayDisplayText() const { return QString::fromStdString(_urlTestDelayDisplayText); }
  int qmlUrlTestDelayMs() const { return _urlTestDelayMs ? static_cast<int>(*_urlTestDelayMs) : -1; }
  QString qmlStatusError() const;
  QString qmlLastHeartbeatAt() const;
  QString qmlServerTime() const;
  int qmlUnreadBlogCount() const { return _unreadBlogCount(); }
  QString qmlAppVersion() const;

  // ---- operations for the screens (QML verbs) ----
  Q_INVOKABLE void connectButton() { _detach(_handleConnectButton()); }
  Q_INVOKABLE void selectSection(int section);
  Q_INVOKABLE void openUserSurface() { _openUserSurface(); }
  Q_INVOKABLE void closeUserSurface();
  Q_INVOKABLE void selectRegionByCode(const QString& code);
  Q_INVOKABLE void toggleAutoRegion() { toggleAutomaticRegion(); }
  Q_INVOKABLE void selectProtocolValue(int protocol) { selectProtocol(static_cast<VpnProtocol>(protocol)); }
  Q_INVOKABLE void selectLanguageValue(int language) { selectLanguage(static_cast<AppLanguage>(language)); }
  Q_INVOKABLE void selectModeValue(int mode) { _detach(_handleSelectMode(static_cast<NetworkMode>(mode))); }
  Q_INVOKABLE void toggleTunMode() { _detach(_handleToggleTunMode()); }
  Q_INVOKABLE void toggleLaunchAtStartup(bool enable) { _detach(_handleToggleLaunchAtStartup(enable)); }
  Q_INVOKABLE void setDevMode(bool on) { _detach(_handleDevModeToggle(on)); }
  Q_INVOKABLE void syncRegionsNow() { _detach(_syncRegions(true)); }
  Q_INVOKABLE void refreshAccount() { _detach(_performHeartbeat(true, "manual")); }
  Q_INVOKABLE void logout() { _detach(_logout()); }
  Q_INVOKABLE void clearCacheAndLogout() { _detach(_clearCacheAndLogout()); }
  Q_INVOKABLE void openLogs() { _openLogs(); }
  Q_INVOKABLE void openNetworkRescue() { _openNetworkRescue(); }

  // Plain state changes (each followed by a preferences write).
  void selectRegion(const api::ApiRegion& region);
  void toggleAutomaticRegion();
  void selectProtocol(VpnProtocol protocol);
  void selectLanguage(AppLanguage language);
  void chooseSection(AppSection section);

  // ---- flows ----
  QCoro::Task<void> _loadCachedSessionEarly();
  QCoro::Task<void> _loadStatus();
  QCoro::Task<void> _initializeAppState();
  QCoro::Task<void> _restoreNetworkPreferences();
  QCoro::Task<void> _loadReadBlogIds();
  QCoro::Task<void> _loadRuntimePreferences();
  QCoro::Task<void> _bootstrapApi();
  void _applyStartupVersionCheck();
  QCoro::Task<void> _persistNetworkPreferences();
  QCoro::Task<void> _syncRegions(bool notify = true);
  QCoro::Task<void> _syncBlogs(bool silent = false);

  QCoro::Task<void> _handleConnectButton();
  QCoro::Task<void> _connect();
  QCoro::Task<void> _cancelPendingConnect();

  QCoro::Task<bool> _login(std::string username, std::string password);
  QCoro::Task<bool> _register(std::string username, std::string password);
  QCoro::Task<void> _logout();
  QCoro::Task<void> _clearCacheAndLogout();
  void _startHeartbeat(bool triggerImmediately = false);
  QCoro::Task<void> _performHeartbeat(bool notify, std::string source);
  void _triggerHomeHeartbeatIfNeeded();
  std::string _resolveDeviceLimitExceededMessage(const Json& messages) const;
  std::string _activeLanguageTagForServerMessage() const;

  void _startConnectionHealthMonitor();
  void _stopConnectionHealthMonitor();
  void _startGuardianMonitor();

  QCoro::Task<void> _disconnect();
  QCoro::Task<void> _handleSelectMode(NetworkMode mode);
  QCoro::Task<void> _handleToggleTunMode();
  QCoro::Task<void> _handleDevModeToggle(bool on);

  QCoro::Task<void> _loadLaunchAtStartupState();
  QCoro::Task<void> _handleToggleLaunchAtStartup(bool enable);

  void _openLogs();
  void _openNetworkRescue();

  // Account page, support chat, update check, rewards, renewal and news.
  QCoro::Task<void> _changePassword(std::string currentPassword, std::string newPassword);
  QCoro::Task<void> _removeDevice(api::DeviceProfile device);
  std::optional<api::SupportMessagesSnapshot> _handleLoadCachedSupportMessages();
  QCoro::Task<api::SupportMessagesPage> _handleFetchSupportMessages(
      std::optional<std::int64_t> afterId = std::nullopt,
      std::optional<std::int64_t> beforeId = std::nullopt);
  QCoro::Task<api::SupportChatMessage> _handleSendSupportText(std::string text);
  QCoro::Task<api::SupportChatMessage> _handleSendSupportImage(std::string bytes, std::string fileName);
  QCoro::Task<void> _checkAppVersion();
  QCoro::Task<void> _handleCheckForUpdates() { return _checkAppVersion(); }
  QCoro::Task<api::LuckyDrawResult> _handleLuckyDraw();
  QCoro::Task<api::LuckyStatsResult> _handleFetchLuckyStats();
  std::optional<api::LuckyStatsResult> _handleLoadCachedLuckyStats();
  void _handleOpenRenewPlan(const api::RenewPlan& plan);
  std::string _buildRenewPayUrl(const api::RenewPlan& plan, const std::string& username) const;
  void _openUrl(const std::string& url);
  std::string _inviteBaseUrl() const;
  std::string _officialWebsiteUrl() const;
  void _markBlogRead(const api::ApiBlogPost& post);
  void _markAllBlogsRead();
  void _persistReadBlogIds();
  std::string _buildBlogUrl(const api::ApiBlogPost& post) const;
  int _unreadBlogCount() const;

  // ---- helpers ----
  AppLanguage _effectiveLanguage() const { return effectiveLanguage(_language); }
  const AppL10n& _l10n() const { return AppL10n::of(_language); }
  std::string _localizedAppName() const;
  const api::ExternalApiConfig& _requireRuntimeConfig() const;
  static std::optional<api::ApiRegion> _pickRegionByCode(const std::optional<std::string>& code,
                                                         const std::vector<api::ApiRegion>& regions);
  static std::optional<api::ApiRegion> _pickSelectedRegion(const std::optional<api::ApiRegion>& region,
                                                           const std::vector<api::ApiRegion>& regions);
  void _showNotice(AppNoticeType type, const std::string& message, const std::string& title);
  std::string _friendly(const std::exception_ptr& failure, UserFacingOperation operation) const;

 signals:
  void runningChanged();
  void busyChanged();
  void authBusyChanged();
  void regionsSyncingChanged();
  void blogsSyncingChanged();
  void tunSwitchingChanged();
  void tunModeEnabledChanged();
  void autoConnectEnabledChanged();
  void launchAtStartupEnabledChanged();
  void launchAtStartupBusyChanged();
  void devModeUnlockedChanged();
  void signedInChanged();
  void usernameChanged();
  void sectionChanged();
  void surfaceChanged();
  void networkModeChanged();
  void selectedProtocolChanged();
  void languageChanged();
  void selectedRegionCodeChanged();
  void regionsChanged();
  void urlTestDelayDisplayTextChanged();
  void urlTestDelayMsChanged();
  void statusErrorChanged();
  void lastHeartbeatAtChanged();
  void serverTimeChanged();
  void heartbeatFailureCountChanged();
  void unreadBlogCountChanged();
  void appVersionChanged();
  // Any state change (the page rebuilds from the properties).
  void stateChanged();

 private:
  struct ConnectResult {
    api::ConnectResponse response;
    core::VpnStatus status;
  };
  enum class ApplyVariant { direct, afterH2Fallback, afterTunFallback };
  enum class ActionKind { none, connect, cancel, disconnect };

  // The page is alive and `self` still points at it.
  static bool _mounted(const QPointer<HomePageState>& self) { return self && self->alive(); }
  // One state change: emits the change signals of the properties that moved.
  void _changed();
  void _log(LogLevel level, const std::string& event, Json data = Json::object()) const;
  void _logInfo(const std::string& event, Json data = Json::object()) const {
    _log(LogLevel::info, event, std::move(data));
  }
  void _logWarn(const std::string& event, Json data = Json::object()) const {
    _log(LogLevel::warn, event, std::move(data));
  }
  void _logError(const std::string& event, Json data = Json::object()) const {
    _log(LogLevel::error, event, std::move(data));
  }
  std::int64_t _nextActionToken(ActionKind kind) {
    _latestActionKind = kind;
    return ++_latestActionToken;
  }
  bool _isCurrent(std::int64_t token) const { return token == _latestActionToken; }
  // Starts a flow without waiting; its failure is logged, never thrown.
  void _detach(QCoro::Task<void> task);
  void _persistLater();
  std::optional<std::string> _connectRegionCode() const;
  Json _connectContext() const;
  std::int64_t _elapsedMs(std::chrono::steady_clock::time_point since) const;
  int _randomInt(int low, int high) const;
  void _openUserSurface();

  // Connect internals.
  std::chrono::milliseconds _connectNodeTimeout() const;
  int _connectNodeTimeoutRetryCount() const;
  int _requestTimeoutSeconds() const;
  QCoro::Task<ConnectResult> _connectWithFreshNodeRetry(std::int64_t token, api::AuthSession session);
  QCoro::Task<api::ConnectResponse> _requestConnectNodeWithRetry(int coreAttempt, std::int64_t token,
                                                                 api::AuthSession session);
  static bool _hasUsableConnectNode(const api::ConnectResponse& response);
  QCoro::Task<void> _cleanupTimedOutConnectAttempt(std::int64_t token);
  QCoro::Task<void> _recordExitIpProbeAfterConnect(int attempt, api::ConnectResponse response,
                                                   std::int64_t token);
  QCoro::Task<std::optional<core::VpnStatus>> _startCoreWithin(Json profile, std::chrono::milliseconds limit);
  QCoro::Task<void> _stopStaleCore(std::int64_t token);
  QCoro::Task<void> _syncCancelledConnect(std::int64_t token);
  void _applyConnectResult(const ConnectResult& result, std::int64_t token, ApplyVariant variant,
                           std::chrono::steady_clock::time_point startedAt);
  // One connect attempt under `token`: applies its result while the page is
  // mounted and the token current, otherwise stops the core it started. True
  // when applied; failures propagate.
  QCoro::Task<bool> _connectAndApply(std::int64_t token, api::AuthSession session, ApplyVariant variant,
                                     std::chrono::steady_clock::time_point startedAt);

  // Heartbeat internals.
  void _armHeartbeatTimer(int generation);
  QCoro::Task<void> _heartbeatTick(int generation);
  QCoro::Task<bool> _enforceHeartbeatConnectionState(api::HeartbeatResult result, std::string source);
  QCoro::Task<bool> _enforceHeartbeatFailureDisconnect(int count, std::string source);
  int _heartbeatFailureDisconnectThreshold() const;
  void _appendHeartbeatLog(const std::string& level, const std::string& text);
  void _applySignedIn(const api::AuthSession& session);
  void _applySignedOut();

  // Monitor internals.
  QCoro::Task<void> _doUrlTestCheck();
  void _startPeriodicUrlTest();
  QCoro::Task<void> _urlTestTick(std::shared_ptr<int> failures, int threshold);
  QCoro::Task<void> _checkGuardianStatus();

  HomePageDeps _deps;
  Scheduler& _scheduler;
  std::shared_ptr<core::VpnCore> _core;
  std::shared_ptr<api::BackendApi> _api;
  bool _disposed = false;
  bool _startupComplete = false;

  core::VpnStatus _status;
  std::optional<api::AuthSession> _session;
  std::vector<api::ApiRegion> _regions;
  std::optional<TimePoint> _regionsSyncedAt;
  std::optional<api::ApiRegion> _selectedRegion;
  std::optional<std::string> _selectedRegionCode;
  NetworkMode _networkMode = NetworkMode::smart;
  VpnProtocol _selectedProtocol = VpnProtocol::auto_;
  bool _autoConnectEnabled = true;
  bool _tunModeEnabled = true;
  bool _launchAtStartupEnabled = false;
  bool _launchAtStartupBusy = false;
  bool _tunSwitching = false;
  std::optional<TimePoint> _lastHeartbeatAt;
  std::optional<TimePoint> _serverTime;
  AppSection _section = AppSection::home;
  UserSurface _surface = UserSurface::none;
  bool _busy = false;
  bool _authBusy = false;
  bool _regionsSyncing = false;
  bool _blogsSyncing = false;
  std::vector<api::ApiBlogPost> _blogs;
  std::optional<TimePoint> _blogsSyncedAt;
  std::set<std::int64_t> _readBlogIds;
  AppLanguage _language = AppLanguage::followSystem;
  TimerHandle _heartbeatTimer;
  int _heartbeatGeneration = 0;
  std::optional<std::chrono::steady_clock::time_point> _lastHomeHeartbeatAt;
  TimerHandle _urlTestTimer;
  TimerHandle _guardianTimer;
  std::optional<std::int64_t> _activeSessionId;
  std::shared_ptr<const api::ExternalApiConfig> _runtimeConfig;
  int _heartbeatFailureCount = 0;
  std::optional<std::int64_t> _urlTestDelayMs;
  std::string _urlTestDelayDisplayText;
  std::int64_t _latestActionToken = 0;
  ActionKind _latestActionKind = ActionKind::none;
  bool _devModeUnlocked = false;

  // Last values handed to QML, by property index.
  std::vector<QVariant> _published;
};

}  // namespace miraxo::controller
