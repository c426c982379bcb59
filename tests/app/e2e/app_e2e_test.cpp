// The whole app from its window down: start-up checks, sign-in, region,
// connect through the reference core in system proxy mode, the exit-IP
// probe, the heartbeat, support chat, the mode switch and disconnect, and
// the backend's faults as the notices the user reads. Each test runs in its
// own process (see CMakeLists.txt): the app's root object is one per process.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QModelIndex>

#include "app/controller/session_flow.h"
#include "app/l10n/fixed_texts.h"
#include "app/prefs/preferences_store.h"
#include "app/ui/backends/account/account_page_view.h"
#include "app/ui/backends/auth/auth_page_view.h"
#include "app/ui/backends/home/home_dashboard_view.h"
#include "app/ui/backends/logs/logs_sheet.h"
#include "app/ui/backends/network/network_dashboard_view.h"
#include "app/ui/backends/support/support_chat_view.h"
#include "app_driver.h"
#include "test_app.h"

namespace miraxo::app_e2e {
namespace {

using controller::AppNoticeType;

// The app's preferences before its first start: English, and the traffic
// mode the test starts in.
void presetPreferences(std::string_view mode) {
  testing::ensureApp<QApplication>();
  auto& store = prefs::PreferencesStore::instance();
  store.setText("ui_language", "en");
  store.setText("ui_network_mode", mode);
}

// Signs in through the sign-in page the way a user gets there: the connect
// button without a session says so and opens it.
void signInFromTheConnectButton(RunningApp& app, const QString& user, const QString& password) {
  const AppL10n& l = app.l10n();
  auto* home = app.find<ui::HomeDashboardView>();
  ASSERT_NE(home, nullptr);
  std::size_t before = app.notices().size();
  home->pressConnect();
  const auto blocked = app.waitForNotice(l.noticePleaseLogin(), before);
  ASSERT_TRUE(blocked) << app.noticeTrail();
  EXPECT_EQ(blocked->type, AppNoticeType::warning);
  EXPECT_EQ(blocked->message, q(l.noticePleaseLoginMsg()));

  ASSERT_TRUE(app.waitUntil([&] { return app.find<ui::AuthPageView>() != nullptr; }, 5s));
  EXPECT_TRUE(app.shows(l.noticePleaseLoginMsg())) << "the notice card is up";
  before = app.notices().size();
  app.find<ui::AuthPageView>()->submit(user, password);
  const auto welcome = app.waitForNotice(fixed_text::signInSyncedTitle(AppLanguage::en), before);
  ASSERT_TRUE(welcome) << app.noticeTrail();
  EXPECT_EQ(welcome->type, AppNoticeType::success);
  EXPECT_EQ(welcome->message, q(l.welcomeBackUser(user.toStdString())));
  EXPECT_TRUE(app.page()->signedIn());
  EXPECT_EQ(app.page()->surface(), controller::UserSurface::none) << "back on the dashboard";
  EXPECT_TRUE(app.shows(l.welcomeBackUser(user.toStdString())));
}

// Opens the logs sheet and probes the exit IP there; the notice it raises.
std::optional<Notice> probeExitIpFromTheLogsSheet(RunningApp& app) {
  app.page()->openLogs();
  // The sheet builds its body when it opens.
  ui::LogsSheetBackend* sheet = nullptr;
  const bool open = app.waitUntil([&] {
    sheet = app.find<ui::LogsSheetBackend>();
    return sheet && sheet->toolsObject();
  });
  if (!open) return std::nullopt;
  const std::size_t before = app.notices().size();
  sheet->probeExitIp();
  const auto done = app.waitForNotice(app.l10n().exitProbeDoneTitle(), before);
  if (done) {
    EXPECT_TRUE(app.shows(done->message)) << "the notice card shows the address";
  }
  return done;
}

// Refreshes the account from the account page (a heartbeat the user asks
// for); the notice it raises.
std::optional<Notice> refreshFromTheAccountPage(RunningApp& app, std::string_view expectedTitle) {
  app.page()->openUserSurface();
  if (!app.waitUntil([&] { return app.find<ui::AccountPageView>() != nullptr; }, 5s)) return std::nullopt;
  const std::size_t before = app.notices().size();
  app.find<ui::AccountPageView>()->refreshHeartbeat();
  auto notice = app.waitForNotice(expectedTitle, before, 60s);
  app.page()->closeUserSurface();
  return notice;
}

std::vector<std::pair<bool, QString>> chatRows(ui::SupportChatView& chat) {
  std::vector<std::pair<bool, QString>> rows;
  QAbstractListModel* model = chat.messagesModel();
  for (int row = 0; row < model->rowCount(); ++row) {
    const QModelIndex index = model->index(row);
    rows.emplace_back(model->data(index, ui::ChatMessagesModel::OwnRole).toBool(),
                      model->data(index, ui::ChatMessagesModel::RawRole).toString());
  }
  return rows;
}

TEST(AppEndToEnd, FromTheStartUpChecksThroughAConnectionToDisconnect) {
  isolateFromTheDesktop();
  Backend backend;
  installConfig(appConfig(backend));
  presetPreferences("global");
  RunningApp app;
  const AppL10n& l = app.l10n();

  // ---- the start-up checks, as the page showed them at 100 % ----
  const auto startup = app.waitForMainPage();
  ASSERT_TRUE(startup) << "the main page did not open";
  ASSERT_EQ(startup->items.size(), 4u);
  struct Row {
    ui::CheckStatus status;
    std::string detail;
  };
  const Row expected[] = {
      {ui::CheckStatus::warning, std::string(l.chkTunFailed())},  // no helper to install here
      {ui::CheckStatus::success, std::string(l.chkNetworkOk())},  // the backend's UDP responder answered
      {ui::CheckStatus::success, std::string(l.chkVersionOk()) + " v1.0.0"},
      {ui::CheckStatus::success, std::string(l.chkConfigLoaded())},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(startup->items[i].status, expected[i].status);
    EXPECT_EQ(startup->items[i].detail.value_or(""), expected[i].detail);
    EXPECT_TRUE(startup->shownTexts.contains(q(expected[i].detail)))
        << startup->shownTexts.join(" | ").toStdString();
  }
  EXPECT_TRUE(startup->shownTexts.contains(q(l.startupComplete())));
  EXPECT_FALSE(app.page()->tunModeEnabled()) << "the TUN check's verdict reached the main page";
  EXPECT_EQ(app.page()->selectedProtocol(), VpnProtocol::hysteria2) << "the network check's verdict";
  EXPECT_FALSE(app.page()->signedIn());

  // ---- sign in ----
  signInFromTheConnectButton(app, "demo", "demo12345");
  ASSERT_FALSE(HasFatalFailure());

  // ---- pick a region on the network page ----
  app.page()->selectSection(static_cast<int>(AppSection::network));
  auto* network = app.find<ui::NetworkDashboardView>();
  ASSERT_NE(network, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return network->hasRegions(); }));
  network->selectRegion("JP");
  EXPECT_EQ(app.page()->selectedRegionCode().value_or(""), "JP");
  EXPECT_EQ(network->regionText(), "Japan");
  EXPECT_TRUE(app.shows(QStringLiteral("Japan")));
  EXPECT_EQ(network->modeText(), q(l.networkModeTitle(NetworkMode::global)));

