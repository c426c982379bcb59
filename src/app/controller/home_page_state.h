#pragma once
// HomePageState: the main page's state object, the one the shell binds to.
// It holds the connection, account and display state (each piece a property
// with its own change signal) and owns the collaborators that run the flows:
//
//   PageBootstrap        start-up sequence, bootstrap, regions, preferences
//   ConnectionFlow       connect, cancel, fallbacks, disconnect, switching
//   ConnectionMonitors   URL-test health monitor and guardian poll
//   SessionFlow          sign-in, registration, sign-out, heartbeat
//   AccountOperations, SupportChat, NewsFeed, RewardsAndRenewal, UpdateCheck
//                        the screens' operations
//
// The flows change state only through the setters below; each setter returns
// early when nothing changes and emits only its own signal. Every wait goes
// through the Scheduler; a flow that resumes after dispose() changes nothing.

#include <QObject>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/controller/account_operations.h"
#include "app/controller/controller_ports.h"
#include "app/controller/diagnostics_tools.h"
#include "app/controller/news_feed.h"
#include "app/controller/page_context.h"
#include "app/controller/rewards_and_renewal.h"
#include "app/controller/support_chat.h"
#include "app/controller/update_check.h"
#include "app/l10n/app_language.h"

namespace miraxo::controller {

class PageBootstrap;
class ConnectionFlow;
class ConnectionMonitors;
class SessionFlow;
class LaunchAtStartupSwitch;

enum class UserSurface { none, auth, account };

// What the URL-test delay line says. The words are looked up when the line is
// read, so they follow a language change.
enum class UrlTestDelayShown { notChecked, testing, measured };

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
  Q_PROPERTY(int unreadBlogCount READ unreadBlogCount NOTIFY unreadBlogCountChanged)
  Q_PROPERTY(QString appVersion READ qmlAppVersion NOTIFY appVersionChanged)
  // The screens' operations (owned by the page, valid for its life).
  Q_PROPERTY(miraxo::controller::AccountOperations* account READ account CONSTANT)
  Q_PROPERTY(miraxo::controller::SupportChat* supportChat READ supportChat CONSTANT)
  Q_PROPERTY(miraxo::controller::NewsFeed* news READ news CONSTANT)
  Q_PROPERTY(miraxo::controller::RewardsAndRenewal* rewards READ rewards CONSTANT)
  Q_PROPERTY(miraxo::controller::UpdateCheck* updates READ updates CONSTANT)
  Q_PROPERTY(miraxo::controller::DiagnosticsTools* diagnostics READ diagnostics CONSTANT)

 public:
  // Fills the missing dependencies with the product's (the core library,
  // the backend client, the TUN service, the platform's launcher and URL
  // opener) and starts the start-up tasks.
  explicit HomePageState(HomePageDeps deps, QObject* parent = nullptr);
  ~HomePageState() override;

  // Ends the page: timers stop, a running core is stopped at once, and flows
  // still waiting change nothing afterwards. Called by the destructor too.
  void dispose();
  bool alive() const { return !_life->disposed; }

  // ---- collaborators ----
  ConnectionFlow& connectionFlow() { return *_connection; }
  ConnectionMonitors& monitors() { return *_monitors; }
  SessionFlow& sessionFlow() { return *_sessionFlow; }
  PageBootstrap& startup() { return *_startup; }
  LaunchAtStartupSwitch& launchSwitch() { return *_launchSwitch; }
  AccountOperations* account() const { return _account.get(); }
  SupportChat* supportChat() const { return _supportChat.get(); }
  NewsFeed* news() const { return _news.get(); }
  RewardsAndRenewal* rewards() const { return _rewards.get(); }
  UpdateCheck* updates() const { return _updates.get(); }
  // The logs sheet's, rescue dialog's and failover dialog's tools.
  DiagnosticsTools* diagnostics() const { return _diagnostics.get(); }
  // The page's source of time (the screens' timers run on it too).
  Scheduler* scheduler() const { return _deps.scheduler; }
  // The one core of the page, also handed to the logs sheet and the rescue
  // dialog.
  const std::shared_ptr<core::VpnCore>& vpnCore() const { return _deps.core; }

