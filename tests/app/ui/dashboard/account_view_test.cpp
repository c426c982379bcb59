// The sign-in and account pages: what a submit sends, the account's looks,
// the device removal's guards, the password change and the developer unlock.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/ui/backends/account/account_page_view.h"
#include "app/ui/backends/account/account_values.h"
#include "app/ui/backends/auth/auth_page_view.h"
#include "app/ui/backends/l10n_bridge.h"
#include "controller_fakes.h"

namespace miraxo::ui {
namespace {

using namespace std::chrono_literals;
using controller::AppNoticeType;

// credentialsToSend gives nothing when the trimmed user name or the untrimmed password is empty;
// only the name is trimmed before sending.
TEST(SignInPage, SubmitTrimsTheUserNameOnly) {
  EXPECT_FALSE(credentialsToSend("  ", "secret"));
  EXPECT_FALSE(credentialsToSend("alice", ""));
  const auto sent = credentialsToSend("  alice ", " ");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->first, "alice");
  EXPECT_EQ(sent->second, " ") << "a one-space password is sent as typed";
}

TEST(AccountPage, EnabledStatusesAndDeviceCards) {
  // Whitespace and case are ignored, as " Active " and "ENABLED" show; "normal" and "banned" count
  // as not enabled.
  for (const char* status : {"1", " Active ", "ENABLED", "true"})
    EXPECT_TRUE(isUserEnabled(status)) << status;
  for (const char* status : {"normal", "0", "", "banned"}) EXPECT_FALSE(isUserEnabled(status)) << status;

  // A profile without devices still gives one card, marked placeholder, with fixed English texts
  // and "-" as its id.
  api::ApiUserProfile empty;
  const QVariantList placeholder = deviceCards(empty);
  ASSERT_EQ(placeholder.size(), 1);
  EXPECT_EQ(placeholder[0].toMap()["name"], "Current Device");
  EXPECT_EQ(placeholder[0].toMap()["id"], "-");
  EXPECT_EQ(placeholder[0].toMap()["system"], "Unknown");
  EXPECT_TRUE(placeholder[0].toMap()["placeholder"].toBool());
}

class AccountPages : public controller::testing::ControllerTest {
 protected:
  // Both the bridge and the fixture are set to English so the notice texts compare equal to en().
  void SetUp() override {
    L10nBridge::instance().setLanguage(AppLanguage::en);
    useEnglish();
  }
  // Adds two devices, d1 and d2, named "Laptop d1" and "Laptop d2", to a session with the given
  // status.
  api::AuthSession withDevices(std::string status = "1") {
    api::AuthSession s = controller::testing::session(std::move(status));
    for (const char* id : {"d1", "d2"}) {
      api::DeviceProfile device;
      device.id = id;
      device.name = std::string("Laptop ") + id;
      s.user.deviceProfiles.push_back(device);
    }
    return s;
  }
};

TEST_F(AccountPages, SignInWarnsOnBlanksAndStaysSwitchableWhileBusy) {
  start();
  AuthPageView view;
  view.setPage(controller.get());
  // A blank submit posts one warning notice and never reaches the backend.
  view.submit("  ", "  ");
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].type, AppNoticeType::warning);
  EXPECT_EQ(ui.notices[0].title, en().hintLabel());
  EXPECT_EQ(ui.notices[0].message, en().enterCredentialsHint());
  EXPECT_EQ(backend->loginScript.calls, 0);

  // The 2 s login keeps the form busy across the tab switch and the second submit; advancing 3 s
  // lets it finish.
  backend->loginScript.fallback.delay = 2s;
  QSignalSpy done(&view, &AuthPageView::submitted);
  view.submit(" alice ", " ");
  scheduler.advance(10ms);
  EXPECT_TRUE(view.busy());
  view.selectTab(1);
  EXPECT_EQ(view.tab(), 1) << "tabs switch while a login runs";
  EXPECT_EQ(view.submitText(), qs(en().registerTab()));
  // This submit, now on the register tab, is dropped because the login is still running.
  view.submit("bob", "pw");
  scheduler.advance(10ms);
  EXPECT_EQ(backend->registerScript.calls, 0) << "a busy form submits nothing more";
  scheduler.advance(3s);
  EXPECT_FALSE(view.busy());
  ASSERT_EQ(done.count(), 1);
  // The submitted signal carries true for a successful login.
  EXPECT_TRUE(done[0][0].toBool());
  EXPECT_TRUE(controller->signedIn());
}

