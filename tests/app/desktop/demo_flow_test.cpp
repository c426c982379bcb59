// The demo's road over the app's real pieces: the main page's state as the
// app composes it signs in with a demo account against the reference
// backend, connects in system proxy mode through the reference core, and the
// exit-IP probe sees the node's own address (the node leaves from 127.0.0.2).
// A stop signal then ends the app the exit entry's way, core stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include "app/api/external_api_config.h"
#include "app/desktop/composition_root.h"
#include "app/desktop/stop_signals.h"
#include "app/prefs/preferences_store.h"
#include "controller_fakes.h"
#include "support.h"
#include "test_app.h"

namespace miraxo::desktop {
namespace {

using testing::ensureApp;

// Runs the event loop until `done` or `limit` passes.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

TEST(DemoFlow, SignInConnectThroughTheReferenceCoreThenAStopSignalStopsIt) {
  ensureApp();
  ::setenv("MIRAXOVPN_MIXED_PORT", std::to_string(e2e::freePort()).c_str(), 1);
  ::setenv("MIRAXOVPN_TUN_HELPER_PORT", std::to_string(e2e::freePort()).c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");  // the desktop's proxy settings stay as they are
  ::unsetenv("MIRAXOVPN_GSETTINGS");
  e2e::DevServer server({"--node-socks", "127.0.0.1:0", "--node-source", "127.0.0.2"});
  e2e::writeConfig(
      "base_url: " + server.url + "\napi_envelope_public_key: " + server.publicKey +
      "\nheartbeat_interval_seconds: 60\nheartbeat_failure_disconnect_threshold: 3\n"
      "mihomo_url_test_interval_seconds: 30\nmihomo_url_test_tolerance: 50\n"
      "mihomo_url_test_url: " +
      server.url +
      "/healthz\n"
      "mihomo_url_test_failure_reconnect_threshold: 3\nmihomo_url_test_result_stale_seconds: 120\n"
      "connect_node_timeout_seconds: 15\nconnect_node_timeout_retry_count: 1\n"
      "region_cache_days: 7\nrequest_timeout_seconds: 10\napp_version: '1.0.0'\n"
      "exit_ip_probe_url: " +
      server.url +
      "/ip\n"
      "core_executable: " MIRAXO_REFCORE_PATH "\n");
  api::ExternalApiConfig::resetForTesting();
  // System proxy mode, as the start-up check leaves it without a TUN service;
  // global mode, since smart mode routes loopback targets (the backend's /ip)
  // directly by design.
  prefs::PreferencesStore::instance().setBool("ui_tun_mode_enabled", false);
  prefs::PreferencesStore::instance().setText("ui_network_mode", "global");

  CompositionRoot root;
  controller::testing::FakeUi ui;
  auto page = root.createHomePage(ui, [] { return std::nullopt; });
  ASSERT_TRUE(spinUntil([&] { return page->startupComplete(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(page->signedIn());

  auto login = page->account()->login("demo", "demo12345");
  EXPECT_TRUE(QCoro::waitFor(login));
  ASSERT_TRUE(page->signedIn());
  EXPECT_EQ(page->qmlUsername(), "demo");

  page->connectButton();
  ASSERT_TRUE(spinUntil([&] { return page->running() && !page->busy(); }, std::chrono::seconds(60)))
      << (ui.notices.empty() ? std::string("no notice") : ui.notices.back().message);
  EXPECT_FALSE(page->tunModeEnabled());

  auto probe = page->vpnCore()->probeExitIp();
  const core::ExitIpProbeResult exit = QCoro::waitFor(probe);
  EXPECT_EQ(exit.exitIp, "127.0.0.2") << exit.error.value_or("");

  // SIGTERM goes the way main() wires it: the exit action runs on the event
  // loop, stops the page's core on the spot, and ends the loop.
  QObject context;
  bool exited = false;
  ASSERT_TRUE(exitOnStopSignals(context, [&] {
    exited = true;
    stopCoreNow(page.get());
    QCoreApplication::quit();
  }));
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(2); });
  limit.start(std::chrono::seconds(30));
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  EXPECT_EQ(QCoreApplication::exec(), 0) << "the loop ended by the exit action, not the time limit";
  EXPECT_TRUE(exited);
  auto status = page->vpnCore()->queryStatus();
  EXPECT_FALSE(QCoro::waitFor(status).running) << "the core stopped before the loop ended";
  page->dispose();
}

}  // namespace
}  // namespace miraxo::desktop
