// Sign-in, registration, sign-out and the heartbeat with its enforcements.

#include "controller_fakes.h"

namespace miraxo::controller::testing {
namespace {

// Every test here starts with English texts, a stored protocol choice and TUN off, so connect
// takes the same non-TUN path each time.
class HeartbeatTest : public ControllerTest {
 protected:
  void SetUp() override {
    useEnglish();
    store->setText("ui_selected_protocol", "hysteria2");
    store->setBool("ui_tun_mode_enabled", false);
  }
  // Titles of all notices shown so far, in order, for tests that compare a whole sequence of
  // notices.
  std::vector<std::string> noticeTitles() const { return ui.titlesOfNotices(); }
};

// Signing in while not connected starts the guardian monitor but not the heartbeat timer. The
// coroutine lambda writes into result only after runPending has let the queued backend work
// finish.
TEST_F(HeartbeatTest, SignInWhileNotConnectedArmsOnlyTheGuardian) {
  start();
  bool result = false;
  [](HomePageState& c, bool& out) -> QCoro::Task<void> { out = co_await c.account()->login("alice", "pw"); }(
                                      *controller, result);
  scheduler.runPending();
  EXPECT_TRUE(result);
  EXPECT_TRUE(controller->signedIn());
  EXPECT_FALSE(controller->sessionFlow().heartbeatTimerActive());
  EXPECT_TRUE(controller->monitors().guardianTimerActive());
  EXPECT_EQ(ui.notices.back().title, "Synced");
  EXPECT_EQ(ui.notices.back().message, "Welcome back, alice");
}

// With a 2 s login delay the first sign-in is still pending, so the second call returns false at
// once and adds no auth.login.started record. Advancing 3 s completes the first call and clears
// authBusy.
TEST_F(HeartbeatTest, SecondSignInWhileBusyReturnsFalseAndLogsNothing) {
  backend->loginScript.fallback.delay = 2s;
  start();
  bool first = false, second = true;
  [](HomePageState& c, bool& out) -> QCoro::Task<void> { out = co_await c.account()->login("alice", "pw"); }(
                                      *controller, first);
  const int logged = count("auth.login.started");
  [](HomePageState& c, bool& out) -> QCoro::Task<void> { out = co_await c.account()->login("alice", "pw"); }(
                                      *controller, second);
  EXPECT_FALSE(second);
  EXPECT_EQ(count("auth.login.started"), logged);
  scheduler.advance(3s);
  EXPECT_TRUE(first);
  EXPECT_FALSE(controller->authBusy());
}

// A device-limit answer at sign-in fails the login and shows the English entry of the server's
// message as the notice text; authBusy is clear afterwards.
TEST_F(HeartbeatTest, DeviceLimitAtSignInShowsTheServerMessage) {
  bool result = true;
  backend->loginDeviceLimit = Json{{"en", "Too many devices"}};
  start();
  [](HomePageState& c, bool& out, Scheduler&) -> QCoro::Task<void> {
    out = co_await c.account()->login("alice", "pw");
  }(*controller, result, scheduler);
  scheduler.runPending();
  EXPECT_FALSE(result);
  EXPECT_EQ(ui.notices.back().title, "Device Limit Reached");
  EXPECT_EQ(ui.notices.back().message, "Too many devices");
  EXPECT_FALSE(controller->authBusy());
}

// Registration with no regions loaded syncs them first without a notice; the backend sees 2
// regions at registration, and the only notice is the success. The second run scripts a backend
// refusal, whose text reaches the notice unchanged.
TEST_F(HeartbeatTest, RegistrationWithoutRegionsSyncsThemSilentlyFirst) {
  start();
  ui.notices.clear();
  bool result = false;
  [](HomePageState& c, bool& out) -> QCoro::Task<void> {
    out = co_await c.account()->registerAccount("bob", "pw");
  }(*controller, result);
  scheduler.runPending();
  EXPECT_TRUE(result);
  EXPECT_EQ(backend->registerRegionCounts, std::vector<std::size_t>{2});
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].title, "Registration Successful");

