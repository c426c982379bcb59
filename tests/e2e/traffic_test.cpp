// Real traffic: the core library starts the real proxy core for a SOCKS5 node
// that the backend runs on loopback, and its probes travel through that node.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "support.h"

using namespace e2e;

namespace {

json socksProfile(const std::string& host, int port) {
  return {{"name", "Loopback SOCKS"},
          {"node", {{"name", "Loopback SOCKS"}, {"protocol", "socks5"}, {"server", host}, {"port", port}}},
          {"network_mode", "global"},
          {"tun_mode", false}};
}

class TrafficE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The mixed port is taken from the environment so parallel runs never meet on
    // the product's fixed port; the desktop proxy is left alone because no desktop
    // that keeps its proxy in gsettings is named here.
    ::setenv("MIRAXOVPN_MIXED_PORT", std::to_string(freePort()).c_str(), 1);
    ::setenv("MIRAXOVPN_TUN_HELPER_PORT", std::to_string(freePort()).c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("MIRAXOVPN_GSETTINGS");
    trustWorkingConfig();
    server = new DevServer({"--node-socks", "127.0.0.1:0"});
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(server->socksNode.empty()) << "the backend reported no SOCKS node";
    writeConfig(std::string("core_executable: ") + MIRAXO_REFCORE_PATH + "\n" + "base_url: " + server->url +
                "\n" + "exit_ip_probe_url: " + server->url + "/ip\n" + "exit_ip_probe_timeout_seconds: 5\n" +
                "mihomo_url_test_url: " + server->url + "/healthz\n" + "url_test_timeout_ms: 3000\n" +
                "guardian_interval_ms: 60000\n" + "core_start_timeout_seconds: 10\n");
  }
  void TearDown() override { lib.stop(); }

  static int socksPort() { return std::stoi(server->socksNode.substr(server->socksNode.rfind(':') + 1)); }
  static std::string socksHost() { return server->socksNode.substr(0, server->socksNode.rfind(':')); }

  static inline DevServer* server = nullptr;
  CoreLib& lib = CoreLib::get();
};

}  // namespace

TEST_F(TrafficE2E, ProbesTravelThroughTheRealCoreAndNode) {
  ASSERT_EQ(lib.callText(lib.start, socksProfile(socksHost(), socksPort())), "");

  const json status = lib.call(lib.status);
  EXPECT_EQ(status["running"], true) << status.dump();
  EXPECT_EQ(status["active_profile"], "Loopback SOCKS");
  // No gsettings desktop: the library reports that it left the desktop proxy alone.
  EXPECT_NE(status.value("error", json()).dump().find("system_proxy_not_set"), std::string::npos)
      << status.dump();

  const json exit = lib.call(lib.exitIp);
  EXPECT_EQ(exit["exit_ip"], "127.0.0.1") << exit.dump();
  EXPECT_TRUE(exit["error"].is_null()) << exit.dump();

  const json health = lib.call(lib.urlTest);
  EXPECT_EQ(health["healthy"], true) << health.dump();
  EXPECT_GT(health["latest_delay_ms"].get<int>(), 0) << health.dump();
  EXPECT_EQ(health["current_proxy"], "Loopback SOCKS") << health.dump();

  // The core that runs is the real one, and a stop ends it.
  std::ifstream pidFile(fs::path(std::getenv("XDG_DATA_HOME")) / "miraxovpn" / "core" / "core.pid");
  pid_t pid = 0;
  pidFile >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), fs::path(MIRAXO_REFCORE_PATH));

  lib.stop();
  EXPECT_NE(::kill(pid, 0), 0) << "the proxy core outlived the stop";
  const json stopped = lib.call(lib.status);
  EXPECT_EQ(stopped["running"], false) << stopped.dump();
  EXPECT_EQ(lib.call(lib.exitIp)["error"], "service_not_running");
}

TEST_F(TrafficE2E, ADeadNodeFailsTheProbesInsteadOfGoingDirect) {
  // Global mode sends everything to the node; with nothing listening there the
  // backend's /ip must stay out of reach rather than answer over a direct path.
  ASSERT_EQ(lib.callText(lib.start, socksProfile("127.0.0.1", freePort())), "");
  ASSERT_EQ(lib.call(lib.status)["running"], true);

  const json exit = lib.call(lib.exitIp);
  EXPECT_EQ(exit["exit_ip"], "") << exit.dump();
  ASSERT_TRUE(exit["error"].is_string()) << exit.dump();
  EXPECT_EQ(exit["error"].get<std::string>().rfind("exit_ip_probe_failed", 0), 0u) << exit.dump();

  const json health = lib.call(lib.urlTest);
  EXPECT_EQ(health["healthy"], false) << health.dump();
  EXPECT_FALSE(health["error"].is_null()) << health.dump();
}
