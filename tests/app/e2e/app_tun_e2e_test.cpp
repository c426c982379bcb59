// TUN mode through the whole app: the start-up check finds the TUN helper's
// service loop (run in this process, with the real device and commands; only
// the service manager is a stand-in) ready, and a connect from the dashboard
// has the helper start the reference core on its device. The test's main
// thread enters a lab namespace before anything starts, so the backend, the
// app's threads, the helper and the core all live there and the routing the
// core installs never touches the machine's own. Needs root and /dev/net/tun.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <cerrno>
#include <cstring>

#include "app/l10n/fixed_texts.h"
#include "app/prefs/preferences_store.h"
#include "app/ui/backends/auth/auth_page_view.h"
#include "app/ui/backends/home/home_dashboard_view.h"
#include "app/ui/backends/logs/logs_sheet.h"
#include "app_driver.h"
#include "netns_lab.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/linux_platform.h"
#include "service.h"
#include "test_app.h"

namespace miraxo::app_e2e {
namespace {

namespace fs = std::filesystem;
using namespace e2e::netns;

// The helper's service loop on a free loopback port of the calling thread's
// namespace, its core logs in `root`.
struct HelperLoop {
  explicit HelperLoop(const fs::path& root) {
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    options.port = 0;
    options.helperConfigPath = (root / "tun-helper.json").string();
    options.coreLogDir = (root / "corelogs").string();
    options.helperDir = fs::path(MIRAXO_REFCORE_PATH).parent_path().string();
    options.killGrace = std::chrono::milliseconds(1000);
    options.killOrphans = false;
    service =
        std::make_unique<tun::HelperService>(tun::Platform{services, devices, commands, sleeper}, options);
  }

  tun::FakeServiceManager services;
  tun::LinuxTunDevices devices;
  tun::LinuxCommandRunner commands;
  tun::RealSleeper sleeper;
  tun::ServiceOptions options;
  std::unique_ptr<tun::HelperService> service;
};

class InNamespace {
 public:
  explicit InNamespace(const std::string& ns) {
    _home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    _entered = target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
  }
  ~InNamespace() {
    if (_entered) ::setns(_home, CLONE_NEWNET);
    ::close(_home);
  }
  bool entered() const { return _entered; }

 private:
  int _home = -1;
  bool _entered = false;
};

TEST(AppEndToEndTun, ConnectsInTunModeThroughTheHelperServiceInsideANamespace) {
  if (const std::string reason = unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
  Lab lab;
  InNamespace inside(lab.client);
  ASSERT_TRUE(inside.entered()) << std::strerror(errno);

  HelperLoop helper(e2e::testDir() / "helper");
  ASSERT_EQ(helper.service->start(), "");
  isolateFromTheDesktop();
  ::setenv("MIRAXOVPN_TUN_HELPER_PORT", std::to_string(helper.service->port()).c_str(), 1);

  Backend backend;
  std::string yaml = appConfig(backend, "tun_core_log_dir: " + helper.options.coreLogDir + "\n");
  const std::string noHelper = "tun_helper_executable: e2e-has-no-tun-helper";
  yaml.replace(yaml.find(noHelper), noHelper.size(), "tun_helper_executable: " MIRAXO_TUN_HELPER_PATH);
  installConfig(yaml);
  // Qt's threads start from here on, in the namespace.
  testing::ensureApp<QApplication>();
  auto& store = prefs::PreferencesStore::instance();
  store.setText("ui_language", "en");
  // Global mode: the exit-IP probe's loopback target goes through the node too.
  store.setText("ui_network_mode", "global");

  {
    RunningApp app;
    const AppL10n& l = app.l10n();
    const auto startup = app.waitForMainPage();
    ASSERT_TRUE(startup);
    EXPECT_EQ(startup->items[0].status, ui::CheckStatus::success);
    EXPECT_EQ(startup->items[0].detail.value_or(""), l.chkTunReady());
    EXPECT_TRUE(startup->shownTexts.contains(q(l.chkTunReady())));
    EXPECT_TRUE(app.page()->tunModeEnabled());

    app.page()->openUserSurface();
    ASSERT_TRUE(app.waitUntil([&] { return app.find<ui::AuthPageView>() != nullptr; }, 5s));
    std::size_t before = app.notices().size();
    app.find<ui::AuthPageView>()->submit("vip", "vip12345");
    ASSERT_TRUE(app.waitForNotice(fixed_text::signInSyncedTitle(AppLanguage::en), before))
        << app.noticeTrail();

    auto* home = app.find<ui::HomeDashboardView>();
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->trafficChip(), q(l.tunModeChip()));
    home->pressConnect();
    ASSERT_TRUE(app.waitConnected()) << app.noticeTrail();
    EXPECT_TRUE(app.page()->tunModeEnabled()) << "no fallback to the system proxy:\n" << app.noticeTrail();
    EXPECT_EQ(home->buttonLabel(), q(l.connectConnected()));
    EXPECT_TRUE(app.shows(l.tunModeChip()));
    EXPECT_GT(autoRouteEntries().size(), 0u) << "the core routes the namespace into its device";

    app.page()->openLogs();
    ui::LogsSheetBackend* sheet = nullptr;
    ASSERT_TRUE(app.waitUntil([&] {
      sheet = app.find<ui::LogsSheetBackend>();
      return sheet && sheet->toolsObject();
    }));
    before = app.notices().size();
    sheet->probeExitIp();
    const auto probe = app.waitForNotice(l.exitProbeDoneTitle(), before);
    ASSERT_TRUE(probe) << app.noticeTrail();
    EXPECT_TRUE(probe->message.contains(QStringLiteral("127.0.0.2"))) << probe->message.toStdString();

    home->pressConnect();
    ASSERT_TRUE(app.waitDisconnected()) << app.noticeTrail();
    EXPECT_EQ(home->buttonLabel(), q(l.connectDisconnected()));
    EXPECT_TRUE(e2e::waitFor([] { return autoRouteEntries().empty(); }, 10000))
        << "the helper's core is gone and its routing with it";
  }
  helper.service.reset();
}

}  // namespace
}  // namespace miraxo::app_e2e