  // A script step is {delay, value, error}; a non-empty error makes the call fail with exactly
  // that text.
  backend->registerScript.fallback = {0ms, std::nullopt, "用户名已存在"};
  [](HomePageState& c, bool& out) -> QCoro::Task<void> {
    out = co_await c.account()->registerAccount("bob", "pw");
  }(*controller, result);
  scheduler.runPending();
  EXPECT_FALSE(result);
  EXPECT_EQ(ui.notices.back().message, "用户名已存在");
}

// The interval is 50 s plus a draw from 0 to 50. The first draw returns 0, giving 50 s, and every
// later draw returns 50, giving 100 s. So the first beat lands at 50 s, none follows in the next
// 99 s, and the second lands at 150 s; the last logged interval is 100.
TEST_F(HeartbeatTest, TimerRunsEveryFiftyToHundredSecondsWhileConnected) {
  std::vector<int> drawn;
  int next = 0;
  randomPick = [&](int low, int high) {
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 50);
    drawn.push_back(next);
    return std::exchange(next, 50);
  };
  startSignedIn();
  connectNow();
  const int beats = backend->heartbeatScript.calls;
  scheduler.advance(50s);
  EXPECT_EQ(backend->heartbeatScript.calls, beats + 1);
  scheduler.advance(99s);
  EXPECT_EQ(backend->heartbeatScript.calls, beats + 1);
  scheduler.advance(1s);
  EXPECT_EQ(backend->heartbeatScript.calls, beats + 2);
  EXPECT_EQ(last("heartbeat.timer.start")->data["interval_seconds"], 100);
}

// The first two failed beats only warn. The third consecutive failure disconnects instead, opens a
// single blocking dialog that names the count, and resets the failure counter to 0.
TEST_F(HeartbeatTest, ThresholdDisconnectsAndShowsTheBlockingDialog) {
  startSignedIn();
  connectNow();
  backend->heartbeatScript.fallback = {0ms, std::nullopt, "socket error"};
  ui.notices.clear();
  scheduler.advance(3min);  // three timer beats (50 s each with the low draw)
  EXPECT_EQ(noticeTitles(),
            (std::vector<std::string>{"Background check abnormal", "Background check abnormal"}));
  ASSERT_EQ(ui.dialogs.size(), 1u);
  EXPECT_EQ(ui.dialogs[0].first, "Connection auto-disconnected");
  EXPECT_NE(ui.dialogs[0].second.find("3 consecutive times"), std::string::npos);
  EXPECT_FALSE(controller->running());
  EXPECT_EQ(controller->heartbeatFailureCount(), 0);
}

// An expired status is ignored while not connected, where the refresh ends as an ordinary sync.
// Once connected, the same answer ends the connection and tells the user the membership expired.
TEST_F(HeartbeatTest, ExpiredStatusActsOnlyWhileConnected) {
  startSignedIn();
  backend->heartbeatScript.fallback.value = heartbeatResult(session(), "expired");
  controller->refreshAccount();
  scheduler.runPending();
  EXPECT_EQ(ui.notices.back().title, "Synced");  // not connected: a plain success

  connectNow();
  controller->refreshAccount();
  scheduler.advance(1s);
  EXPECT_FALSE(controller->running());
  EXPECT_EQ(ui.notices.back().message, "Membership expired. Please renew to connect.");
}

