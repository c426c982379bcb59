// The network rescue dialog (placeholders, badges, diagnosis and repair) and
// the failover test dialog (running guard, break and restore, tile actions).
#include <QSignalSpy>

#include "app/ui/backends/failover/failover_dialog.h"
#include "app/ui/backends/rescue/rescue_dialog.h"
#include "diagnostics_fakes.h"

namespace miraxo::ui::testing {
namespace {

// Shortcut for the English texts that the expected labels use.
const AppL10n& en() {
  return AppL10n::of(AppLanguage::en);
}

// Builds a rescue check whose title is the key plus " title", with optional details and repair
// text.
core::NetworkRescueItem item(std::string key, bool healthy, std::string details = "",
                             std::optional<std::string> repair = std::nullopt) {
  return {key, key + " title", healthy, std::move(details), std::move(repair)};
}

// While diagnosing, an unhealthy item still carrying the pending detail shows Pending, other
// unhealthy items show Issue Found in grey; once diagnosis ends, health alone decides between
// green Normal and red Issue Found.
TEST(RescueViewTest, BadgesFollowTheDiagnosisAndTheItem) {
  struct Case {
    core::NetworkRescueItem item;
    bool diagnosing;
    RescueBadge expected;
  };
  const std::string pending(en().networkRescuePendingDetail());
  const std::vector<Case> cases = {
      {item("dns", false, pending), true, {"Pending", RescueBadgeTone::grey}},
      {item("dns", false, "DNS hijacked"), true, {"Issue Found", RescueBadgeTone::grey}},
      {item("dns", true, pending), false, {"Normal", RescueBadgeTone::green}},
      {item("dns", false, pending), false, {"Issue Found", RescueBadgeTone::red}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rescueBadge(c.item, c.diagnosing, en()), c.expected) << c.item.details;
}

class RescueDialogTest : public DiagnosticsTest {
 protected:
  RescueDialogTest() { dialog.setToolsObject(tools.get()); }
  // Reads one field from each row map, in row order.
  QStringList column(const char* key) const {
    QStringList out;
    for (const QVariant& row : dialog.items()) out.append(row.toMap().value(key).toString());
    return out;
  }
  RescueDialogBackend dialog;
};

// A report marked healthy but with no items leaves the five placeholder checks standing, which
// then read as red issues, yet repair is still not offered.
TEST_F(RescueDialogTest, AHealthyReportWithoutItemsShowsTheFiveChecksAsIssuesAndOffersNoRepair) {
  core->diagnoses = {{1s, core::NetworkRescueReport{true, {}, std::nullopt}, ""}};
  dialog.diagnose();
  EXPECT_TRUE(dialog.busy());
  EXPECT_EQ(column("badge"), QStringList(5, "Pending"));
  EXPECT_EQ(column("title"),
            (QStringList{"DHCP Service", "DNS Service", "HOSTS", "Browser Proxy", "LSP / Winsock"}));
  EXPECT_FALSE(dialog.canRepair());
  scheduler.advance(1s);
  EXPECT_FALSE(dialog.busy());
  EXPECT_FALSE(dialog.diagnosing());
  EXPECT_EQ(column("badge"), QStringList(5, "Issue Found"));
  EXPECT_EQ(dialog.items()[0].toMap().value("tone").toInt(), static_cast<int>(RescueBadgeTone::red));
  EXPECT_FALSE(dialog.canRepair());
}

// A thrown diagnosis fills all five placeholder rows with the thrown text as their details.
TEST_F(RescueDialogTest, AFailedDiagnosisShowsFiveErrorItemsAndTheText) {
  core->diagnoses = {{0ms, {}, "rescue unavailable"}};
  dialog.diagnose();
  scheduler.runPending();
  EXPECT_EQ(dialog.error(), "rescue unavailable");
  EXPECT_EQ(column("details"), QStringList(5, "rescue unavailable"));
  EXPECT_EQ(column("badge"), QStringList(5, "Issue Found"));
  EXPECT_TRUE(dialog.canRepair());  // its five items are issues: a repair may still help
}

// Trace: a fully healthy result offers no repair; a second diagnosis with one hijacked item offers
// it; the repair then waits 1s and is followed by a fresh diagnosis.
TEST_F(RescueDialogTest, RepairIsOfferedOnlyForIssuesAndMergesTheNewDiagnosis) {
  core->diagnoses = {
      {0ms, core::NetworkRescueReport{true, {item("dns", true), item("hosts", true)}, std::nullopt}, ""}};
  dialog.diagnose();
  scheduler.runPending();
  EXPECT_FALSE(dialog.canRepair());  // all healthy

  core->diagnoses = {
      {0ms, core::NetworkRescueReport{false, {item("dns", false, "hijacked")}, std::nullopt}, ""}};
  dialog.diagnose();
  scheduler.runPending();
  ASSERT_TRUE(dialog.canRepair());
  EXPECT_EQ(column("details"), (QStringList{"hijacked"}));

  // The repair's items win; the error comes from the new diagnosis, else the repair.
  core->repair = {
      1s, core::NetworkRescueReport{true, {item("dns", true, "", "reset")}, std::string("needs reboot")}, ""};
  core->diagnoses = {{0ms, core::NetworkRescueReport{true, {item("dns", true, "fresh")}, std::nullopt}, ""}};
  dialog.repair();
  EXPECT_TRUE(dialog.busy());
  // Repair is withheld while the repair runs, so it cannot be started twice.
  EXPECT_FALSE(dialog.canRepair());
  scheduler.advance(1s);
  EXPECT_FALSE(dialog.busy());
  EXPECT_EQ(column("repairLine"), (QStringList{"Repair result: reset"}));
  // The repair's own item wins over the fresh diagnosis, and its empty details read as the
  // no-detail text.
  EXPECT_EQ(column("details"), (QStringList{"No additional detail."}));
  // The fresh diagnosis has no error, so the repair's error text is shown.
  EXPECT_EQ(dialog.error(), "needs reboot");
  EXPECT_TRUE(dialog.report().healthy);
}

// A thrown repair keeps the earlier report, shows no error text and leaves repair on offer.
TEST_F(RescueDialogTest, AFailedRepairKeepsTheReportOnScreen) {
  core->diagnoses = {
      {0ms, core::NetworkRescueReport{false, {item("dns", false, "hijacked")}, std::nullopt}, ""}};
  dialog.diagnose();
  scheduler.runPending();
  const core::NetworkRescueReport before = dialog.report();
  core->repair = {0ms, {}, "access denied"};
  dialog.repair();
  scheduler.runPending();
  EXPECT_EQ(dialog.report(), before);
  EXPECT_EQ(dialog.error(), "");
  EXPECT_FALSE(dialog.busy());
  EXPECT_TRUE(dialog.canRepair());
}

// Builds level n with name, address and number all derived from n, so each level differs.
api::FailoverLevelResult level(int n, api::FailoverTestStatus status) {
  return {n, "L" + std::to_string(n), "https://l" + std::to_string(n) + ".example", status, 40 * n, ""};
}

// Cases: an unbroken ok or failed level offers break, a broken one offers restore, an unbroken
// skipped level offers nothing, and any tile offers nothing while a test runs.
TEST(FailoverViewTest, EachTileOffersOneActionAndNoneWhileATestRuns) {
  using S = api::FailoverTestStatus;
  using A = FailoverTileAction;
  struct Case {
    api::FailoverLevelResult result;
    std::set<int> broken;
    bool busy;
    A expected;
  };
  for (const Case& c :
       {Case{level(1, S::ok), {}, false, A::breakLevel}, Case{level(1, S::failed), {}, false, A::breakLevel},
        Case{level(1, S::failed), {1}, false, A::restore}, Case{level(4, S::skipped), {}, false, A::none},
        Case{level(4, S::skipped), {4}, false, A::restore}, Case{level(1, S::ok), {}, true, A::none},
        Case{level(1, S::failed), {1}, true, A::none}}) {
    EXPECT_EQ(failoverTileAction(c.result, c.broken, c.busy), c.expected) << c.result.level;
  }
}

// The second start while the first runs is ignored: only one run, with an empty broken set,
// reaches the runner, and one finished signal follows.
TEST_F(DiagnosticsTest, TheAccountPagesTestRunsOnceAtATimeAndHandsOverItsResult) {
  QSignalSpy finished(tools.get(), &controller::DiagnosticsTools::failoverTestFinished);
  failoverAnswer = {2s, {level(1, api::FailoverTestStatus::ok)}, ""};
  tools->runFailoverTest();
  tools->runFailoverTest();
  EXPECT_TRUE(tools->failoverTestRunning());
  scheduler.advance(2s);
  EXPECT_FALSE(tools->failoverTestRunning());
  EXPECT_EQ(failoverCalls, (std::vector<std::set<int>>{{}}));
  ASSERT_EQ(finished.size(), 1);
  EXPECT_EQ(tools->lastFailoverRun().results.size(), 1u);

  // A failed run still signals that it finished, leaving empty results and the error text.
  failoverAnswer = {0ms, {}, "网络不可用"};
  tools->runFailoverTest();
  scheduler.runPending();
  EXPECT_EQ(finished.size(), 2);
  EXPECT_TRUE(tools->lastFailoverRun().results.empty());
  EXPECT_EQ(tools->lastFailoverRun().error, "网络不可用");
}

TEST_F(DiagnosticsTest, BreakingAndRestoringALevelTestsAgainWithTheMarkedSet) {
  using S = api::FailoverTestStatus;
  failoverAnswer = {0ms, {level(1, S::ok), level(2, S::ok), level(4, S::skipped)}, ""};
  tools->runFailoverTest();
  scheduler.runPending();
  // Built after the run, the dialog starts from the tools' last failover run.
  FailoverDialogBackend dialog;
  dialog.setToolsObject(tools.get());
  ASSERT_EQ(dialog.tiles().size(), 3);
  EXPECT_EQ(dialog.okCount(), 2);
  EXPECT_EQ(dialog.skippedCount(), 1);

  failoverAnswer = {1s, {level(1, S::failed), level(2, S::ok), level(4, S::skipped)}, ""};
  // Breaking level 1 starts a new test with {1}; while it runs, every tile action reads 0 and a
  // restore is ignored.
  dialog.breakLevel(1);
  EXPECT_TRUE(dialog.busy());
  for (const QVariant& tile : dialog.tiles()) EXPECT_EQ(tile.toMap().value("action").toInt(), 0);
  dialog.restoreLevel(1);  // ignored while the test runs
  scheduler.advance(1s);
  EXPECT_EQ(failoverCalls.back(), (std::set<int>{1}));
  const QVariantMap first = dialog.tiles()[0].toMap();
  EXPECT_TRUE(first.value("marked").toBool());
  EXPECT_EQ(first.value("action").toInt(), static_cast<int>(FailoverTileAction::restore));
  EXPECT_EQ(first.value("badge").toString(), "断开");
  EXPECT_EQ(dialog.failedCount(), 1);

  // The restore runs with the empty set and fails: its error is shown, the previous tiles stay,
  // and level 1 is no longer marked.
  failoverAnswer = {0ms, {}, "容灾测试失败"};
  dialog.restoreLevel(1);
  scheduler.runPending();
  EXPECT_EQ(failoverCalls.back(), (std::set<int>{}));
  EXPECT_EQ(dialog.error(), "容灾测试失败");
  EXPECT_EQ(dialog.tiles().size(), 3);  // the old results stay behind the error
  EXPECT_TRUE(dialog.brokenLevels().empty());
}

}  // namespace
}  // namespace miraxo::ui::testing
