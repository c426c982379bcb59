/*
 * Implements the core, backend, TUN service, UI and launch-at-startup interfaces with scripted,
 * recording objects, and provides a gtest fixture that wires them into one HomePageState driven by
 * a VirtualScheduler. Each scripted call takes the next Step from its Script queue, or the
 * fallback once the queue is empty, and counts the call. play() turns that step into a coroutine
 * that sleeps on the virtual clock, then throws or returns the value. Tests set config,
 * preferences and scripts first, then call start or startSignedIn, and move time with
 * scheduler.advance. Recorded profiles, notices and log events let them assert what the controller
 * did, and closePage drains every outstanding wait before the objects go away.
 */
#pragma once
// Scriptable stand-ins for everything around the main page's controller, and
// a fixture that builds one controller in virtual time over them.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/async/virtual_scheduler.h"
#include "app/controller/connection_flow.h"
#include "app/controller/connection_monitors.h"
#include "app/controller/controller_errors.h"
#include "app/controller/home_page_state.h"
#include "app/controller/page_bootstrap.h"
#include "app/controller/session_flow.h"
#include "app/prefs/preferences_store.h"

namespace miraxo::controller::testing {

using namespace std::chrono_literals;

// Creates a QCoreApplication only if none exists, at most once per process. argc and argv are
// static because Qt keeps referring to them for the application's lifetime. The object is never
// deleted.
inline void ensureQtApp() {
  static int argc = 1;
  static char name[] = "controller_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

// One scripted answer: after `delay`, the value or a failure with `error`.
template <typename T>
struct Step {
  // Zero means the step completes without sleeping on the scheduler.
  std::chrono::milliseconds delay{0};
  // play dereferences this whenever error is empty, so a successful step must carry a value.
  std::optional<T> value;
  // Non-empty makes the step throw, whatever value holds.
  std::string error;
};

// Steps are used first in, first out. After that every call returns a copy of fallback, so
// fallback sets the steady behaviour. For example, with steps {A}, three calls yield A, fallback,
// fallback, and calls ends at 3.
template <typename T>
struct Script {
  std::deque<Step<T>> steps;
  Step<T> fallback;
  int calls = 0;
  Step<T> next() {
    ++calls;
    if (steps.empty()) return fallback;
    Step<T> step = steps.front();
    steps.pop_front();
    return step;
  }
};

template <typename T>
QCoro::Task<T> play(Scheduler& scheduler, Step<T> step) {
  // A zero delay continues without suspending on the scheduler, so the answer is ready within the
  // same pending run.
  if (step.delay.count() > 0) co_await scheduler.sleep(step.delay);
  // Failures reach the awaiting controller as api::ApiError carrying the step's text.
  if (!step.error.empty()) throw api::ApiError(step.error);
  co_return *step.value;
}

// A step that never completes within a test.
constexpr auto kNever = std::chrono::hours(1000);

// Start attempts come from starts in order, then from defaultStart. A start either completes after
// its delay or throws StateError with its error text. Every call is recorded so tests can count
// attempts and their order.
struct FakeCore final : core::VpnCore {
  explicit FakeCore(Scheduler& s) : scheduler(s) {}
  Scheduler& scheduler;
  bool running = false;
  // connectMap: delay then start (running) or fail with the error text.
  struct StartStep {
    std::chrono::milliseconds delay{0};
    std::string error;
  };
  std::deque<StartStep> starts;
  StartStep defaultStart;
  std::vector<Json> profiles;
  int completedStarts = 0;
  int disconnectCalls = 0;
  std::string disconnectError;  // non-empty: disconnect fails and the core keeps running
  int stopNowCalls = 0;
  // Reported in every status this object returns.
  std::optional<std::string> statusError;
  std::deque<Step<core::UrlTestHealthResult>> urlTests;
  // By default URL tests answer at once with a healthy result.
  Step<core::UrlTestHealthResult> urlTestFallback{0ms, core::UrlTestHealthResult{true, 120}, ""};
  int urlTestCalls = 0;
  core::GuardianStatus guardian;
  std::chrono::milliseconds guardianDelay{0};
  int guardianQueries = 0;
  int guardianAcks = 0;
  std::vector<bool> devModes;
  std::vector<std::string> events;  // "start", "stop" in completion order

  core::VpnStatus status() const {
    core::VpnStatus s;
    s.running = running;
    s.error = statusError;
    return s;
  }
  QCoro::Task<core::VpnStatus> connectMap(Json profile) override {
    // The profile is recorded before any delay, so attempts that hang or fail are still counted.
    profiles.push_back(profile);
    StartStep step = defaultStart;
    if (!starts.empty()) {
      step = starts.front();
      starts.pop_front();
    }
    if (step.delay.count() > 0) co_await scheduler.sleep(step.delay);
    // A failed start leaves running as it was.
    if (!step.error.empty()) throw StateError(step.error);
    running = true;
    ++completedStarts;
    events.push_back("start");
    co_return status();
  }
  QCoro::Task<core::VpnStatus> disconnect() override {
    // Counted before the failure check, so a failing disconnect is still counted.
    ++disconnectCalls;
    if (!disconnectError.empty()) throw StateError(disconnectError);
    running = false;
    events.push_back("stop");
    co_return status();
  }
  QCoro::Task<core::VpnStatus> queryStatus() override { co_return status(); }
  QCoro::Task<void> setDevMode(bool enabled) override {
    devModes.push_back(enabled);
    co_return;
  }
  QCoro::Task<core::GuardianStatus> queryGuardianStatus() override {
    ++guardianQueries;
    if (guardianDelay.count() > 0) co_await scheduler.sleep(guardianDelay);
    co_return guardian;
  }
  QCoro::Task<void> acknowledgeGuardianReconnect() override {
    ++guardianAcks;
    guardian.needsFullReconnect = false;
    co_return;
  }
  QCoro::Task<core::UrlTestHealthResult> queryUrlTestHealth() override {
    ++urlTestCalls;
    Step<core::UrlTestHealthResult> step = urlTestFallback;
    if (!urlTests.empty()) {
      step = urlTests.front();
      urlTests.pop_front();
    }
    // Uses the same queue-then-fallback rule as connectMap, but plays the step through play().
    co_return co_await play(scheduler, step);
  }
  QCoro::Task<core::ExitIpProbeResult> probeExitIp() override {
    co_return core::ExitIpProbeResult{"203.0.113.10", 120, std::nullopt};
  }
  // The logs sheet and the rescue dialog are not the controller's business.
  QCoro::Task<core::ConnectionLogSnapshot> getConnectionLogs() override { co_return {}; }
  QCoro::Task<void> clearConnectionLogs() override { co_return; }
  QCoro::Task<core::NetworkRescueReport> diagnoseNetworkRescue() override { co_return {}; }
  QCoro::Task<core::NetworkRescueReport> repairNetworkRescue() override { co_return {}; }
  // Synchronous and cannot throw: it only counts the call and clears running.
  void stopNow() noexcept override {
    ++stopNowCalls;
    running = false;
  }
};

inline api::ApiRegion region(std::string code, std::string name = "") {
  api::ApiRegion r;
  // The id is the length of the code, so "JP" gets id 2. The name defaults to the code.
  r.id = static_cast<std::int64_t>(code.size());
  r.code = std::move(code);
  r.name = name.empty() ? r.code : std::move(name);
  return r;
}

inline api::AuthSession session(std::string status = "1") {
  api::AuthSession s;
  s.username = "alice";
  s.password = "secret-pass";
  s.accessToken = "token";
  s.deviceId = "device-1";
  s.user.username = "alice";
  // Defaults to "1"; tests pass other statuses for banned or disabled accounts.
  s.user.status = std::move(status);
  return s;
}

// A connect answer with one usable Hysteria2 node and VLESS parameters.
inline api::ConnectResponse usableResponse(std::string regionCode = "JP") {
  api::ConnectResponse r;
  // Tests check this session id and device id after a successful connect.
  r.sessionId = 77;
  r.deviceId = "device-2";
  r.region = region(regionCode);
  r.node.name = "node-a";
  r.node.connection.host = "198.51.100.1";
  r.node.connection.port = 443;
  r.node.connection.protocol = "hysteria2";
  r.node.connection.password = "node-pass";
  // Copied after node is filled in, so the list holds one complete copy of that node.
  r.nodes = {r.node};
  api::VlessRealityParams vless;
  vless.uuid = "uuid-1";
  vless.publicKey = "pk";
  vless.host = "198.51.100.1";
  vless.port = 8443;
  r.vlessReality = vless;
  return r;
}

inline api::HeartbeatResult heartbeatResult(const api::AuthSession& s, std::string status = "1") {
  api::HeartbeatResult r;
  r.session = s;
  r.status = std::move(status);
  // All three timestamps share the scheduler's default wall base.
  r.serverTime = VirtualScheduler::defaultWallBase();
  r.syncedAt = r.serverTime;
  r.lastHeartbeatAt = r.serverTime;
  return r;
}

// Each async call records its arguments, then plays the next step from its own script. The
// connect, heartbeat, sign-in and listing scripts get their fallbacks in the fixture constructor.
// The account, support and reward scripts have theirs below.
struct FakeBackend final : api::BackendApi {
  explicit FakeBackend(Scheduler& s) : scheduler(s) {}
  Scheduler& scheduler;
  std::optional<api::AuthSession> cachedSession;
  Script<api::ApiBootstrapData> bootstrapScript;
  Script<api::RegionSnapshot> regionScript;
  std::optional<api::RegionSnapshot> cachedRegions;
  std::optional<api::BlogSnapshot> cachedBlogs;
  Script<api::BlogSnapshot> blogScript;
  Script<api::ConnectResponse> connectScript;
  // One entry per connect call, in call order; nullopt when no code was passed.
  std::vector<std::optional<std::string>> connectRegionCodes;
  Script<api::AuthSession> loginScript;
  Script<api::AuthSession> registerScript;
  std::vector<std::size_t> registerRegionCounts;
  int logoutCalls = 0;
  int clearCacheCalls = 0;
  Script<api::HeartbeatResult> heartbeatScript;
  Script<api::AuthSession> changePasswordScript;
  std::vector<std::string> removedDevices;
  Script<api::AppVersionInfo> versionScript;
  std::string invite;
  std::string official;
  // Account, support chat and rewards: every fallback answers at once.
  Script<bool> removeDeviceScript{{}, {0ms, true, ""}};
  std::optional<api::SupportMessagesSnapshot> cachedSupport;
  std::vector<std::string> supportCacheUsers;
  Script<api::SupportMessagesPage> supportFetchScript{{}, {0ms, api::SupportMessagesPage{}, ""}};
  // Each pair is (afterId, beforeId) as passed.
  std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> supportFetchArgs;
  Script<api::SupportChatMessage> supportTextScript{{}, {0ms, api::SupportChatMessage{}, ""}};
  std::vector<std::string> sentSupportTexts;
  Script<std::string> uploadScript{{}, {0ms, std::string("https://img.example/1.png"), ""}};
  std::vector<std::string> uploadedImages;
  Script<api::SupportChatMessage> supportImageScript{{}, {0ms, api::SupportChatMessage{}, ""}};
  std::vector<std::string> sentSupportImages;
  Script<api::LuckyStatsResult> luckyStatsScript{{}, {0ms, api::LuckyStatsResult{}, ""}};
  std::vector<std::optional<std::string>> luckyStatsUsers;
  std::optional<api::LuckyStatsResult> cachedLuckyStats;
  Script<api::LuckyDrawResult> luckyDrawScript{{}, {0ms, api::LuckyDrawResult{}, ""}};
  std::vector<std::string> luckyDrawUsers;

  std::optional<api::AuthSession> loadCachedSession() override { return cachedSession; }
  QCoro::Task<api::ApiBootstrapData> bootstrap() override { return play(scheduler, bootstrapScript.next()); }
  QCoro::Task<api::RegionSnapshot> syncRegions(bool) override { return play(scheduler, regionScript.next()); }
  std::optional<api::RegionSnapshot> loadCachedRegions() override { return cachedRegions; }
  std::optional<api::BlogSnapshot> loadCachedBlogs() override { return cachedBlogs; }
  QCoro::Task<api::BlogSnapshot> syncBlogs() override { return play(scheduler, blogScript.next()); }
  QCoro::Task<api::ConnectResponse> connect(std::optional<std::string> code, api::AuthSession) override {
    // Recorded before playing, so the code is kept even when the scripted step fails.
    connectRegionCodes.push_back(code);
    return play(scheduler, connectScript.next());
  }
  std::optional<Json> loginDeviceLimit;  // set: sign-in is refused with these messages
  // The unreachable co_return makes this a coroutine. The exception is therefore delivered through
  // the task when it is awaited, not thrown out of login directly.
  static QCoro::Task<api::AuthSession> refuseForLimit(Json messages) {
    throw api::DeviceLimitExceededException(3, std::move(messages));
    co_return api::AuthSession{};
  }
  QCoro::Task<api::AuthSession> login(std::string, std::string) override {
    // While set, this wins and loginScript is not consumed, so its call counter stays unchanged.
    if (loginDeviceLimit) return refuseForLimit(*loginDeviceLimit);
    return play(scheduler, loginScript.next());
  }
  QCoro::Task<api::AuthSession> registerAccount(std::string, std::string,
                                                std::vector<api::ApiRegion> regions) override {
    registerRegionCounts.push_back(regions.size());
    return play(scheduler, registerScript.next());
  }
  void logout() override { ++logoutCalls; }
  QCoro::Task<api::HeartbeatResult> heartbeat(api::AuthSession, bool) override {
    return play(scheduler, heartbeatScript.next());
  }
  void clearAllCache() override { ++clearCacheCalls; }
  QCoro::Task<api::AuthSession> changePassword(std::string, std::string, api::AuthSession) override {
    return play(scheduler, changePasswordScript.next());
  }
  QCoro::Task<void> removeDevice(std::string id, std::string hardwareId, api::AuthSession) override {
    // Recorded as "id/hardwareId". The scripted value is discarded; only its delay and error
    // matter.
    removedDevices.push_back(id + "/" + hardwareId);
    (void)co_await play(scheduler, removeDeviceScript.next());
  }
  std::optional<api::SupportMessagesSnapshot> loadCachedSupportMessages(const api::AuthSession& s) override {
    supportCacheUsers.push_back(s.username);
    return cachedSupport;
  }
  QCoro::Task<api::SupportMessagesPage> fetchSupportMessages(std::optional<std::int64_t> afterId,
                                                             std::optional<std::int64_t> beforeId,
                                                             api::AuthSession) override {
    supportFetchArgs.emplace_back(afterId, beforeId);
    return play(scheduler, supportFetchScript.next());
  }
  QCoro::Task<api::SupportChatMessage> sendSupportMessage(std::string text, api::AuthSession) override {
    sentSupportTexts.push_back(text);
    return play(scheduler, supportTextScript.next());
  }
  QCoro::Task<std::string> uploadImage(std::string bytes, std::string fileName, api::AuthSession) override {
    // Recorded as "fileName:byteCount", for example "a.png:3" for three bytes.
    uploadedImages.push_back(fileName + ":" + std::to_string(bytes.size()));
    return play(scheduler, uploadScript.next());
  }
  QCoro::Task<api::SupportChatMessage> sendSupportImage(std::string url, api::AuthSession) override {
    sentSupportImages.push_back(url);
    return play(scheduler, supportImageScript.next());
  }
  QCoro::Task<api::LuckyStatsResult> fetchLuckyStats(std::optional<api::AuthSession> s) override {
    // Records nullopt for a call made without a session.
    luckyStatsUsers.push_back(s ? std::optional<std::string>(s->username) : std::nullopt);
    return play(scheduler, luckyStatsScript.next());
  }
  std::optional<api::LuckyStatsResult> loadCachedLuckyStats() override { return cachedLuckyStats; }
  QCoro::Task<api::LuckyDrawResult> luckyDraw(api::AuthSession s) override {
    luckyDrawUsers.push_back(s.username);
    return play(scheduler, luckyDrawScript.next());
  }
  QCoro::Task<api::AppVersionInfo> fetchAppVersion() override {
    return play(scheduler, versionScript.next());
  }
  std::string inviteBaseUrl() override { return invite; }
  std::string officialWebsiteUrl() override { return official; }
};

// installService marks the service ready unless installError is set, in which case it throws
// StateError and ready stays as it was.
struct FakeTun final : core::TunServiceControl {
  explicit FakeTun(Scheduler& s) : scheduler(s) {}
  Scheduler& scheduler;
  bool ready = true;
  std::string installError;
  int readyCalls = 0;
  int installCalls = 0;
  QCoro::Task<bool> isServiceReady() override {
    ++readyCalls;
    co_return ready;
  }
  QCoro::Task<void> installService() override {
    ++installCalls;
    if (!installError.empty()) throw StateError(installError);
    ready = true;
    co_return;
  }
};

struct Notice {
  AppNoticeType type;
  std::string title;
  std::string message;
};

struct FakeUi final : HomePageUi {
  std::vector<Notice> notices;
  // Both answers are returned as they are, so a test can also return no answer.
  std::optional<bool> modeAnswer = true;
  std::optional<bool> tunAnswer = true;
  int modeConfirmations = 0;
  int tunConfirmations = 0;
  std::vector<std::pair<std::string, std::string>> dialogs;
  struct Prompt {
    std::string latest;
    std::string current;
    bool forced;
  };
  std::vector<Prompt> prompts;
  std::vector<std::string> titles;
  std::vector<std::string> floating;
  int logsOpened = 0;
  int rescueOpened = 0;

  void showNotice(AppNoticeType type, const std::string& title, const std::string& message) override {
    notices.push_back({type, title, message});
  }
  QCoro::Task<std::optional<bool>> confirmModeSwitch(NetworkMode) override {
    ++modeConfirmations;
    co_return modeAnswer;
  }
  QCoro::Task<std::optional<bool>> confirmTunSwitch(bool) override {
    ++tunConfirmations;
    co_return tunAnswer;
  }
  QCoro::Task<void> showHeartbeatFailureDialog(const std::string& title, const std::string& body) override {
    dialogs.emplace_back(title, body);
    co_return;
  }
  void openUpdatePrompt(const api::AppVersionInfo& info, const std::string& current, bool forced) override {
    prompts.push_back({info.version, current, forced});
  }
  void openLogs() override { ++logsOpened; }
  void openRescue() override { ++rescueOpened; }
  void setWindowTitle(const std::string& title) override { titles.push_back(title); }
  void showFloatingMessage(const std::string& text) override { floating.push_back(text); }

  // Gives only the titles in display order, for asserting whole notice sequences.
  std::vector<std::string> titlesOfNotices() const {
    std::vector<std::string> out;
    for (const auto& n : notices) out.push_back(n.title);
    return out;
  }
};

struct FakeLaunch final : platform::LaunchAtStartup {
  bool enabled = false;
  std::string error;
  int writes = 0;
  QCoro::Task<bool> isEnabled(std::string) override { co_return enabled; }
  // The write is counted before the error check. A failing write throws and leaves enabled
  // unchanged.
  QCoro::Task<void> setEnabled(bool enable, std::string) override {
    ++writes;
    if (!error.empty()) throw StateError(error);
    enabled = enable;
    co_return;
  }
  QCoro::Task<void> cleanupStaleEntries() override { co_return; }
};

struct LoggedEvent {
  LogLevel level;
  std::string event;
  Json data;
};

inline QCoro::Task<std::shared_ptr<const api::ExternalApiConfig>> configTask(
    std::shared_ptr<const api::ExternalApiConfig> config, bool fail) {
  if (fail) throw api::ApiConfigError("config/api.yaml 缺少必填字段");
  co_return config;
}

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() {
    ensureQtApp();
    // Every test relies on these numbers: a 10 s node timeout, no node retries, a 3 s
    // auto-protocol limit, and a heartbeat threshold of 3.
    config.connectNodeTimeoutSeconds = 10;
    config.connectNodeTimeoutRetryCount = 0;
    config.autoProtocolFallbackTimeoutSeconds = 3;
    config.requestTimeoutSeconds = 8;
    config.heartbeatFailureDisconnectThreshold = 3;
    config.mihomoUrlTestIntervalSeconds = 30;
    config.mihomoUrlTestFailureReconnectThreshold = 3;
    config.appVersion = "1.2";
    config.appName = "MiraxoVPN";
    config.appDisplayName = "米拉索VPN";
    static std::atomic<int> counter{0};
    const char* tmp = std::getenv("MIRAXO_TEST_TMP");
    const auto base = std::filesystem::path(tmp ? tmp : std::filesystem::temp_directory_path().string());
    // The process id and a counter give each fixture its own database, even across parallel test
    // processes. MIRAXO_TEST_TMP can move the directory.
    prefsFile = base / ("prefs-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".sqlite3");
    store = std::make_unique<prefs::PreferencesStore>(prefsFile);
    // These fallbacks let a plain start and one connect succeed with no further scripting.
    backend->bootstrapScript.fallback.value = api::ApiBootstrapData{};
    backend->regionScript.fallback.value = api::RegionSnapshot{{region("JP"), region("US")}, scheduler.now()};
    backend->blogScript.fallback.value = api::BlogSnapshot{};
    backend->connectScript.fallback.value = usableResponse();
    backend->heartbeatScript.fallback.value = heartbeatResult(session());
    backend->loginScript.fallback.value = session();
    backend->registerScript.fallback.value = session();
  }
  ~ControllerTest() override {
    // The controller is closed before the store goes and the file is removed, because it holds a
    // raw pointer to the store.
    closePage();
    store.reset();
    std::error_code ec;
    // The error-code overload keeps a missing file from throwing in a destructor.
    std::filesystem::remove(prefsFile, ec);
  }

  // Closes the page and lets every wait it left behind (a core start that
  // never comes up, an answer for the closed page) run out, so that no flow
  // stays suspended on fakes that are about to go.
  void closePage() {
    controller.reset();
    // The bound is past kNever, so even steps that would never complete within a test reach their
    // end.
    scheduler.advanceUntilIdle(kNever + std::chrono::hours(1));
  }

  // Builds the controller and runs its start-up to the end.
  void start(bool configFails = false) {
    HomePageDeps deps;
    // The controller gets raw pointers to the scheduler, UI and store, so these fixture members
    // must outlive it.
    deps.scheduler = &scheduler;
    deps.core = core;
    deps.backend = backend;
    deps.tun = tun;
    deps.ui = &ui;
    deps.preferences = store.get();
    // config is copied here, so changes after start do not reach this controller. Tests therefore
    // set it beforehand.
    auto shared = std::make_shared<const api::ExternalApiConfig>(config);
    deps.loadConfig = [shared, configFails] { return configTask(shared, configFails); };
    deps.launchAtStartup = launch;
    deps.openUrl = [this](const std::string& url) {
      openedUrls.push_back(url);
      return true;
    };
    deps.randomInt = [this](int low, int high) { return randomPick(low, high); };
    // exchange hands out the stored version once; later calls get nullopt.
    deps.takeStartupVersionInfo = [this] { return std::exchange(startupVersion, std::nullopt); };
    deps.tunnel = tunnel;
    deps.logObserver = [this](LogLevel level, const std::string& event, const Json& data) {
      events.push_back({level, event, data});
    };
    controller = std::make_unique<HomePageState>(std::move(deps));
    // Runs start-up work that is ready now, without moving the clock.
    scheduler.runPending();
  }

  // Signs in through a cached session and lets the start-up heartbeat run.
  void startSignedIn(api::AuthSession s = session()) {
    backend->cachedSession = s;
    api::ApiBootstrapData data;
    data.session = s;
    data.regions = {region("JP"), region("US")};
    // Every bootstrap returns this session. The heartbeat answers with the same session, so
    // start-up leaves it unchanged.
    backend->bootstrapScript.fallback.value = data;
    backend->heartbeatScript.fallback.value = heartbeatResult(s);
    start();
  }

  // Presses connect and lets the flow finish.
  void connectNow() {
    controller->connectButton();
    // 100 ms covers flows whose scripted delays are zero. Tests with longer delays press
    // connectButton and advance the clock themselves.
    scheduler.advance(100ms);
  }

  int count(const std::string& event) const {
    int n = 0;
    for (const auto& e : events) n += e.event == event ? 1 : 0;
    return n;
  }
  // The pointer points into events and becomes invalid when events grows.
  const LoggedEvent* last(const std::string& event) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->event == event) return &*it;
    }
    return nullptr;
  }
  const AppL10n& en() const { return AppL10n::of(AppLanguage::en); }
  void useEnglish() { store->setText("ui_language", "en"); }

  VirtualScheduler scheduler;
  api::ExternalApiConfig config;
  std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>(scheduler);
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(scheduler);
  std::shared_ptr<FakeTun> tun = std::make_shared<FakeTun>(scheduler);
  std::shared_ptr<FakeLaunch> launch = std::make_shared<FakeLaunch>();
  std::shared_ptr<api::TunnelState> tunnel = std::make_shared<api::TunnelState>();
  FakeUi ui;
  std::filesystem::path prefsFile;
  std::unique_ptr<prefs::PreferencesStore> store;
  std::optional<api::AppVersionInfo> startupVersion;
  std::vector<std::string> openedUrls;
  std::vector<LoggedEvent> events;
  // By default the lowest value of the range is always picked, which keeps random choices
  // repeatable.
  std::function<int(int, int)> randomPick = [](int low, int) { return low; };
  // Declared last, so it is destroyed first, before the UI, store and scheduler it points to.
  std::unique_ptr<HomePageState> controller;
};

}  // namespace miraxo::controller::testing