// A ban counts wherever the answer carries it: its own status or the
// account record inside it.
TEST_F(HeartbeatTest, BanInEitherStatusEndsTheConnection) {
  struct Case {
    const char* answerStatus;
    const char* userStatus;
    bool ends;
  };
  // Any forbidden marker in either status ends the connection, including "0" as the answer status;
  // only "1"/"1" keeps it. The account stays signed in in every case.
  for (const Case c : {Case{"1", "banned", true}, Case{"banned", "1", true}, Case{"1", " Disabled ", true},
                       Case{"0", "active", true}, Case{"1", "1", false}}) {
    const std::string label = std::string(c.answerStatus) + "/" + c.userStatus;
    // The page is closed and the core replaced for each case, because a case that ends the
    // connection would otherwise leave the next one starting from a stopped core.
    closePage();
    core = std::make_shared<FakeCore>(scheduler);
    ui.notices.clear();
    startSignedIn();
    connectNow();
    ASSERT_TRUE(controller->running()) << label;
    // A one-step script gives this refresh its answer, built from the case's account status and
    // answer status.
    backend->heartbeatScript.steps = {{0ms, heartbeatResult(session(c.userStatus), c.answerStatus), ""}};
    controller->refreshAccount();
    scheduler.advance(1s);
    EXPECT_EQ(controller->running(), !c.ends) << label;
    EXPECT_EQ(core->running, !c.ends) << label;
    if (!c.ends) continue;
    EXPECT_EQ(ui.notices.back().type, AppNoticeType::warning) << label;
    EXPECT_EQ(ui.notices.back().title, "Connection Failed") << label;
    EXPECT_EQ(ui.notices.back().message, "Your account is banned. Please contact support.") << label;
    ASSERT_TRUE(last("heartbeat.tick.force_disconnect")) << label;
    EXPECT_EQ(last("heartbeat.tick.force_disconnect")->data["reason"], "forbidden") << label;
    EXPECT_TRUE(controller->signedIn()) << label;
  }
}

// A device limit reported by the heartbeat disconnects but keeps the sign-in. A removed device
// goes further: it signs out through the backend once, returns to the auth surface and stops the
// guardian.
TEST_F(HeartbeatTest, DeviceRemovedSignsOutAndLimitKeepsTheSession) {
  startSignedIn();
  connectNow();
  auto limited = heartbeatResult(session());
  limited.session.deviceLimitExceeded = true;
  limited.deviceLimitExceeded = true;
  backend->heartbeatScript.steps = {{0ms, limited, ""}};
  controller->refreshAccount();
  scheduler.advance(1s);
  EXPECT_FALSE(controller->running());
  EXPECT_TRUE(controller->signedIn());
  EXPECT_EQ(ui.notices.back().title, "Device Limit Reached");

  auto removed = heartbeatResult(session());
  removed.deviceRemoved = true;
  backend->heartbeatScript.steps = {{0ms, removed, ""}};
  controller->refreshAccount();
  scheduler.advance(1s);
  EXPECT_FALSE(controller->signedIn());
  EXPECT_EQ(controller->surface(), UserSurface::auth);
  EXPECT_EQ(backend->logoutCalls, 1);
  EXPECT_FALSE(controller->monitors().guardianTimerActive());
  EXPECT_EQ(ui.notices.back().message, "This device has been removed. Please login again.");
}

// Entering home beats only if 5 s have passed since the last beat: the entry at 4 s is skipped and
// the one at 5 s beats. While connected, entering home never beats.
TEST_F(HeartbeatTest, EnteringHomeBeatsAtMostEveryFiveSecondsAndNeverWhileConnected) {
  startSignedIn();
  const int base = backend->heartbeatScript.calls;
  controller->chooseSection(AppSection::home);
  scheduler.advance(4s);
  controller->chooseSection(AppSection::home);
  EXPECT_EQ(backend->heartbeatScript.calls, base + 1);
  scheduler.advance(1s);
  controller->chooseSection(AppSection::home);
  EXPECT_EQ(backend->heartbeatScript.calls, base + 2);
  connectNow();
  scheduler.advance(10s);
  const int connected = backend->heartbeatScript.calls;
  controller->chooseSection(AppSection::home);
  EXPECT_EQ(backend->heartbeatScript.calls, connected);
}

// Signing out while connected also stops the connection, besides clearing the session and
// returning to the auth surface.
TEST_F(HeartbeatTest, SignOutClearsTheAccountAndDisconnects) {
  startSignedIn();
  connectNow();
  controller->logout();
  scheduler.advance(1s);
  EXPECT_FALSE(controller->running());
  EXPECT_FALSE(controller->signedIn());
  EXPECT_EQ(controller->surface(), UserSurface::auth);
  EXPECT_EQ(ui.notices.back().title, "Logged Out");
}

}  // namespace
}  // namespace miraxo::controller::testing
