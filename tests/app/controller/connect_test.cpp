// The connect button and flow: retries, fallbacks, cancellation, stale flows.

#include "controller_fakes.h"

namespace miraxo::controller::testing {
namespace {

class ConnectTest : public ControllerTest {
 protected:
  // English is pinned so notice text matches the literal strings below. Hysteria2 and TUN off are
  // the baseline that tests change before startSignedIn. SetUp runs after the fixture constructor,
  // so the store already exists.
  void SetUp() override {
    useEnglish();
    store->setText("ui_selected_protocol", "hysteria2");
    store->setBool("ui_tun_mode_enabled", false);
  }
  // Returns an empty string when nothing was shown, so a missing notice fails as a plain mismatch
  // instead of reading past an empty vector.
  std::string lastNoticeMessage() const { return ui.notices.empty() ? "" : ui.notices.back().message; }
};

TEST_F(ConnectTest, SuccessAppliesTheResultAndStartsTheLoops) {
  startSignedIn();
  connectNow();
  EXPECT_TRUE(controller->running());
  EXPECT_FALSE(controller->busy());
  EXPECT_EQ(controller->activeSessionId(), 77);
  EXPECT_EQ(controller->session()->deviceId, "device-2");
  EXPECT_EQ(controller->selectedRegionCode(), "JP");
  // The request goes out with the region code "ALL", yet the region in the answer ("JP") is the
  // one that becomes selected.
  EXPECT_EQ(backend->connectRegionCodes.back(), "ALL");
  EXPECT_TRUE(controller->sessionFlow().heartbeatTimerActive());
  EXPECT_TRUE(tunnel->up()) << "the client's last route follows the running core";
  // Right after connecting, the URL-test display shows the pending text, before any health result
  // arrives.
  EXPECT_EQ(controller->urlTestDelayDisplayText(), "Testing...");
  ASSERT_EQ(core->profiles.size(), 1u);
  EXPECT_EQ(core->profiles[0]["network_mode"], "smart");
  // The password never reaches the log in clear.
  const auto* prepared = last("connect.flow.runtime_profile_prepared");
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->data["profile"]["node"]["password"], "n*******s");
  EXPECT_EQ(count("connect.flow.completed"), 1);
}

TEST_F(ConnectTest, CoreTimeoutsRetryOnTheSameNodeThenFail) {
  struct Case {
    int retryCount;
    int expectedStarts;
  };
  // With a retry count r, the same node gets r + 1 core starts. Each start hangs and is cut off at
  // the 10 s node timeout. For Case{2, 3} the clock advances 31 s, which is just past three 10 s
  // timeouts.
  for (const Case c : {Case{0, 1}, Case{2, 3}}) {
    // Each pass rebuilds its state. closePage drops the last controller and drains its waits, and
    // a new FakeCore clears the profiles and counters. The backend is kept, so its call counter
    // and notices are reset by hand.
    closePage();
    core = std::make_shared<FakeCore>(scheduler);
    backend->connectScript.calls = 0;
    ui.notices.clear();
    config.connectNodeTimeoutRetryCount = c.retryCount;
    core->defaultStart.delay = kNever;
    startSignedIn();
    controller->connectButton();
    scheduler.advance(std::chrono::seconds(10 * c.expectedStarts + 1));
    // Timeouts are retried on the node already received, so the backend is asked only once.
    EXPECT_EQ(backend->connectScript.calls, 1) << c.retryCount;
    EXPECT_EQ(static_cast<int>(core->profiles.size()), c.expectedStarts);
    // Every timed-out start is followed by one disconnect.
    EXPECT_EQ(core->disconnectCalls, c.expectedStarts);
    EXPECT_FALSE(controller->busy());
    EXPECT_EQ(lastNoticeMessage(), "Connection timed out repeatedly. Please try again later.");
  }
}

TEST_F(ConnectTest, AutoProtocolFallsBackToVlessAfterItsShortLimit) {
  store->setText("ui_selected_protocol", "auto");
  core->starts = {{kNever, ""}, {5s, ""}};  // the primary hangs; VLESS comes up after 5 s
  startSignedIn();
  controller->connectButton();
  // In auto mode the primary protocol gets autoProtocolFallbackTimeoutSeconds (3 s). At 2.9 s it
  // is still the only attempt.
  scheduler.advance(2900ms);
  EXPECT_EQ(core->profiles.size(), 1u);
  scheduler.advance(200ms);  // 3 s passed: abandoned, stopped, VLESS started
  ASSERT_EQ(core->profiles.size(), 2u);
  EXPECT_EQ(core->disconnectCalls, 1);
  EXPECT_TRUE(core->profiles[1]["node"].contains("vless_reality"));
  scheduler.advance(5s);  // more than the 3 s fallback limit: VLESS had the full 10 s
  EXPECT_TRUE(controller->running());
  EXPECT_EQ(controller->selectedProtocol(), VpnProtocol::vlessReality);
  // Pending work is run before reading the store, because the saved choice is expected only after
  // it.
  scheduler.runPending();
  EXPECT_EQ(store->getText("ui_selected_protocol"), "vlessReality");
}

TEST_F(ConnectTest, AutoProtocolBecomesHysteria2AfterAPrimarySuccess) {
  store->setText("ui_selected_protocol", "auto");
  startSignedIn();
  connectNow();
  EXPECT_TRUE(controller->running());
  EXPECT_EQ(controller->selectedProtocol(), VpnProtocol::hysteria2);
}

TEST_F(ConnectTest, UnusableNodeFailsWithoutASecondRequest) {
  // Retries are allowed here, yet the unusable answer is not re-requested.
  config.connectNodeTimeoutRetryCount = 2;
  auto unusable = usableResponse();
  unusable.vlessReality.reset();
  unusable.node.connection.password = "";
  unusable.nodes = {unusable.node};
  backend->connectScript.fallback.value = unusable;
  // TUN is left on to show that this failure is not treated as a TUN problem.
  store->setBool("ui_tun_mode_enabled", true);  // no TUN fallback for this failure
  startSignedIn();
  connectNow();
  EXPECT_EQ(backend->connectScript.calls, 1);
  EXPECT_TRUE(core->profiles.empty());
  EXPECT_TRUE(controller->tunModeEnabled());
  EXPECT_EQ(lastNoticeMessage(),
            "This region is temporarily unavailable. Please switch to a different region.");

  // The same answer with two node entries is accepted.
  unusable.nodes = {unusable.node, unusable.node};
  backend->connectScript.fallback.value = unusable;
  connectNow();
  EXPECT_TRUE(controller->running());
}

TEST_F(ConnectTest, FailedRequestsAreRetriedThenReportedAsUnavailable) {
  config.connectNodeTimeoutRetryCount = 2;
  backend->connectScript.fallback.error = "socket hang up";
  startSignedIn();
  connectNow();
  // One first call plus two retries gives 3 calls. That matches the two retry events and the
  // single exhausted event.
  EXPECT_EQ(backend->connectScript.calls, 3);
  EXPECT_EQ(count("connect.flow.api_connect_retry"), 2);
  EXPECT_EQ(count("connect.flow.api_connect_retry_exhausted"), 1);
  EXPECT_EQ(lastNoticeMessage(),
            "This region is temporarily unavailable. Please switch to a different region.");
}

TEST_F(ConnectTest, TunFailureFallsBackToTheSystemProxy) {
  store->setBool("ui_tun_mode_enabled", true);
  core->starts = {{0ms, "tun_service_not_installed"}};
  startSignedIn();
  connectNow();
  EXPECT_TRUE(controller->running());
  EXPECT_FALSE(controller->tunModeEnabled());
  // The fallback drops the first node and asks the backend again. Only the second profile is
  // checked, and it has TUN turned off.
  EXPECT_EQ(backend->connectScript.calls, 2);  // a fresh node for the second try
  EXPECT_EQ(core->profiles[1]["tun_mode"], false);
  EXPECT_EQ(ui.notices.back().title, "Switched to System Proxy");
  EXPECT_EQ(store->getBool("ui_tun_mode_enabled"), false);
}

TEST_F(ConnectTest, TunFallbackThatTimesOutReportsTheTimeout) {
  store->setBool("ui_tun_mode_enabled", true);
  // The TUN start fails at once, then the system-proxy attempt hangs. With no retries, 12 s passes
  // the single 10 s timeout.
  core->starts = {{0ms, "tun_service_not_installed"}, {kNever, ""}};
  startSignedIn();
  controller->connectButton();
  scheduler.advance(12s);
  EXPECT_FALSE(controller->busy());
  EXPECT_FALSE(controller->tunModeEnabled());
  EXPECT_EQ(lastNoticeMessage(), "Connection timed out repeatedly. Please try again later.");
}

TEST_F(ConnectTest, UdpBlockedSwitchesToVlessWithANewNodeRequest) {
  // A UDP-blocked failure changes both protocol and TUN, and it triggers a new node request.
  core->starts = {{0ms, "udp_blocked"}};
  startSignedIn();
  connectNow();
  EXPECT_TRUE(controller->running());
  EXPECT_EQ(controller->selectedProtocol(), VpnProtocol::vlessReality);
  EXPECT_FALSE(controller->tunModeEnabled());
  EXPECT_EQ(backend->connectScript.calls, 2);
  EXPECT_TRUE(core->profiles[1]["node"].contains("vless_reality"));
  EXPECT_EQ(count("connect.flow.hy2_udp_blocked_fallback_to_vless"), 1);
}

TEST_F(ConnectTest, AccountChecksBlockBeforeAnyRequest) {
  // The padded, capitalised status is still expected to count as banned.
  auto banned = session(" Banned ");
  startSignedIn(banned);
  connectNow();
  EXPECT_EQ(lastNoticeMessage(), "Your account is banned. Please contact support.");

  // Dropping the controller lets startSignedIn build a fresh one with the next session.
  controller.reset();
  auto expired = session();
  // Validity ending exactly at server time already counts as expired.
  expired.user.validUntilAt = scheduler.now();
  expired.serverTime = scheduler.now();
  startSignedIn(expired);
  connectNow();
  EXPECT_EQ(lastNoticeMessage(), "Membership expired. Please renew to connect.");

  controller.reset();
  auto limited = session();
  limited.deviceLimitExceeded = true;
  // The English entry is whitespace only and the Chinese one is empty. The notice shows the
  // Russian entry, the only one with text.
  limited.deviceLimitMessages = {{"en", " "}, {"zh-CN", ""}, {"ru", "Лимит"}};
  startSignedIn(limited);
  connectNow();
  EXPECT_EQ(lastNoticeMessage(), "Лимит");
  EXPECT_EQ(backend->connectScript.calls, 0);
  // Action token 0 shows the block happened before any connect flow was issued.
  EXPECT_EQ(controller->connectionFlow().latestActionToken(), 0);
}

// A ban that a heartbeat brought in while not connected changes nothing
// then, but the next connect asks the backend for no node.
TEST_F(ConnectTest, BanFromAHeartbeatBlocksTheNextConnect) {
  startSignedIn();
  // A zero-delay step, so runPending is enough to apply it.
  backend->heartbeatScript.steps = {{0ms, heartbeatResult(session("disabled")), ""}};
  controller->refreshAccount();
  scheduler.runPending();
  ASSERT_EQ(controller->session()->user.status, "disabled");
  connectNow();
  EXPECT_EQ(backend->connectScript.calls, 0);
  EXPECT_TRUE(core->profiles.empty());
  EXPECT_FALSE(controller->busy());
  EXPECT_EQ(ui.notices.back().type, AppNoticeType::failure);
  EXPECT_EQ(lastNoticeMessage(), "Your account is banned. Please contact support.");
  EXPECT_EQ(last("connect.flow.blocked")->data["reason"], "user_forbidden");
}

TEST_F(ConnectTest, WithoutSessionTheSignInPageOpens) {
  start();
  // start() alone has no cached session.
  connectNow();
  EXPECT_EQ(controller->surface(), UserSurface::auth);
  EXPECT_EQ(ui.notices.back().title, "Login Required");
}

TEST_F(ConnectTest, CancelWhileConnectingIsImmediateAndTheLateStartIsStopped) {
  // The start lands at 5 s, well after the 1 s cancel.
  core->defaultStart.delay = 5s;
  startSignedIn();
  controller->connectButton();
  scheduler.advance(1s);
  ASSERT_TRUE(controller->busy());
  // Pressing connect while busy cancels, and the controller is idle at once.
  controller->connectButton();  // cancels
  EXPECT_FALSE(controller->busy());
  EXPECT_FALSE(controller->running());
  EXPECT_EQ(ui.notices.back().title, "Connection Cancelled");
  scheduler.advance(10s);  // the abandoned start completes late
  EXPECT_EQ(count("connect.flow.aborted_after_success"), 1);
  // When the late start completes, the cancelled flow stops the core rather than leaving it up.
  EXPECT_FALSE(core->running);  // never left running behind a stopped display
  EXPECT_FALSE(controller->running());
  EXPECT_EQ(ui.notices.back().title, "Connection Cancelled");  // no notice from the stale flow
}

TEST_F(ConnectTest, CancelledFlowStartsNoFurtherAttempt) {
  config.connectNodeTimeoutRetryCount = 2;
  core->defaultStart.delay = kNever;
  startSignedIn();
  controller->connectButton();
  scheduler.advance(5s);
  controller->connectButton();  // cancel during the first attempt
  // One minute would cover all three 10 s attempts, yet only the first was started.
  scheduler.advance(1min);
  EXPECT_EQ(core->profiles.size(), 1u);
  EXPECT_FALSE(controller->busy());
}

TEST_F(ConnectTest, ConfigurationStillLoadingChangesNoSetting) {
  store->setBool("ui_tun_mode_enabled", true);
  backend->cachedSession = session();
  // The configuration load throws, so start-up ends without a configuration.
  start(/*configFails=*/true);
  connectNow();
  EXPECT_EQ(lastNoticeMessage(), "Runtime configuration is still loading. Please try again in a moment.");
  EXPECT_TRUE(controller->tunModeEnabled());
  EXPECT_FALSE(controller->busy());
}

}  // namespace
}  // namespace miraxo::controller::testing