TEST_F(AccountPages, IdentityMaskAndStatusColours) {
  AccountPageView signedOut;
  EXPECT_FALSE(signedOut.signedIn());
  api::AuthSession s = withDevices("normal");
  s.password = "ab";
  startSignedIn(s);
  AccountPageView view;
  view.setPage(controller.get());
  ASSERT_TRUE(view.signedIn());
  // A two-character password masks to two stars; the seven-character one below keeps only its
  // first and last characters.
  EXPECT_EQ(view.password(), "**");
  EXPECT_FALSE(view.enabled()) << "\"normal\" is not an enabled status";
  EXPECT_EQ(view.statusText(), QString::fromStdString(en().userStatus("normal")));
  view.toggleReveal();
  EXPECT_EQ(view.password(), "ab");
  view.toggleReveal();

  api::AuthSession seven = *controller->session();
  seven.password = "abcdefg";
  // setSession on the controller updates the view's values without calling setPage again.
  controller->setSession(seven);
  EXPECT_EQ(view.password(), "a*****g");
  EXPECT_EQ(view.devices().size(), 2);
}

TEST_F(AccountPages, OneRemovalAtATimeAndAFailureIsReported) {
  startSignedIn(withDevices());
  AccountPageView view;
  view.setPage(controller.get());
  // The 2 s removal keeps d1 in flight while d2 is tried; the empty third field is the error text
  // that "boom" fills later.
  backend->removeDeviceScript.fallback = {2s, true, ""};
  ASSERT_TRUE(view.canRemove("d1"));
  view.removeDevice("d1");
  scheduler.advance(10ms);
  EXPECT_EQ(view.removingId(), "d1");
  EXPECT_FALSE(view.canRemove("d2"));
  view.removeDevice("d2");
  scheduler.advance(3s);
  EXPECT_EQ(backend->removedDevices, (std::vector<std::string>{"d1/d1"})) << "the second delete did nothing";
  EXPECT_FALSE(view.removing());

  // A zero-delay failure still clears the removing state and posts the failure notice with its
  // title and message.
  backend->removeDeviceScript.fallback = {0ms, true, "boom"};
  view.removeDevice("d2");
  scheduler.advance(1s);
  EXPECT_FALSE(view.removing());
  ASSERT_FALSE(ui.notices.empty());
  EXPECT_EQ(ui.notices.back().title, en().removeDeviceFailed());
  EXPECT_EQ(ui.notices.back().message, en().removeDeviceFailedMsg());
}

TEST_F(AccountPages, PasswordChangeChecksFieldsAndReportsFailures) {
  startSignedIn();
  AccountPageView view;
  view.setPage(controller.get());
  const std::size_t before = ui.notices.size();
  // An empty old password is refused locally with a notice and no backend call.
  view.changePassword("", "new");
  ASSERT_EQ(ui.notices.size(), before + 1);
  EXPECT_EQ(ui.notices.back().message, en().fillPasswordHint());
  EXPECT_EQ(backend->changePasswordScript.calls, 0);

  // The change fails after 1 s with a server message; " " passes the field check, so a one-space
  // field counts as filled.
  backend->changePasswordScript.fallback = {1s, std::nullopt, "旧密码错误"};
  view.changePassword(" ", " ");
  scheduler.advance(10ms);
  EXPECT_TRUE(view.changingPassword());
  scheduler.advance(2s);
  EXPECT_FALSE(view.changingPassword()) << "the flag clears also on failure";
  EXPECT_EQ(ui.notices.back().type, AppNoticeType::failure);
  EXPECT_EQ(ui.notices.back().title, en().changePasswordFailed());
}

TEST_F(AccountPages, DeveloperUnlockNeedsAConfiguredCode) {
  // With devUnlockPassword empty, neither an empty nor any other code unlocks developer mode.
  config.devUnlockPassword = "";
  startSignedIn();
  AccountPageView view;
  view.setPage(controller.get());
  EXPECT_FALSE(view.devMode());
  EXPECT_FALSE(view.unlockDevMode(true, ""));
  EXPECT_FALSE(view.unlockDevMode(true, "anything"));
  scheduler.advance(1s);
  EXPECT_FALSE(controller->devModeUnlocked());
  // The page is closed before the second start so the controller picks up the configured code.
  closePage();

  config.devUnlockPassword = "open-sesame";
  startSignedIn();
  view.setPage(controller.get());
  // The code is compared as typed: a trailing space fails.
  EXPECT_FALSE(view.unlockDevMode(true, "open-sesame "));
  EXPECT_TRUE(view.unlockDevMode(true, "open-sesame"));
  scheduler.advance(1s);
  EXPECT_TRUE(controller->devModeUnlocked());
  EXPECT_TRUE(view.devMode());
}

TEST_F(AccountPages, ClearCacheSignsOut) {
  startSignedIn();
  AccountPageView view;
  view.setPage(controller.get());
  // Clearing the cache signs out, and the view drops both its busy flag and its signed-in state.
  view.clearCache();
  scheduler.advance(1s);
  EXPECT_EQ(backend->clearCacheCalls, 1);
  EXPECT_FALSE(controller->signedIn());
  EXPECT_FALSE(view.clearingCache());
  EXPECT_FALSE(view.signedIn());
}

}  // namespace
}  // namespace miraxo::ui
