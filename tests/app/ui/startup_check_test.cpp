// The start-up checks in virtual time: order, texts, preferences, limits,
// the watchdog and the hand-over to the main page.
#include "app/ui/backends/startup_check.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <filesystem>
#include <functional>

#include "app/async/virtual_scheduler.h"
#include "app/prefs/preferences_store.h"
#include "app/ui/backends/pending_answer.h"
#include "test_app.h"

namespace miraxo::ui {
namespace {

using namespace std::chrono_literals;

using testing::ensureApp;

// A task that completes after `delay` of virtual time with `value`, or never.
template <typename T>
QCoro::Task<T> after(Scheduler& scheduler, std::chrono::milliseconds delay, T value) {
  // The sleep is held in a local and awaited, so the value is returned only once the scheduler has
  // moved `delay` forward.
  auto sleep = scheduler.sleep(delay);
  co_await sleep;
  co_return value;
}
// A hanging task leaves in `ends` the call that ends it with an error, so
// that the fixture can end it once the test is over.
template <typename T>
QCoro::Task<T> hang(std::vector<std::function<void()>>& ends) {
  // The pending answer is shared by the task and the stored end call, so it outlives whichever
  // finishes first. Settling it with nullopt makes the task throw.
  auto pending = std::make_shared<PendingAnswer<std::optional<T>>>();
  ends.push_back([pending] { pending->settle(std::nullopt); });
  PendingAnswerAwaiter<std::optional<T>> awaiter{pending.get()};
  std::optional<T> value = co_await awaiter;
  if (!value) throw std::runtime_error("test over");
  co_return std::move(*value);
}
// Throws when first run, so awaiting this task fails with `message`.
QCoro::Task<void> failWith(std::string message) {
  throw std::runtime_error(message);
  co_return;
}

// Probe sockets whose first datagram arrives or not; TCP connects or not.
struct FakeSockets final : ProbeSockets {
  // By default the UDP probe gets an answer and TCP does not connect.
  bool udpAnswers = true;
  bool tcpWorks = false;
  struct Udp final : ProbeUdpSocket {
    bool answers;
    explicit Udp(bool a) : answers(a) {}
    bool send(const ProbeEndpoint&, const QByteArray&) override { return true; }
    QCoro::Task<DatagramWait> waitForDatagram(std::chrono::milliseconds) override {
      // Answers at once without waiting out the given limit.
      co_return answers ? DatagramWait::arrived : DatagramWait::timedOut;
    }
  };
  // Each bound socket copies udpAnswers at bind time, so tests set it before start().
  std::unique_ptr<ProbeUdpSocket> bindUdp() override { return std::make_unique<Udp>(udpAnswers); }
  QCoro::Task<bool> tcpConnects(ProbeEndpoint, std::chrono::milliseconds) override { co_return tcpWorks; }
};

class StartupCheckTest : public ::testing::Test {
 protected:
  StartupCheckTest() {
    ensureApp();
    static int counter = 0;
    const char* tmp = std::getenv("MIRAXO_TEST_TMP");
    prefsFile = std::filesystem::path(tmp ? tmp : "/tmp") /
                ("startup-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".sqlite3");
    store = std::make_unique<prefs::PreferencesStore>(prefsFile);
    // English is stored so the texts compared below are English.
    store->setText("ui_language", "en");
    config.appVersion = "1.2.0";
    config.appName = "MiraxoVPN";
    // The latest version reported equals the app version, so the version check finds the app up to
    // date unless a test changes it.
    version.version = "1.2.0";
  }
  ~StartupCheckTest() override {
    // The check goes first, then every hanging task is ended and the scheduler drained. The store
    // is closed before its file is removed.
    check.reset();
    // End what the fakes still hold and let every wait run out, so that no
    // check is left suspended when the scheduler goes.
    for (const auto& end : std::exchange(hanging, {})) end();
    scheduler.advanceUntilIdle();
    store.reset();
    std::filesystem::remove(prefsFile);
  }

  void start() {
    StartupCheckDeps deps;
    deps.scheduler = &scheduler;
    deps.preferences = store.get();
    deps.loadConfig = [this]() -> QCoro::Task<std::shared_ptr<const api::ExternalApiConfig>> {
      ++configLoads;
      // With configHangsAfterFirst, the first load succeeds and every later load hangs.
      if (configHangsAfterFirst && configLoads > 1)
        return hang<std::shared_ptr<const api::ExternalApiConfig>>(hanging);
      return after<std::shared_ptr<const api::ExternalApiConfig>>(
          scheduler, 0ms, std::make_shared<const api::ExternalApiConfig>(config));
    };
    deps.isTunServiceReady = [this]() -> QCoro::Task<bool> {
      ++readyCalls;
      if (readyThrows)
        return []() -> QCoro::Task<bool> {
          // The throw sits inside a coroutine, so the error reaches the check when it awaits the
          // task, not when the dependency is called.
          throw std::runtime_error("helper gone");
          co_return false;
        }();
      if (readyHangs) return hang<bool>(hanging);
      // Readiness answers after 10 ms of virtual time.
      return after(scheduler, 10ms, tunReady);
    };
    deps.installTunService = [this]() -> QCoro::Task<void> {
      ++installCalls;
      if (!installError.empty()) return failWith(installError);
      // Without an error, the install succeeds after installTakes of virtual time.
      return [](Scheduler& s, std::chrono::milliseconds d) -> QCoro::Task<void> {
        auto sleep = s.sleep(d);
        co_await sleep;
      }(scheduler, installTakes);
    };
    deps.fetchAppVersion = [this]() -> QCoro::Task<api::AppVersionInfo> {
      if (versionHangs) return hang<api::AppVersionInfo>(hanging);
      // The version arrives 20 ms after it is asked for.
      return after(scheduler, 20ms, version);
    };
    deps.probeSockets = sockets;
    // Random bytes are fixed, so probe payloads are the same on every run.
    deps.randomBytes = [](int n) { return QByteArray(n, '\x01'); };
    deps.leaveVersionInfo = [this](const api::AppVersionInfo& info) { leftVersion = info; };
    check = std::make_unique<StartupCheck>(std::move(deps));
    // The spy exists before start(), so no navigation signal can be missed.
    navigated = std::make_unique<QSignalSpy>(check.get(), &StartupCheck::navigateHome);
    check->start();
    // Runs only what is already due, without moving time, so the first state is read before the
    // 180 ms pause.
    scheduler.runPending();
  }

  // An item with no detail gives an empty string.
  std::string detail(int i) const { return check->items()[static_cast<std::size_t>(i)].detail.value_or(""); }
  CheckStatus status(int i) const { return check->items()[static_cast<std::size_t>(i)].status; }

  VirtualScheduler scheduler;
  std::filesystem::path prefsFile;
  std::unique_ptr<prefs::PreferencesStore> store;
  api::ExternalApiConfig config;
  api::AppVersionInfo version;
  std::shared_ptr<FakeSockets> sockets = std::make_shared<FakeSockets>();
  std::vector<std::function<void()>> hanging;
  bool tunReady = true;
  bool readyHangs = false;
  bool readyThrows = false;
  std::string installError;
  std::chrono::milliseconds installTakes = 1s;
  bool versionHangs = false;
  bool configHangsAfterFirst = false;
  int configLoads = 0, readyCalls = 0, installCalls = 0;
  std::optional<api::AppVersionInfo> leftVersion;
  std::unique_ptr<StartupCheck> check;
  std::unique_ptr<QSignalSpy> navigated;
};

TEST_F(StartupCheckTest, AllChecksPassThenTheMainPageFollows650msAfterTheLast) {
  start();
  EXPECT_EQ(check->statusText(), "Initializing...");
  EXPECT_EQ(check->versionText(), "1.2.0");
  scheduler.advance(180ms);  // the pause before the checks
  EXPECT_EQ(status(0), CheckStatus::running);
  EXPECT_DOUBLE_EQ(check->progress(), 0.12);
  EXPECT_EQ(check->statusText(), "Prepare TUN virtual adapter");
  scheduler.advance(10ms + 20ms + 100ms);  // readiness, version, configuration step
  EXPECT_EQ(detail(0), "Adapter ready");
  EXPECT_EQ(detail(1), "UDP 443 OK, using Hysteria2");
  EXPECT_EQ(detail(2), "Already up to date v1.2.0");
  EXPECT_EQ(detail(3), "Configuration loaded");
  EXPECT_DOUBLE_EQ(check->progress(), 1.0);
  EXPECT_EQ(check->statusText(), "Complete, launching...");
  // With every check passing, TUN mode is stored as on and the probe's protocol is stored as the
  // choice.
  EXPECT_EQ(store->getBool("ui_tun_mode_enabled"), true);
  EXPECT_EQ(store->getText("ui_selected_protocol"), "hysteria2");
  EXPECT_EQ(installCalls, 0);
  // Navigation comes exactly 650 ms after the last check: not at 649 ms, then at 650 ms.
  scheduler.advance(649ms);
  EXPECT_EQ(navigated->count(), 0);
  scheduler.advance(1ms);
  EXPECT_EQ(navigated->count(), 1);
  EXPECT_FALSE(check->watchdogActive());
  // An up-to-date version is not handed to the main page.
  EXPECT_FALSE(leftVersion);
}

TEST_F(StartupCheckTest, NetworkResultsPickTheProtocolAndOverwriteTheStoredChoice) {
  struct Case {
    bool udp, tcp;
    const char* protocol;
    const char* detail;
  };
  for (const Case& c :
       {Case{true, false, "hysteria2", "UDP 443 OK, using Hysteria2"},
        Case{false, true, "vlessReality", "UDP 443 blocked (rejected), using VLESS-Reality"},
        Case{false, false, "vlessReality", "UDP 443 blocked (no response), using VLESS-Reality"}}) {
    // Resetting to "auto" each round shows the probe overwriting the stored choice.
    store->setText("ui_selected_protocol", "auto");
    sockets->udpAnswers = c.udp;
    sockets->tcpWorks = c.tcp;
    start();
    scheduler.advance(2s);
    EXPECT_EQ(detail(1), c.detail);
    // A UDP answer gives success with Hysteria2. Otherwise it warns with VLESS-Reality, and the
    // reason reads "rejected" when TCP connects and "no response" when it does not.
    EXPECT_EQ(status(1), c.udp ? CheckStatus::success : CheckStatus::warning);
    EXPECT_EQ(store->getText("ui_selected_protocol"), c.protocol);
  }
}

TEST_F(StartupCheckTest, TunServiceNotReadyIsInstalledWithinItsLimitOrDisablesTun) {
  struct Case {
    const char* name;
    std::chrono::milliseconds takes;
    std::string error;
    bool tunOn;
    const char* detail;
  };
  for (const Case& c : {Case{"installed", 34s, "", true, "Service installed successfully"},
                        Case{"over 35 s", 36s, "", false, "Init failed or cancelled, TUN disabled"},
                        Case{"refused", 1s, "TUN 服务安装失败：cancelled", false,
                             "Init failed or cancelled, TUN disabled"}}) {
    tunReady = false;
    // The install limit is 35 s: taking 34 s succeeds, 36 s runs over, and a thrown error fails at
    // once. Both failures store TUN as off.
    installTakes = c.takes;
    installError = c.error;
    start();
    // Past the 180 ms pause and the 10 ms readiness answer, the install is under way. The refused
    // case has already failed, so only the others are checked here.
    scheduler.advance(180ms + 10ms + 1ms);
    if (c.error.empty()) {
      EXPECT_EQ(status(0), CheckStatus::running) << c.name;
      EXPECT_EQ(detail(0), "Installing, please grant admin permission...") << c.name;
    }
    // 36 s lies past both the 34 s install and the 35 s limit.
    scheduler.advance(std::chrono::milliseconds(36s));
    EXPECT_EQ(detail(0), c.detail) << c.name;
    EXPECT_EQ(status(0), c.tunOn ? CheckStatus::success : CheckStatus::warning) << c.name;
    EXPECT_EQ(store->getBool("ui_tun_mode_enabled"), c.tunOn) << c.name;
  }
}

TEST_F(StartupCheckTest, AReadinessCheckThatThrowsWarnsWithoutInstalling) {
  readyThrows = true;
  start();
  scheduler.advance(1s);
  EXPECT_EQ(status(0), CheckStatus::warning);
  EXPECT_EQ(detail(0), "Init failed or cancelled, TUN disabled");
  // A readiness check that throws counts as a failure, not as "not ready", so no install is tried
  // and TUN is stored as off.
  EXPECT_EQ(installCalls, 0);
  EXPECT_EQ(store->getBool("ui_tun_mode_enabled"), false);
}

TEST_F(StartupCheckTest, VersionCheckOutcomes) {
  struct Case {
    const char* name;
    std::string latest, minimum;
    bool force;
    CheckStatus status;
    const char* detail;
    bool leftForMainPage;
  };
  for (const Case& c : {
           // "1.2" counts as equal to "1.2.0". A newer version warns and is handed to the main
           // page. Either the forced flag or a current 1.2.0 below the minimum 1.2.5 makes it
           // required.
           Case{"empty latest", "", "", false, CheckStatus::skipped, "Cannot get version info, skipped",
                false},
           Case{"equal", "1.2", "", false, CheckStatus::success, "Already up to date v1.2.0", false},
           Case{"newer", "1.3.0", "", false, CheckStatus::warning, "New version v1.3.0 available", true},
           Case{"forced flag", "1.3.0", "", true, CheckStatus::warning, "v1.3.0 required (forced update)",
                true},
           Case{"below minimum", "1.3.0", "1.2.5", false, CheckStatus::warning,
                "v1.3.0 required (forced update)", true},
       }) {
    version.version = c.latest;
    version.minVersion = c.minimum;
    version.forceUpdate = c.force;
    leftVersion.reset();
    start();
    scheduler.advance(1s);
    EXPECT_EQ(status(2), c.status) << c.name;
    EXPECT_EQ(detail(2), c.detail) << c.name;
    EXPECT_EQ(leftVersion.has_value(), c.leftForMainPage) << c.name;
  }
  // A version fetch that never answers ends with the timeout text instead of a result.
  versionHangs = true;
  start();
  scheduler.advance(180ms + 10ms + 5s + 100ms);
  EXPECT_EQ(detail(2), "Timeout, version check skipped");
}

TEST_F(StartupCheckTest, WatchdogSkipsWhatIsStillOpenAt60sAndLeaves400msLater) {
  readyHangs = true;
  installTakes = 10min;          // past its 35 s limit
  sockets->udpAnswers = false;   // the probe runs into its limit
  configHangsAfterFirst = true;  // the version check never finishes
  start();
  // By 180 ms + 5 s + 35 s, both the hanging readiness wait and the overlong install have run out,
  // so the TUN check has ended with its warning.
  scheduler.advance(180ms + 5s + 35s);
  EXPECT_EQ(detail(0), "Init failed or cancelled, TUN disabled");
  scheduler.advance(60s - 40s - 1ms);  // the watchdog started after the 180 ms pause
  EXPECT_EQ(status(2), CheckStatus::running);
  EXPECT_EQ(status(3), CheckStatus::pending);
  scheduler.advance(1ms);
  // Checks still open when the watchdog fires, one running and one pending, become skipped with
  // the timeout text. Finished ones keep theirs, and progress goes to full.
  EXPECT_EQ(status(0), CheckStatus::warning);  // finished checks keep their result
  EXPECT_EQ(status(2), CheckStatus::skipped);
  EXPECT_EQ(status(3), CheckStatus::skipped);
  EXPECT_EQ(detail(2), "Timeout, version check skipped");
  EXPECT_EQ(detail(3), "Timeout, version check skipped");
  EXPECT_DOUBLE_EQ(check->progress(), 1.0);
  // Navigation comes 400 ms after the watchdog fires. It happens only once, even though tasks keep
  // hanging until teardown.
  scheduler.advance(399ms);
  EXPECT_EQ(navigated->count(), 0);
  scheduler.advance(1ms);
  EXPECT_EQ(navigated->count(), 1);
  scheduler.advance(10min);
  EXPECT_EQ(navigated->count(), 1);  // once only
}

TEST_F(StartupCheckTest, ThePageSpeaksTheStoredLanguage) {
  store->setText("ui_language", "ru");
  start();
  EXPECT_EQ(check->l10n().language(), AppLanguage::ru);
  EXPECT_EQ(check->items()[0].label, std::string(AppL10n::of(AppLanguage::ru).chkLabelTun()));
  store->setText("ui_language", "de");  // unknown names follow the system
  start();
  // Addresses are compared, so an unknown name must give the shared followSystem table itself.
  EXPECT_EQ(&check->l10n(), &AppL10n::of(AppLanguage::followSystem));
}

TEST_F(StartupCheckTest, ADisposedPageChangesNothingAndNeverNavigates) {
  start();
  scheduler.advance(200ms);
  // At 200 ms the checks are under way. Destroying the page then stops all later work, so no
  // navigation follows in the next two virtual minutes.
  check.reset();
  scheduler.advance(2min);
  EXPECT_EQ(navigated->count(), 0);
}

}  // namespace
}  // namespace miraxo::ui