  // ---- connect in system proxy mode ----
  app.page()->selectSection(static_cast<int>(AppSection::home));
  auto* home = app.find<ui::HomeDashboardView>();
  ASSERT_NE(home, nullptr);
  const int heartbeatsBefore = backend.requestsTo("/api/user/heartbeat");
  home->pressConnect();
  ASSERT_TRUE(app.waitConnected()) << app.noticeTrail();
  EXPECT_EQ(home->phase(), static_cast<int>(ui::ConnectPhase::connected));
  EXPECT_EQ(home->buttonLabel(), q(l.connectConnected()));
  EXPECT_TRUE(app.shows(l.connectConnected()));
  EXPECT_EQ(home->trafficChip(), q(l.systemProxyChip()));
  EXPECT_EQ(app.page()->selectedRegionCode().value_or(""), "JP");
  EXPECT_EQ(backend.requestsAfterwards("/api/user/connect", 1), 1);

  // ---- the exit IP is the node's own address (global mode sends everything through it) ----
  auto probe = probeExitIpFromTheLogsSheet(app);
  ASSERT_TRUE(probe) << app.noticeTrail();
  EXPECT_EQ(probe->type, AppNoticeType::success);
  EXPECT_TRUE(probe->message.contains(QStringLiteral("127.0.0.2"))) << probe->message.toStdString();

  // ---- the heartbeat: scheduled while connected, and one the user asks for reaches the backend ----
  EXPECT_TRUE(app.page()->sessionFlow().heartbeatTimerActive());
  const auto synced = refreshFromTheAccountPage(app, l.noticeSynced());
  ASSERT_TRUE(synced) << app.noticeTrail();
  EXPECT_EQ(synced->type, AppNoticeType::success);
  EXPECT_EQ(synced->message, q(l.noticeSyncedMsg()));
  EXPECT_GT(backend.requestsAfterwards("/api/user/heartbeat", heartbeatsBefore + 1), heartbeatsBefore);
  EXPECT_TRUE(app.page()->lastHeartbeatAtTime().has_value());
  EXPECT_EQ(app.page()->heartbeatFailureCount(), 0);

