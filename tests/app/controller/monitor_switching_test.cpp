// The health and guardian monitors, disconnect, and the mode, TUN and
// developer switches.

#include "controller_fakes.h"

namespace miraxo::controller::testing {
namespace {

// Same starting state as the sign-in tests: English texts, a stored protocol choice and TUN off.
class SwitchTest : public ControllerTest {
 protected:
  void SetUp() override {
    useEnglish();
    store->setText("ui_selected_protocol", "hysteria2");
    store->setBool("ui_tun_mode_enabled", false);
  }
};

// The first health check runs 3 s after connecting and shows its delay. From then on a zero delay
// counts as a failed check but leaves the shown text alone. With failures only, nothing reconnects
// by 92 s; by 94 s exactly one auto_reconnect has happened, with one more completed start, and the
// page is running again.
TEST_F(SwitchTest, UrlTestShowsTheDelayAndReconnectsAfterTheThreshold) {
  startSignedIn();
  connectNow();
  EXPECT_EQ(controller->urlTestDelayDisplayText(), "Testing...");
  core->urlTests = {{0ms, core::UrlTestHealthResult{true, 143}, ""}};
  scheduler.advance(3s);  // first check after 3 s
  EXPECT_EQ(controller->urlTestDelayDisplayText(), "143ms");
  core->urlTestFallback = {0ms, core::UrlTestHealthResult{true, 0}, ""};  // a zero delay is a failure
  const int startsBefore = core->completedStarts;
  scheduler.advance(89s);
  EXPECT_EQ(core->completedStarts, startsBefore);
  EXPECT_EQ(controller->urlTestDelayDisplayText(), "143ms");  // failures change nothing on screen
  scheduler.advance(2s);  // third failed poll at 90 s: disconnect and connect again
  EXPECT_EQ(count("connection.health.auto_reconnect"), 1);
  EXPECT_EQ(core->completedStarts, startsBefore + 1);
  EXPECT_TRUE(controller->running());
}

// The delay line's words are those of the language in use when it is read,
// not of the moment the state changed; a measured delay has no words.
TEST_F(SwitchTest, DelayTextFollowsTheLanguage) {
  store->setText("ui_language", "ru");  // restored only after the page is made
  startSignedIn();
  int changes = 0;
  // The counter shows the change signal fires only when the visible text actually changes.
  QObject::connect(controller.get(), &HomePageState::urlTestDelayDisplayTextChanged, [&] { ++changes; });
  // Russian is in effect here, so the not-tested wording is the Russian one.
  EXPECT_EQ(controller->urlTestDelayDisplayText(), "Не проверено");
  connectNow();
  EXPECT_EQ(controller->urlTestDelayDisplayText(), "Проверка...");
  changes = 0;
  // Switching to English re-emits the text once, because "Testing..." is made of words. After a
  // measured 143 ms the text holds only a number, so switching to Chinese neither changes it nor
  // signals.
  controller->selectLanguage(AppLanguage::en);
  EXPECT_EQ(controller->urlTestDelayDisplayText(), "Testing...");
  EXPECT_EQ(changes, 1);
  core->urlTests = {{0ms, core::UrlTestHealthResult{true, 143}, ""}};
  scheduler.advance(3s);
  changes = 0;
  controller->selectLanguage(AppLanguage::zhCn);
  EXPECT_EQ(controller->urlTestDelayDisplayText(), "143ms");
  EXPECT_EQ(changes, 0);
}

// A core whose queries never return: the polls keep their rules (three
// failed polls reconnect) but stop asking once two calls of a kind are out,
// so waiting calls do not pile up with every tick.
TEST_F(SwitchTest, HungCoreQueriesDoNotPileUp) {
  startSignedIn();
  connectNow();
  core->urlTests = {{0ms, core::UrlTestHealthResult{true, 143}, ""}};
  scheduler.advance(3s);
  const int callsBefore = core->urlTestCalls;
  const int startsBefore = core->completedStarts;
  // From here on every health query and every guardian query hangs; the reconnect by 93 s shows
  // hung polls still count as failures.
  core->urlTestFallback = {kNever, core::UrlTestHealthResult{true, 100}, ""};
  core->guardianDelay = kNever;
  const int guardianBefore = core->guardianQueries;
  scheduler.advance(93s);  // the third failed poll reconnects, as with a fast failing core
  EXPECT_EQ(count("connection.health.auto_reconnect"), 1);
  EXPECT_EQ(core->completedStarts, startsBefore + 1);
  scheduler.advance(std::chrono::minutes(30));
  // Two calls of each kind across the whole half hour, measured from before the reconnect, so the
  // two hung calls still cap new calls after the connection restarts.
  EXPECT_EQ(core->urlTestCalls - callsBefore, 2);
  EXPECT_EQ(core->guardianQueries - guardianBefore, 2);
  EXPECT_TRUE(controller->running());
}

// While the first check fails, it repeats every 5 s instead of starting the regular timer: one
// call at 3 s, then calls at 8, 13 and 18 s. The text stays in its testing state throughout.
TEST_F(SwitchTest, FirstCheckRepeatsEveryFiveSecondsUntilGood) {
  startSignedIn();
  connectNow();
  core->urlTestFallback = {0ms, core::UrlTestHealthResult{false, 0}, ""};
  scheduler.advance(3s);
  EXPECT_EQ(core->urlTestCalls, 1);
  scheduler.advance(15s);
  EXPECT_EQ(core->urlTestCalls, 4);
  EXPECT_EQ(controller->urlTestDelayDisplayText(), "Testing...");
  EXPECT_FALSE(controller->monitors().urlTestTimerActive());
}

// A full-reconnect request from the guardian is acted on only while the core is down. Twelve
// connected seconds bring no acknowledgment; after a manual disconnect, within 6 s it is
// acknowledged once, logged once, and the connection is back.
TEST_F(SwitchTest, GuardianReconnectsOnlyWhileTheCoreIsDown) {
  startSignedIn();
  connectNow();
  core->guardian.needsFullReconnect = true;
  scheduler.advance(12s);
  EXPECT_EQ(core->guardianAcks, 0);  // running: nothing happens
  controller->connectButton();       // the core goes down
  scheduler.advance(1s);
  ASSERT_FALSE(controller->running());
  scheduler.advance(6s);
  EXPECT_EQ(core->guardianAcks, 1);
  EXPECT_EQ(count("guardian.needs_full_reconnect"), 1);
  EXPECT_TRUE(controller->running());
}

// Disconnect clears the delay text and sets busy at once. The core stops within 24 ms, but the
// page still shows running with the tunnel up at 523 ms. At 524 ms, 500 ms after the core stop,
// running, the tunnel, busy and the session id clear together.
TEST_F(SwitchTest, DisconnectShowsNotTestedAtOnceAndTheStatusAfterHalfASecond) {
  startSignedIn();
  connectNow();
  scheduler.advance(3s);
  controller->connectButton();  // running: disconnects
  EXPECT_EQ(controller->urlTestDelayDisplayText(), "Not tested");
  EXPECT_TRUE(controller->busy());
  scheduler.advance(24ms);
  EXPECT_FALSE(core->running);
  EXPECT_TRUE(controller->running());
  scheduler.advance(499ms);
  EXPECT_TRUE(controller->running());
  EXPECT_TRUE(tunnel->up());
  scheduler.advance(1ms);
  EXPECT_FALSE(controller->running());
  EXPECT_FALSE(tunnel->up());
  EXPECT_FALSE(controller->busy());
  EXPECT_FALSE(controller->activeSessionId());
}

// A refused stop keeps the connection running and clears busy. The notice uses the catalog's
// disconnect-failed text, not the core's error.
TEST_F(SwitchTest, FailedDisconnectKeepsTheConnectionAndSaysSo) {
  startSignedIn();
  connectNow();
  core->disconnectError = "stop refused";
  controller->connectButton();
  scheduler.advance(1s);
  EXPECT_TRUE(controller->running());
  EXPECT_FALSE(controller->busy());
  EXPECT_EQ(ui.notices.back().title, "Disconnect Failed");
  EXPECT_EQ(ui.notices.back().message, "Failed to disconnect. Please try again later.");
}

// While connected, a mode switch needs a yes. A yes reconnects with exactly one new profile in
// global mode, announces it and stores it. A no and a dismissed dialog (nullopt) leave the mode,
// the profile list and the disconnect count untouched. Each case rebuilds the page with smart
// stored first.
TEST_F(SwitchTest, ModeSwitchFollowsTheConfirmation) {
  struct Case {
    std::optional<bool> answer;
    bool switched;
  };
  for (const Case c : {Case{true, true}, Case{false, false}, Case{std::nullopt, false}}) {
    controller.reset();
    store->setText("ui_network_mode", "smart");
    ui.notices.clear();
    ui.modeAnswer = c.answer;
    startSignedIn();
    connectNow();
    const auto profiles = core->profiles.size();
    const int disconnects = core->disconnectCalls;
    controller->selectModeValue(static_cast<int>(NetworkMode::global));
    scheduler.advance(2s);
    EXPECT_TRUE(controller->running());
    if (c.switched) {
      EXPECT_EQ(controller->networkMode(), NetworkMode::global);
      ASSERT_EQ(core->profiles.size(), profiles + 1);
      EXPECT_EQ(core->profiles.back()["network_mode"], "global");
      EXPECT_EQ(ui.notices.back().message, "Mode switched to Global Mode.");
      EXPECT_EQ(store->getText("ui_network_mode"), "global");
    } else {
      EXPECT_EQ(controller->networkMode(), NetworkMode::smart);
      EXPECT_EQ(core->profiles.size(), profiles);
      EXPECT_EQ(core->disconnectCalls, disconnects);
    }
  }
}

// The new mode is kept only once the disconnect succeeds; a refused stop leaves both the page and
// the stored value on smart.
TEST_F(SwitchTest, ModeSwitchWhoseDisconnectFailsKeepsTheOldMode) {
  startSignedIn();
  connectNow();
  core->disconnectError = "stop refused";
  controller->selectModeValue(static_cast<int>(NetworkMode::global));
  scheduler.advance(2s);
  EXPECT_EQ(controller->networkMode(), NetworkMode::smart);
  EXPECT_EQ(store->getText("ui_network_mode"), "smart");
}

// Not connected, a mode change is stored at once and asks for no confirmation.
TEST_F(SwitchTest, ModeChangeWhileNotConnectedOnlyStores) {
  startSignedIn();
  controller->selectModeValue(static_cast<int>(NetworkMode::global));
  scheduler.runPending();
  EXPECT_EQ(ui.modeConfirmations, 0);
  EXPECT_EQ(store->getText("ui_network_mode"), "global");
}

// Not connected, turning TUN on only consults the TUN service. A ready service enables it without
// installing. Otherwise one install runs: its success enables TUN with the installed text, while
// its error becomes the notice and leaves TUN off. The switching flag is clear at the end of every
// case.
TEST_F(SwitchTest, TunSwitchWhileNotConnected) {
  struct Case {
    bool ready;
    std::string installError;
    bool enabled;
    std::string message;
  };
  const std::vector<Case> cases = {
      {true, "", true, "TUN is ready to use."},
      {false, "", true, "TUN installed. No re-authorization needed next time."},
      {false, "user refused", false, "user refused"},
  };
  for (const auto& c : cases) {
    controller.reset();
    tun->ready = c.ready;
    tun->installError = c.installError;
    tun->installCalls = 0;
    store->setBool("ui_tun_mode_enabled", false);
    startSignedIn();
    controller->toggleTunMode();
    scheduler.runPending();
    EXPECT_EQ(controller->tunModeEnabled(), c.enabled);
    EXPECT_EQ(tun->installCalls, c.ready ? 0 : 1);
    EXPECT_EQ(ui.notices.back().message, c.message);
    EXPECT_FALSE(controller->tunSwitching());
  }
  // Turning it off never touches the service.
  tun->readyCalls = 0;
  // The last case left an install error, so clearing it lets the next toggle turn TUN on, and the
  // off toggle after it then starts from on.
  tun->installError.clear();
  controller->toggleTunMode();
  scheduler.runPending();
  ASSERT_TRUE(controller->tunModeEnabled());
  const int calls = tun->readyCalls;
  controller->toggleTunMode();
  scheduler.runPending();
  EXPECT_FALSE(controller->tunModeEnabled());
  EXPECT_EQ(tun->readyCalls, calls);
}

// While connected, a TUN toggle needs confirmation. A dismissed dialog changes nothing and does
// not disconnect; a yes reconnects with tun_mode set in the new profile, and the page is running
// again.
TEST_F(SwitchTest, TunSwitchWhileConnectedReconnectsAfterConfirmation) {
  startSignedIn();
  connectNow();
  ui.tunAnswer = std::nullopt;  // dismissed
  controller->toggleTunMode();
  scheduler.advance(2s);
  EXPECT_FALSE(controller->tunModeEnabled());
  EXPECT_EQ(core->disconnectCalls, 0);

  ui.tunAnswer = true;
  controller->toggleTunMode();
  scheduler.advance(2s);
  EXPECT_TRUE(controller->tunModeEnabled());
  EXPECT_EQ(core->profiles.back()["tun_mode"], true);
  EXPECT_TRUE(controller->running());
}

// With a 5 s start, the connect is still running at 1 s, so the toggle is dropped without even
// asking for confirmation.
TEST_F(SwitchTest, TunSwitchIsIgnoredWhileBusyOrSwitching) {
  core->defaultStart.delay = 5s;
  startSignedIn();
  controller->connectButton();
  scheduler.advance(1s);
  controller->toggleTunMode();
  scheduler.runPending();
  EXPECT_FALSE(controller->tunModeEnabled());
  EXPECT_EQ(ui.tunConfirmations, 0);
}

// Unlocking developer mode reaches three places: the page flag, the core and the stored
// preference.
TEST_F(SwitchTest, DeveloperModeReachesCoreAndPreferences) {
  start();
  controller->setDevMode(true);
  scheduler.runPending();
  EXPECT_TRUE(controller->devModeUnlocked());
  EXPECT_EQ(core->devModes.back(), true);
  EXPECT_EQ(store->getBool("ui_dev_mode_unlocked"), true);
}

// An empty launch error means success. A single space is not empty, so the disable fails: the old
// enabled state stays, busy clears, and the failure notice shows.
TEST_F(SwitchTest, LaunchAtStartupToggleKeepsOldStateOnFailure) {
  start();
  launch->error = "";
  controller->toggleLaunchAtStartup(true);
  scheduler.runPending();
  EXPECT_TRUE(controller->launchAtStartupEnabled());
  launch->error = " ";
  controller->toggleLaunchAtStartup(false);
  scheduler.runPending();
  EXPECT_TRUE(controller->launchAtStartupEnabled());
  EXPECT_FALSE(controller->launchAtStartupBusy());
  EXPECT_EQ(ui.notices.back().title, "Startup Setting Failed");
  EXPECT_EQ(ui.notices.back().message, "Setup failed, please try again later.");
}

// Renewing hands the pay URL, built from the backend's site and the signed-in user, to the opener;
// rfind at position 0 checks only the prefix. An empty URL passed to openUrl opens nothing.
TEST_F(SwitchTest, RenewAndUrlsGoThroughTheOpener) {
  backend->official = "https://site.example/";
  startSignedIn();
  api::RenewPlan plan;
  plan.days = 30;
  controller->rewards()->openRenewPlan(plan);
  ASSERT_EQ(openedUrls.size(), 1u);
  EXPECT_EQ(openedUrls[0].rfind("https://site.example/pay/alice/", 0), 0u);
  controller->openUrl(QString());
  EXPECT_EQ(openedUrls.size(), 1u);
}

}  // namespace
}  // namespace miraxo::controller::testing
