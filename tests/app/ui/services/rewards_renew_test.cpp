// The reward screen's draw, invitation and statistics rules, and the renewal
// screen's plans, selection and confirm button, on a page over fakes.
#include <gtest/gtest.h>

#include "app/controller/lucky_draw_day.h"
#include "app/ui/backends/l10n_bridge.h"
#include "app/ui/backends/messages/view_services.h"
#include "app/ui/backends/renew/renew_view.h"
#include "app/ui/backends/rewards/reward_view.h"
#include "common/iso_time.h"
#include "controller_fakes.h"

namespace miraxo::ui {
namespace {

using namespace std::chrono_literals;
using controller::testing::ControllerTest;

// Reward and renew views run over the controller fakes. The view services point at this fixture's
// scheduler and store for the whole test.
class RewardsAndRenew : public ControllerTest {
 protected:
  RewardsAndRenew() {
    L10nBridge::instance().setLanguage(AppLanguage::en);
    setViewServicesForTesting({&scheduler, store.get()});
  }
  // Clearing the services stops later tests from reaching this fixture's scheduler and store after
  // they are destroyed.
  ~RewardsAndRenew() override { setViewServicesForTesting({}); }

  std::unique_ptr<RewardView> rewardView() {
    auto view = std::make_unique<RewardView>();
    // Copies land in the clipboard field instead of the system clipboard, so tests can read them
    // back.
    view->setClipboardWriter([this](const QString& text) { clipboard = text; });
    view->setPage(controller.get());
    return view;
  }
  // Reads the day mark stored under lucky_draw_date_ plus the scope, and returns an empty string
  // when none is stored.
  std::string storedDrawDate(const std::string& scope) {
    return store->getText("lucky_draw_date_" + scope).value_or("");
  }