  // ---- state (C++ view) ----
  const core::VpnStatus& status() const { return _status; }
  const std::optional<api::AuthSession>& session() const { return _session; }
  const std::vector<api::ApiRegion>& regions() const { return _regions; }
  const std::optional<TimePoint>& regionsSyncedAt() const { return _regionsSyncedAt; }
  const std::optional<api::ApiRegion>& selectedRegion() const { return _selectedRegion; }
  const std::optional<std::string>& selectedRegionCode() const { return _selectedRegionCode; }
  NetworkMode networkMode() const { return _networkMode; }
  VpnProtocol selectedProtocol() const { return _selectedProtocol; }
  AppLanguage language() const { return _language; }
  AppSection section() const { return _section; }
  UserSurface surface() const { return _surface; }
  std::optional<std::int64_t> activeSessionId() const { return _activeSessionId; }
  std::optional<std::int64_t> urlTestDelayMs() const { return _urlTestDelayMs; }
  std::string urlTestDelayDisplayText() const;
  const std::optional<TimePoint>& lastHeartbeatAtTime() const { return _lastHeartbeatAt; }
  const std::optional<TimePoint>& serverTimeValue() const { return _serverTime; }
  const std::vector<api::ApiBlogPost>& blogs() const { return _blogs; }
  const std::optional<TimePoint>& blogsSyncedAt() const { return _blogsSyncedAt; }
  const std::set<std::int64_t>& readBlogIds() const { return _readBlogIds; }
  const std::shared_ptr<const api::ExternalApiConfig>& runtimeConfig() const { return _runtimeConfig; }
  bool startupComplete() const { return _startupComplete; }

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
  int unreadBlogCount() const;

  // ---- QML view ----
  QString qmlUsername() const;
  int qmlSection() const { return static_cast<int>(_section); }
  int qmlSurface() const { return static_cast<int>(_surface); }
  int qmlNetworkMode() const { return static_cast<int>(_networkMode); }
  int qmlSelectedProtocol() const { return static_cast<int>(_selectedProtocol); }
  int qmlLanguage() const { return static_cast<int>(_language); }
  QString qmlSelectedRegionCode() const;
  QVariantList qmlRegions() const;
  QString qmlUrlTestDelayDisplayText() const { return QString::fromStdString(urlTestDelayDisplayText()); }
  int qmlUrlTestDelayMs() const { return _urlTestDelayMs ? static_cast<int>(*_urlTestDelayMs) : -1; }
  QString qmlStatusError() const;
  QString qmlLastHeartbeatAt() const;
  QString qmlServerTime() const;
  QString qmlAppVersion() const;

  // ---- operations for the screens (QML verbs) ----
  Q_INVOKABLE void connectButton();
  Q_INVOKABLE void selectSection(int section);
  Q_INVOKABLE void openUserSurface();
  Q_INVOKABLE void closeUserSurface() { setSurface(UserSurface::none); }
  Q_INVOKABLE void selectRegionByCode(const QString& code);
  Q_INVOKABLE void toggleAutoRegion() { toggleAutomaticRegion(); }
  Q_INVOKABLE void selectProtocolValue(int protocol) { selectProtocol(static_cast<VpnProtocol>(protocol)); }
  Q_INVOKABLE void selectLanguageValue(int language) { selectLanguage(static_cast<AppLanguage>(language)); }
  Q_INVOKABLE void selectModeValue(int mode);
  Q_INVOKABLE void toggleTunMode();
  Q_INVOKABLE void toggleLaunchAtStartup(bool enable);
  Q_INVOKABLE void setDevMode(bool on);
  Q_INVOKABLE void syncRegionsNow();
  Q_INVOKABLE void refreshAccount();
  Q_INVOKABLE void logout();
  Q_INVOKABLE void clearCacheAndLogout();
  Q_INVOKABLE void openLogs();
  Q_INVOKABLE void openNetworkRescue();
  // Opens a web page (news post, invitation, payment) in the browser.
  Q_INVOKABLE void openUrl(const QString& url) { _context.openUrl(url.toStdString()); }

  // Plain state changes of the screens (each followed by a preferences write).
  void selectRegion(const api::ApiRegion& region);
  void toggleAutomaticRegion();
  void selectProtocol(VpnProtocol protocol);
  void selectLanguage(AppLanguage language);
  void chooseSection(AppSection section);