  // ---- a support message and the agent's answer ----
  app.page()->selectSection(static_cast<int>(AppSection::support));
  auto* chat = app.find<ui::SupportChatView>();
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return chat->count() > 0; })) << "the greeting";
  const QString question = QStringLiteral("Is Japan fast tonight?");
  ASSERT_TRUE(chat->sendText(question));
  ASSERT_TRUE(app.waitUntil([&] {
    const auto rows = chatRows(*chat);
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].first && rows[i].second == question)
        for (std::size_t j = i + 1; j < rows.size(); ++j)
          if (!rows[j].first) return true;
    return false;
  })) << "our message, then the agent's answer";
  EXPECT_TRUE(app.shows(question));
  EXPECT_EQ(chat->errorText(), "");

  // ---- the mode switch asks first, then reconnects in the new mode ----
  app.page()->selectSection(static_cast<int>(AppSection::network));
  const int connectsBefore = backend.requestsTo("/api/user/connect");
  network->selectMode(static_cast<int>(NetworkMode::smart));
  ASSERT_TRUE(app.waitUntil([&] { return app.sink().sheetOpen(); }, 5s));
  const QString sheetTitle = q(l.confirmModeSwitchTitle(l.networkModeTitle(NetworkMode::smart)));
  EXPECT_EQ(app.sink().sheetTitle(), sheetTitle);
  EXPECT_EQ(app.sink().sheetMessage(), q(l.confirmModeSwitchMsg()));
  EXPECT_EQ(app.sink().sheetConfirmText(), q(l.confirmSwitchBtn()));
  ASSERT_TRUE(app.waitUntil([&] { return app.shows(sheetTitle); }, 5s)) << "the sheet is drawn";
  EXPECT_EQ(app.page()->networkMode(), NetworkMode::global) << "nothing changes before the answer";
  std::size_t before = app.notices().size();
  app.sink().answerSheet(true);
  const auto switched = app.waitForNotice(l.noticeSwitchingMode(), before, 60s);
  ASSERT_TRUE(switched) << app.noticeTrail();
  EXPECT_EQ(switched->type, AppNoticeType::success);
  EXPECT_EQ(switched->message,
            q(l.noticeSwitchModeSuccess(std::string(l.networkModeTitle(NetworkMode::smart)))));
  ASSERT_TRUE(app.waitConnected());
  EXPECT_EQ(app.page()->networkMode(), NetworkMode::smart);
  EXPECT_EQ(network->modeText(), q(l.networkModeTitle(NetworkMode::smart)));
  EXPECT_GT(backend.requestsAfterwards("/api/user/connect", connectsBefore + 1), connectsBefore)
      << "a fresh connect";
  // Smart mode sends loopback targets straight out: the probe now sees the direct address.
  probe = probeExitIpFromTheLogsSheet(app);
  ASSERT_TRUE(probe) << app.noticeTrail();
  EXPECT_TRUE(probe->message.contains(QStringLiteral("127.0.0.1"))) << probe->message.toStdString();

  // ---- disconnect ----
  app.page()->selectSection(static_cast<int>(AppSection::home));
  home->pressConnect();
  ASSERT_TRUE(app.waitDisconnected()) << app.noticeTrail();
  EXPECT_EQ(home->phase(), static_cast<int>(ui::ConnectPhase::disconnected));
  EXPECT_EQ(home->buttonLabel(), q(l.connectDisconnected()));
  EXPECT_TRUE(app.shows(l.connectDisconnected()));
  auto status = app.page()->vpnCore()->queryStatus();
  EXPECT_FALSE(QCoro::waitFor(status).running) << "the core stopped";
}

