// The page sink QML binds to: a sheet's answer or dismissal reaches the flow
// that asked, the heartbeat dialog holds its flow until its button, and
// whatever still waits resolves when the page goes away.
#include "app/ui/backends/page_ui.h"

#include <QSignalSpy>

#include "app/ui/backends/l10n_bridge.h"
#include "controller_fakes.h"

namespace miraxo::ui {
namespace {

using namespace controller::testing;
using controller::HomePageDeps;
using controller::HomePageState;

// This fixture reuses ControllerTest's fakes but wires a real PageUi in as the controller's UI
// sink.
class PageUiTest : public ControllerTest {
 protected:
  // English is set so sheet and dialog texts can be compared with fixed English strings.
  PageUiTest() { L10nBridge::instance().setLanguage(AppLanguage::en); }

  // The controller of ControllerTest, with the QML sink in place of the fake.
  void startConnected() {
    // The cached session and the bootstrap fallback, a session plus one JP region, let connectNow
    // reach the running state without any scripted failures.
    backend->cachedSession = session();
    api::ApiBootstrapData data;
    data.session = session();
    data.regions = {region("JP")};
    backend->bootstrapScript.fallback.value = data;
    HomePageDeps deps;
    deps.scheduler = &scheduler;
    deps.core = core;
    deps.backend = backend;
    deps.tun = tun;
    deps.ui = &sink;
    deps.preferences = store.get();
    // loadConfig returns a task over the same shared copy of the fixture config on every call.
    auto shared = std::make_shared<const api::ExternalApiConfig>(config);
    deps.loadConfig = [shared] { return configTask(shared, false); };
    deps.launchAtStartup = launch;
    // randomInt always returns its lower bound, so any random choice the controller makes is
    // deterministic.
    deps.randomInt = [](int low, int) { return low; };
    controller = std::make_unique<HomePageState>(std::move(deps));
    scheduler.runPending();
    connectNow();
    ASSERT_TRUE(controller->running());
  }

  PageUi sink;
};

TEST_F(PageUiTest, TheModeSheetsAnswerReachesTheSwitch) {
  struct Case {
    const char* name;
    std::function<void(PageUi&)> answer;
    NetworkMode after;
  };
  for (const Case& c : {Case{"confirmed", [](PageUi& ui) { ui.answerSheet(true); }, NetworkMode::global},
                        Case{"cancelled", [](PageUi& ui) { ui.answerSheet(false); }, NetworkMode::smart},
                        Case{"dismissed", [](PageUi& ui) { ui.dismissSheet(); }, NetworkMode::smart}}) {
    // The previous case's controller is destroyed before a new one is built on the same sink. The
    // stored mode is reset to smart, so each case asks the same question.
    controller.reset();
    store->setText("ui_network_mode", "smart");
    startConnected();
    controller->selectModeValue(static_cast<int>(NetworkMode::global));
    scheduler.runPending();
    ASSERT_TRUE(sink.sheetOpen()) << c.name;
    EXPECT_EQ(sink.sheetTitle(), "Switch to Global Mode") << c.name;
    EXPECT_EQ(sink.sheetCancelText(), "Cancel") << c.name;
    EXPECT_EQ(sink.sheetConfirmText(), "Confirm") << c.name;
    // Confirm, cancel and dismiss all close the sheet at once. After the 2 s advance only confirm
    // has changed the mode, and the controller keeps running in every case.
    c.answer(sink);
    EXPECT_FALSE(sink.sheetOpen()) << c.name;
    scheduler.advance(2s);
    EXPECT_EQ(controller->networkMode(), c.after) << c.name;
    EXPECT_TRUE(controller->running()) << c.name;
  }
}

TEST_F(PageUiTest, TheTunSheetUsesItsOwnTextsAndAnAnswerStopsWaiting) {
  startConnected();
  controller->toggleTunMode();  // TUN is on by default: asks to switch it off
  scheduler.runPending();
  ASSERT_TRUE(sink.sheetOpen());
  EXPECT_EQ(sink.sheetTitle(), "Disable TUN Mode");
  EXPECT_EQ(sink.sheetMessage(), "Currently connected. Will disconnect and reconnect in the new mode.");
  // Confirming switches TUN off both in the controller and in the stored preference.
  sink.answerSheet(true);
  scheduler.advance(2s);
  EXPECT_FALSE(controller->tunModeEnabled());
  EXPECT_EQ(store->getBool("ui_tun_mode_enabled"), false);
}

TEST_F(PageUiTest, WhateverStillWaitsResolvesWhenThePageGoesAway) {
  startConnected();
  controller->selectModeValue(static_cast<int>(NetworkMode::global));
  scheduler.runPending();
  ASSERT_TRUE(sink.sheetOpen());
  // The dialog is opened while the mode sheet still waits, so pageGone has two pending answers to
  // resolve.
  auto dialog = sink.showHeartbeatFailureDialog("Heartbeat abnormal", "body");
  bool dialogDone = false;
  // The coroutine takes the flag by reference and sets it only after the dialog's task completes.
  // Keeping watch in scope keeps its frame alive.
  auto watch = [](QCoro::Task<void> task, bool& done) -> QCoro::Task<void> {
    co_await task;
    done = true;
  }(std::move(dialog), dialogDone);
  EXPECT_TRUE(sink.dialogOpen());
  EXPECT_EQ(sink.dialogButtonText(), "Got it");
  // pageGone completes the dialog's task without any scheduler advance, as dialogDone shows right
  // after the call.
  sink.pageGone();
  EXPECT_FALSE(sink.sheetOpen());
  EXPECT_FALSE(sink.dialogOpen());
  EXPECT_TRUE(dialogDone);
  scheduler.advance(2s);
  EXPECT_EQ(controller->networkMode(), NetworkMode::smart) << "a sheet that went away counts as no";
}

TEST_F(PageUiTest, OnlyTheButtonClosesTheHeartbeatDialogAndEachNoticeReplacesTheLast) {
  bool done = false;
  auto watch = [](QCoro::Task<void> task, bool& flag) -> QCoro::Task<void> {
    co_await task;
    flag = true;
  }(sink.showHeartbeatFailureDialog("t", "b"), done);
  sink.dismissSheet();  // no sheet: nothing happens to the dialog
  EXPECT_FALSE(done);
  // closeDialog, the button's path, is what completes the dialog task.
  sink.closeDialog();
  EXPECT_TRUE(done);

  // The spy counts noticeChanged emissions, so a repeated identical notice must still emit.
  QSignalSpy spy(&sink, &PageUi::noticeChanged);
  sink.showNotice(controller::AppNoticeType::warning, "A", "a");
  sink.showNotice(controller::AppNoticeType::warning, "A", "a");
  EXPECT_EQ(spy.count(), 2) << "the same notice again still replaces the card";
  EXPECT_EQ(sink.noticeType(), static_cast<int>(controller::AppNoticeType::warning));
}

}  // namespace
}  // namespace miraxo::ui
