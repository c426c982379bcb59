// The home dashboard's view values: time left against the server's clock,
// the delay colours, the phases and what the summary line shows.
#include <gtest/gtest.h>

#include "app/ui/backends/home/home_dashboard_view.h"
#include "app/ui/backends/home/remaining_time.h"
#include "app/ui/backends/l10n_bridge.h"
#include "controller_fakes.h"

namespace miraxo::ui {
namespace {

using namespace std::chrono_literals;

TEST(RemainingTime, CountsAgainstTheServerClock) {
  const TimePoint now = VirtualScheduler::defaultWallBase();
  struct Case {
    const char* name;
    std::string status;
    std::optional<TimePoint> expiry;
    std::optional<TimePoint> now;
    std::string text;
    RemainingTone tone;
    QString number, unit;
  };
  // An expired status, trimmed and in any case, or "2", wins over any expiry. Under an hour shows
  // whole minutes, truncated but never below 1 (20 s and 0 s read 1, 59 min 59 s reads 59) in the
  // soon tone. From an hour shows whole hours, and 25 h and 47 h both show 1 day. A past expiry
  // reads as expired and a missing one as "--". The number keeps its trailing space and the unit
  // stays apart.
  const std::vector<Case> cases = {
      {"capitalised expired status, whatever the expiry", "Expired ", now + 24h * 40, now, "已过期",
       RemainingTone::expired, "已过期", ""},
      {"numeric expired status", "2", std::nullopt, std::nullopt, "已过期", RemainingTone::expired, "已过期",
       ""},
      {"30 minutes", "1", now + 30min, now, "30 分钟", RemainingTone::soon, "30 ", "分钟"},
      {"59 minutes 59 seconds", "1", now + 59min + 59s, now, "59 分钟", RemainingTone::soon, "59 ", "分钟"},
      {"exactly an hour", "1", now + 60min, now, "1 小时", RemainingTone::normal, "1 ", "小时"},
      {"90 minutes", "1", now + 90min, now, "1 小时", RemainingTone::normal, "1 ", "小时"},
      {"25 hours", "1", now + 25h, now, "1 天", RemainingTone::normal, "1 ", "天"},
      {"47 hours truncate to a day", "1", now + 47h, now, "1 天", RemainingTone::normal, "1 ", "天"},
      {"20 seconds", "1", now + 20s, now, "1 分钟", RemainingTone::soon, "1 ", "分钟"},
      {"no time left", "1", now, now, "1 分钟", RemainingTone::soon, "1 ", "分钟"},
      {"a past expiry", "1", now - 1s, now, "已过期", RemainingTone::expired, "已过期", ""},
      {"no expiry", "1", std::nullopt, now, "--", RemainingTone::normal, "--", ""},
  };
  for (const Case& c : cases) {
    api::AuthSession session = controller::testing::session(c.status);
    session.user.validUntilAt = c.expiry;
    session.serverTime = c.now;
    // The nullopt fallback clock makes each case depend only on the session's own serverTime.
    const RemainingTime left = remainingTimeOf(session, std::nullopt);
    EXPECT_EQ(left.text, c.text) << c.name;
    EXPECT_EQ(left.tone, c.tone) << c.name;
    EXPECT_EQ(left.number, c.number) << c.name;
    EXPECT_EQ(left.unit, c.unit) << c.name;
  }

  // With no session the text is "--" in the normal tone, drawn in #0F172A.
  const RemainingTime none = remainingTimeOf(std::nullopt, now);
  EXPECT_EQ(none.text, "--");
  EXPECT_EQ(none.tone, RemainingTone::normal);
  EXPECT_EQ(remainingToneColor(none.tone), QColor("#0F172A"));

  // A session without a server time counts against the page's last one,
  // never the local clock.
  api::AuthSession noClock = controller::testing::session();
  noClock.user.validUntilAt = now + 3h;
  EXPECT_EQ(remainingTimeOf(noClock, now).text, "3 小时");
  EXPECT_EQ(remainingTimeOf(noClock, std::nullopt).text, "--");
}

TEST(HomeDashboard, PhasesAndDelayColours) {
  // The first argument is busy and the second running: busy while running is the disconnecting
  // phase.
  EXPECT_EQ(connectPhase(false, false), ConnectPhase::disconnected);
  EXPECT_EQ(connectPhase(true, false), ConnectPhase::connecting);
  EXPECT_EQ(connectPhase(false, true), ConnectPhase::connected);
  EXPECT_EQ(connectPhase(true, true), ConnectPhase::disconnecting);
  const QColor green("#16A34A"), yellow("#CA8A04"), amber("#EA580C"), red("#DC2626");
  // Each upper bound is inclusive: up to 200 ms is green, 201–500 yellow, 501–1000 amber and
  // anything above red.
  for (auto [ms, colour] : std::vector<std::pair<int, QColor>>{
           {0, green}, {200, green}, {201, yellow}, {500, yellow}, {501, amber}, {1000, amber}, {1001, red}})
    EXPECT_EQ(delayColor(ms), colour) << ms;
}

class HomeDashboardOnAPage : public controller::testing::ControllerTest {
 protected:
  void SetUp() override {
    L10nBridge::instance().setLanguage(AppLanguage::en);
    useEnglish();
  }
  // Resets the language so the next case starts in English whatever this one switched to.
  void TearDown() override { L10nBridge::instance().setLanguage(AppLanguage::en); }
};

TEST_F(HomeDashboardOnAPage, ButtonTextsFollowBusyAndRunning) {
  startSignedIn();
  HomeDashboardView view;
  view.setPage(controller.get());
  const AppL10n& l = en();
  EXPECT_EQ(view.phase(), int(ConnectPhase::disconnected));
  EXPECT_FALSE(view.animating());
  EXPECT_EQ(view.subtitle(), qs(l.connectSubtitleDisconnected()));

  // An error without running keeps the disconnected label but picks the error subtitle.
  core::VpnStatus failed;
  failed.error = "dial tcp: refused";
  controller->setStatus(failed);
  EXPECT_EQ(view.buttonLabel(), qs(l.connectDisconnected()));
  EXPECT_EQ(view.subtitle(), qs(l.connectSubtitleDisconnectedError()));

  core::VpnStatus running;
  running.running = true;
  controller->setStatus(running);
  // Running plus busy is the disconnecting phase, which animates and sets quiet; clearing busy
  // brings back the connected label.
  controller->setBusy(true);
  EXPECT_EQ(view.phase(), int(ConnectPhase::disconnecting));
  EXPECT_EQ(view.buttonLabel(), qs(l.connectDisconnecting()));
  EXPECT_EQ(view.subtitle(), qs(l.connectSubtitleDisconnecting()));
  EXPECT_TRUE(view.animating());
  EXPECT_TRUE(view.quiet());
  controller->setBusy(false);
  EXPECT_EQ(view.buttonLabel(), qs(l.connectConnected()));
  EXPECT_FALSE(view.quiet());
  controller->setBusy(false);
}

TEST_F(HomeDashboardOnAPage, SummaryShowsTheDelayOnlyInDeveloperMode) {
  startSignedIn();
  // The summary reads "region · mode", with the stored code as the region.
  controller->selectRegionByCode("US");
  HomeDashboardView view;
  view.setPage(controller.get());
  EXPECT_EQ(view.summary(), "US · Smart Mode");
  // With automatic selection on, the summary shows Auto instead of US.
  controller->toggleAutoRegion();
  EXPECT_EQ(view.summary(), "Auto · Smart Mode") << "automatic selection hides the stored region";

  controller->setUrlTestDelayMs(1001);
  // Both the delay and its shown state are set, yet delayText stays empty until developer mode is
  // unlocked and then reads the value followed by "ms".
  controller->setUrlTestDelayShown(controller::UrlTestDelayShown::measured, 1001);
  EXPECT_EQ(view.delayText(), "") << "developer mode is off";
  controller->setDevModeUnlocked(true);
  EXPECT_EQ(view.delayText(), "1001ms");
  EXPECT_EQ(view.delayColorValue(), delayColor(1001));
  // Without a known delay the text is empty even in developer mode.
  controller->setUrlTestDelayMs(std::nullopt);
  EXPECT_EQ(view.delayText(), "") << "no delay known";

  EXPECT_EQ(view.trafficChip(), qs(en().tunModeChip()));
  EXPECT_EQ(view.protocolChip(), "Auto");
}

TEST_F(HomeDashboardOnAPage, WithoutAPageOrSessionTheTimeLeftIsUnknown) {
  // A view without a page still answers, with "--" and the default "Auto · Smart Mode" summary.
  HomeDashboardView idle;
  EXPECT_EQ(idle.remainingNumber(), "--");
  EXPECT_EQ(idle.summary(), "Auto · Smart Mode");
  start();
  idle.setPage(controller.get());
  EXPECT_EQ(idle.remainingNumber(), "--");
  // Pressing connect with a page but no session switches to the auth surface instead of
  // connecting.
  idle.pressConnect();
  scheduler.advance(10ms);
  EXPECT_EQ(controller->surface(), controller::UserSurface::auth) << "a tap without a session opens sign-in";
}

}  // namespace
}  // namespace miraxo::ui