TEST(AppEndToEnd, BackendFaultsReachTheUserAsTheirNotices) {
  isolateFromTheDesktop();
  Backend backend;
  installConfig(appConfig(backend));
  presetPreferences("global");
  RunningApp app;
  const AppL10n& l = app.l10n();
  ASSERT_TRUE(app.waitForMainPage());
  signInFromTheConnectButton(app, "demo", "demo12345");
  ASSERT_FALSE(HasFatalFailure());
  auto* home = app.find<ui::HomeDashboardView>();
  ASSERT_NE(home, nullptr);

  // A business error on every node request: one retry, then the region is
  // reported unavailable and nothing stays pending.
  backend.admin("/admin/faults",
                {{"path", "/api/user/connect"}, {"mode", "business_error"}, {"message", "线路维护中"}});
  std::size_t before = app.notices().size();
  home->pressConnect();
  auto failed = app.waitForNotice(l.noticeConnectFailed(), before, 60s);
  ASSERT_TRUE(failed) << app.noticeTrail();
  EXPECT_EQ(failed->type, AppNoticeType::failure);
  EXPECT_EQ(failed->message, q(l.errRegionNoAvailableNode()));
  EXPECT_TRUE(app.shows(l.errRegionNoAvailableNode()));
  EXPECT_EQ(backend.requestsAfterwards("/api/user/connect", 2), 2) << "the first request and one retry";
  ASSERT_TRUE(app.waitDisconnected());
  EXPECT_EQ(home->buttonLabel(), q(l.connectDisconnected()));
  backend.admin("/admin/faults/clear", e2e::json::object());

  // An expired token: the account refresh signs in again on its own with the
  // stored password, and the user only reads that the account is in sync.
  const std::string oldToken = app.page()->session()->accessToken;
  const int loginsBefore = backend.requestsTo("/api/user/auth/login");
  backend.admin("/admin/users/expire-token", {{"username", "demo"}});
  auto synced = refreshFromTheAccountPage(app, l.noticeSynced());
  ASSERT_TRUE(synced) << app.noticeTrail();
  EXPECT_EQ(synced->type, AppNoticeType::success);
  EXPECT_EQ(synced->message, q(l.noticeSyncedMsg()));
  EXPECT_EQ(backend.requestsAfterwards("/api/user/auth/login", loginsBefore + 1), loginsBefore + 1);
  ASSERT_TRUE(app.page()->session());
  EXPECT_NE(app.page()->session()->accessToken, oldToken);
  // ... and the new token carries a connect.
  home->pressConnect();
  ASSERT_TRUE(app.waitConnected()) << app.noticeTrail();
  home->pressConnect();
  ASSERT_TRUE(app.waitDisconnected());

  // The backend refusing everything (its rescue files too): the user's
  // refresh fails with the background-check text.
  backend.admin("/admin/faults", {{"path", "*"}, {"status", 503}});
  auto refused = refreshFromTheAccountPage(app, l.noticeBgSyncFailed());
  ASSERT_TRUE(refused) << app.noticeTrail();
  EXPECT_EQ(refused->type, AppNoticeType::failure);
  EXPECT_EQ(refused->message, q(l.errHeartbeatCheckFailed()));
  EXPECT_TRUE(app.page()->signedIn()) << "one failed beat keeps the session";
  EXPECT_EQ(app.page()->heartbeatFailureCount(), 1);
  backend.admin("/admin/faults/clear", e2e::json::object());
}

TEST(AppEndToEnd, APrimaryThatRefusesFailsOverToItsBackupAndOtherwiseToTheLoginNotice) {
  isolateFromTheDesktop();
  Backend backend;
  // The configured primary refuses connections; a backup list the backend
  // handed out earlier names the backend itself.
  const std::string refusing = "http://127.0.0.1:" + std::to_string(e2e::freePort());
  installConfig(appConfig(backend, "", refusing));
  presetPreferences("global");
  prefs::PreferencesStore::instance().setTextList("failover_base_urls", {backend.url()});
  RunningApp app;
  const AppL10n& l = app.l10n();
  ASSERT_TRUE(app.waitForMainPage());

  signInFromTheConnectButton(app, "demo", "demo12345");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(prefs::PreferencesStore::instance().getText("failover_active_url").value_or(""), backend.url())
      << "the backup that answered is the active address now";
  auto* home = app.find<ui::HomeDashboardView>();
  home->pressConnect();
  ASSERT_TRUE(app.waitConnected()) << app.noticeTrail();
  home->pressConnect();
  ASSERT_TRUE(app.waitDisconnected());

  // Signed out, with every address refusing: the sign-in fails with its text.
  std::size_t before = app.notices().size();
  app.page()->logout();
  const auto out = app.waitForNotice(l.noticeLoggedOut(), before);
  ASSERT_TRUE(out) << app.noticeTrail();
  EXPECT_EQ(out->message, q(l.noticeLoggedOutMsg()));
  ASSERT_TRUE(app.waitUntil([&] { return app.find<ui::AuthPageView>() != nullptr; }, 5s));
  backend.admin("/admin/faults", {{"path", "*"}, {"status", 503}});
  before = app.notices().size();
  app.find<ui::AuthPageView>()->submit("demo", "demo12345");
  const auto failed = app.waitForNotice(l.noticeLoginFailed(), before, 90s);
  ASSERT_TRUE(failed) << app.noticeTrail();
  EXPECT_EQ(failed->type, AppNoticeType::failure);
  EXPECT_EQ(failed->message, q(l.errLogin()));
  EXPECT_TRUE(app.shows(l.errLogin()));
  EXPECT_FALSE(app.page()->signedIn());
}

}  // namespace
}  // namespace miraxo::app_e2e