  // ---- setters (the flows' one way to change state) ----
  void setStatus(core::VpnStatus status);
  void setSession(std::optional<api::AuthSession> session);
  void setRegions(std::vector<api::ApiRegion> regions, std::optional<TimePoint> syncedAt);
  // The region to connect to and the code remembered for it (none without
  // a region).
  void setSelectedRegion(std::optional<api::ApiRegion> region);
  void setSelectedRegionCode(std::optional<std::string> code);
  void setNetworkMode(NetworkMode mode);
  void setSelectedProtocol(VpnProtocol protocol);
  void setAutoConnectEnabled(bool enabled);
  void setTunModeEnabled(bool enabled);
  void setLaunchAtStartupEnabled(bool enabled);
  void setLaunchAtStartupBusy(bool busy);
  void setTunSwitching(bool switching);
  void setLastHeartbeatAt(std::optional<TimePoint> time);
  void setServerTime(std::optional<TimePoint> time);
  void setSection(AppSection section);
  void setSurface(UserSurface surface);
  void setBusy(bool busy);
  void setAuthBusy(bool busy);
  void setRegionsSyncing(bool syncing);
  void setBlogsSyncing(bool syncing);
  void setBlogs(std::vector<api::ApiBlogPost> posts, std::optional<TimePoint> syncedAt);
  void setReadBlogIds(std::set<std::int64_t> ids);
  void setLanguage(AppLanguage language);
  void setActiveSessionId(std::optional<std::int64_t> id);
  void setRuntimeConfig(std::shared_ptr<const api::ExternalApiConfig> config);
  void setHeartbeatFailureCount(int count);
  void setUrlTestDelayMs(std::optional<std::int64_t> delay);
  // `delayMs` counts only for `measured`.
  void setUrlTestDelayShown(UrlTestDelayShown shown, std::int64_t delayMs = 0);
  void setDevModeUnlocked(bool unlocked);
  void setStartupComplete() { _startupComplete = true; }

  // The signed-in state of a new session: no surface, the home section, no
  // failures, the session's heartbeat and server times.
  void applySignedIn(const api::AuthSession& session);
  // The signed-out state: no session, the sign-in page open.
  void applySignedOut();
  // The app's name in the effective language (the window title).
  std::string localizedAppName() const;
  // Writes the user's network choices to the preferences, later.
  void persistLater();

  static std::optional<api::ApiRegion> pickRegionByCode(const std::optional<std::string>& code,
                                                        const std::vector<api::ApiRegion>& regions);
  static std::optional<api::ApiRegion> pickSelectedRegion(const std::optional<api::ApiRegion>& region,
                                                          const std::vector<api::ApiRegion>& regions);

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
  // The session or the run-time configuration changed in any field (the
  // shell's account card and title read fields that are no property here).
  void sessionChanged();
  void runtimeConfigChanged();

 private:
  using Signal = void (HomePageState::*)();
  // Emits `signal` unless the page is disposed (a disposed page tells the
  // view nothing).
  void _notify(Signal signal);
  // Assigns and notifies when the value changed; false when it did not.
  template <typename T>
  bool _assign(T& field, T value, Signal signal) {
    if (field == value) return false;
    field = std::move(value);
    _notify(signal);
    return true;
  }
  void _notifyUnreadCountAfter(int before);
  DiagnosticsDeps _diagnosticsDeps();

  HomePageDeps _deps;
  std::shared_ptr<PageLife> _life = std::make_shared<PageLife>();
  PageContext _context;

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
  std::optional<std::int64_t> _activeSessionId;
  std::shared_ptr<const api::ExternalApiConfig> _runtimeConfig;
  int _heartbeatFailureCount = 0;
  std::optional<std::int64_t> _urlTestDelayMs;
  UrlTestDelayShown _urlTestDelayShown = UrlTestDelayShown::notChecked;
  std::int64_t _urlTestDelayShownMs = 0;
  bool _devModeUnlocked = false;
  bool _startupComplete = false;

  std::unique_ptr<PageBootstrap> _startup;
  std::unique_ptr<ConnectionFlow> _connection;
  std::unique_ptr<ConnectionMonitors> _monitors;
  std::unique_ptr<SessionFlow> _sessionFlow;
  std::unique_ptr<LaunchAtStartupSwitch> _launchSwitch;
  std::unique_ptr<AccountOperations> _account;
  std::unique_ptr<SupportChat> _supportChat;
  std::unique_ptr<NewsFeed> _news;
  std::unique_ptr<RewardsAndRenewal> _rewards;
  std::unique_ptr<UpdateCheck> _updates;
  std::unique_ptr<DiagnosticsTools> _diagnostics;
};

}  // namespace miraxo::controller