  QString clipboard;
};

// The invite code falls back from uid to username to an em dash. A missing session also yields the
// dash.
TEST(InviteCode, UidThenUserNameThenDash) {
  EXPECT_EQ(inviteCodeOf(std::nullopt), QString::fromUtf8("—"));
  api::AuthSession s;
  s.user.uid = "U42";
  s.user.username = "alice";
  EXPECT_EQ(inviteCodeOf(s), "U42");
  s.user.uid.clear();
  EXPECT_EQ(inviteCodeOf(s), "alice");
  s.user.username.clear();
  EXPECT_EQ(inviteCodeOf(s), QString::fromUtf8("—"));
}

TEST(InvitationRows, InitialBadgeAndHours) {
  struct Case {
    const char* name;
    AppLanguage language;
    const char* initial;
    const char* hours;
  };
  // The badge is the first character upper-cased, or "?" for an empty name. A four-byte UTF-8
  // character stays whole, and the hours text follows the language.
  for (const Case& c : {Case{"bob", AppLanguage::en, "B", "+3 h"}, Case{"", AppLanguage::ru, "?", "+3 ч"},
                        Case{"ñandu", AppLanguage::zhTw, "Ñ", "+3 小时"},
                        Case{"\xF0\x9F\x98\x80x", AppLanguage::zhCn, "\xF0\x9F\x98\x80", "+3 小时"}}) {
    const QVariantMap row = invitationRow({c.name, "2025-03-01 10:00", 3}, c.language);
    EXPECT_EQ(row.value("initial").toString(), QString::fromUtf8(c.initial)) << c.name;
    EXPECT_EQ(row.value("hoursText").toString(), QString::fromUtf8(c.hours)) << c.name;
    EXPECT_EQ(row.value("timeText").toString(), "2025-03-01 10:00");
  }
}

TEST_F(RewardsAndRenew, SignedOutTheDrawAndTheLinkWaitForASession) {
  // start() leaves the page without a session, so every action that needs one is disabled.
  start();
  auto view = rewardView();
  EXPECT_EQ(view->drawButtonText(), "Login to join");
  EXPECT_FALSE(view->drawEnabled());
  EXPECT_EQ(view->inviteLink(), "Login to see invite link");
  EXPECT_FALSE(view->canCopy());
  view->copyInvite();
  EXPECT_TRUE(clipboard.isEmpty());
  EXPECT_EQ(view->todayCountText(), QString::fromUtf8("—"));
  EXPECT_EQ(view->inviteCountText(), "0 person(s)");
}

TEST_F(RewardsAndRenew, AWinShowsTheHoursMarksTheDayAndRefetchesQuietly) {
  api::AuthSession s = controller::testing::session();
  s.user.uid = "U7";
  // The invite link is this base with the uid appended, as checked below.
  backend->invite = "https://invite.example/";
  startSignedIn(s);
  backend->luckyDrawScript.fallback.value = api::LuckyDrawResult{true, 5};
  api::LuckyStatsResult stats;
  stats.count = 12;
  stats.hours = 340;
  stats.inviteUsers = {{"carol", "2025-03-01", 24}};
  backend->luckyStatsScript.fallback.value = stats;
  auto view = rewardView();
  EXPECT_EQ(view->inviteLink(), "https://invite.example/U7");
  EXPECT_EQ(view->drawButtonText(), "Try Your Luck");

  // draw() sets drawing and disables the button at once, but the backend call is made only 500 ms
  // later.
  view->draw();
  EXPECT_TRUE(view->drawing());
  EXPECT_FALSE(view->drawEnabled());
  scheduler.advance(499ms);
  EXPECT_TRUE(backend->luckyDrawUsers.empty()) << "the draw waits 500 ms first";
  scheduler.advance(1ms);
  EXPECT_FALSE(view->drawing());
  EXPECT_TRUE(view->won());
  EXPECT_EQ(view->resultText().toStdString(), en().luckyDrawWon(5));
  EXPECT_EQ(view->drawButtonText(), "Claimed today");
  // The day mark is keyed by uid and holds the scheduler's local date. The quiet stats refetch
  // after a win gives a today count of 12 and one invitation row.
  EXPECT_EQ(storedDrawDate("U7"), formatLocalDate(scheduler.now()));
  EXPECT_EQ(view->todayCountText(), "12");
  EXPECT_EQ(view->invitations()->count(), 1);
}

TEST_F(RewardsAndRenew, AFailedDrawStillUsesUpTheDay) {
  api::AuthSession s = controller::testing::session();
  // With the uid cleared, the username becomes the scope of the day mark.
  s.user.uid.clear();
  startSignedIn(s);
  // A failing draw still marks the day and shows the already-claimed text, not the backend's
  // error.
  backend->luckyDrawScript.fallback = {0ms, std::nullopt, "网络不可用：已尝试 5 轮"};
  auto view = rewardView();
  view->draw();
  scheduler.advance(1s);
  EXPECT_FALSE(view->won());
  EXPECT_EQ(view->resultText(), "Already claimed today, please try again tomorrow.");
  EXPECT_TRUE(view->drawnToday());
  EXPECT_EQ(storedDrawDate(s.user.username), formatLocalDate(scheduler.now()));
  EXPECT_EQ(backend->luckyStatsUsers.size(), 0u) << "no re-fetch after a failed draw";

  // A new screen (or the next start) reads the mark back.
  auto again = rewardView();
  EXPECT_TRUE(again->drawnToday());
  EXPECT_FALSE(again->drawEnabled());
}

TEST_F(RewardsAndRenew, StatisticsOnActivationAndAFailedRefreshMessage) {
  startSignedIn();
  api::LuckyStatsResult cached;
  cached.count = 3;
  backend->cachedLuckyStats = cached;
  // This first scripted step fails after 100 ms and is consumed by the quiet fetch that activation
  // starts.
  backend->luckyStatsScript.steps.push_back({100ms, std::nullopt, "StateError: boom"});
  auto view = rewardView();
  EXPECT_EQ(view->todayCountText(), QString::fromUtf8("—")) << "nothing before the section is shown";
  // Activation shows the cached statistics at once, before the fetch returns.
  view->setActive(true);
  EXPECT_EQ(view->todayCountText(), "3") << "the cache at once";
  scheduler.advance(200ms);
  EXPECT_EQ(view->todayCountText(), "3") << "a quiet fetch that fails changes nothing";

  QStringList messages;
  QObject::connect(view.get(), &RewardView::transientMessage, [&](const QString& m) { messages << m; });
  backend->luckyStatsScript.steps.push_back({100ms, std::nullopt, "StateError: server down"});
  // A user refresh reports failure through transientMessage with the "StateError: " prefix
  // removed. The second call, made while refreshing, adds no second message.
  view->refresh();
  view->refresh();  // ignored while refreshing
  EXPECT_TRUE(view->refreshing());
  scheduler.advance(200ms);
  EXPECT_FALSE(view->refreshing());
  EXPECT_EQ(messages, QStringList{"server down"});
}

TEST_F(RewardsAndRenew, CopyShowsACheckMarkForTwoSeconds) {
  backend->invite = "https://invite.example/";
  startSignedIn();
  auto view = rewardView();
  // copyInvite writes the current invite link and keeps copied set for exactly 2 s of scheduler
  // time.
  view->copyInvite();
  EXPECT_EQ(clipboard, view->inviteLink());
  EXPECT_TRUE(view->copied());
  scheduler.advance(1999ms);
  EXPECT_TRUE(view->copied());
  scheduler.advance(1ms);
  EXPECT_FALSE(view->copied());
}

// Each plan's label is its day count plus a suffix. Every plan allows two devices, the number the
// device chips later show.
api::RenewPlan plan(std::int64_t days, double price, bool featured = false) {
  api::RenewPlan p;
  p.durationLabel = std::to_string(days) + "天";
  p.days = days;
  p.usdPrice = price;
  p.isFeatured = featured;
  p.maxDevices = 2;
  return p;
}

// A preferred index that fits is kept, one past the end falls to the last plan, and one or zero
// plans give 0. For example, 5 with 2 plans gives 1.
TEST(RenewPlans, SelectionStartsAtTheSecondAndIsClamped) {
  EXPECT_EQ(clampedPlanIndex(1, 3), 1);
  EXPECT_EQ(clampedPlanIndex(1, 1), 0);
  EXPECT_EQ(clampedPlanIndex(1, 0), 0);
  EXPECT_EQ(clampedPlanIndex(5, 2), 1);
  // A 45-day plan shows as "3 Months". The price 9.9 is rounded to ¥10, and 9.9 / 45 = 0.22 gives
  // the per-day text. Without a discount the discount text is empty.
  const QVariantMap row = renewPlanRow(plan(45, 9.9), AppL10n::of(AppLanguage::en), true);
  EXPECT_EQ(row.value("duration").toString(), "3 Months");
  EXPECT_EQ(row.value("priceText").toString(), QString::fromUtf8("¥10"));
  EXPECT_EQ(row.value("perDay").toString(), QString::fromUtf8("≈ $0.22/day"));
  EXPECT_TRUE(row.value("discountText").toString().isEmpty());
}

TEST_F(RewardsAndRenew, ConfirmNeedsTheWebsiteAndCoolsDownForThreeSeconds) {
  // Selection starts at index 1, the featured plan, and only the first plan carries a discount.
  config.renewPlans = {plan(30, 3.3), plan(45, 9.9, true), plan(365, 30)};
  config.renewPlans[0].discountPercent = 15;
  startSignedIn();
  RenewView view;
  view.setPage(controller.get());
  EXPECT_FALSE(view.loading());
  EXPECT_EQ(view.selectedIndex(), 1);
  EXPECT_EQ(view.confirmText(), QString::fromUtf8("Renew Membership · ¥10"));
  EXPECT_EQ(view.plans()->row(0).value("discountText").toString(), "-15%");
  EXPECT_EQ(view.deviceChips()->row(0).value("text").toString(), "2 devices");
  // Without a website URL the button stays disabled and confirm() opens nothing.
  EXPECT_FALSE(view.confirmEnabled()) << "no website URL";
  view.confirm();
  EXPECT_TRUE(openedUrls.empty());

  backend->official = "https://site.example/";
  view.select(2);
  EXPECT_EQ(view.confirmText(), QString::fromUtf8("Renew Membership · ¥30"));
  EXPECT_TRUE(view.confirmEnabled());
  // The opened URL is the site plus pay/<username>/<days>. The second confirm, 2 s later, falls
  // inside the 3 s cool-down and opens nothing more.
  view.confirm();
  scheduler.advance(2s);
  view.confirm();
  EXPECT_EQ(openedUrls, std::vector<std::string>{"https://site.example/pay/alice/365"});
  EXPECT_TRUE(view.coolingDown());
  scheduler.advance(1s);
  EXPECT_TRUE(view.confirmEnabled());
}

}  // namespace
}  // namespace miraxo::ui
