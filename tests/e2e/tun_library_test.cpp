// TUN mode the way the app drives it: the core library asks the TUN helper's
// real service loop (in process) to start the reference core, which carries
// traffic through its device to a node in another namespace. The test's main
// thread enters the client namespace, so the helper's threads, the library's
// guardian and the core all live there. Needs root and /dev/net/tun.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "netns_lab.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/linux_platform.h"
#include "service.h"
#include "support.h"
#include "upstream_suite.h"

using namespace e2e;
using namespace e2e::netns;

namespace {

// The proxy core the helper started for us (a child of this process, as is the node).
pid_t corePid(pid_t node) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(e.path() / "exe", ec) != fs::path(MIRAXO_REFCORE_PATH)) continue;
    std::ifstream stat(e.path() / "stat");
    std::string pid, comm, state;
    pid_t ppid = 0;
    stat >> pid >> comm >> state >> ppid;
    const auto found = static_cast<pid_t>(std::stol(name));
    if (ppid == ::getpid() && found != node) return found;
  }
  return 0;
}

size_t ourRoutingEntries() {
  return autoRouteEntries().size();
}

class TunLibrary : public UpstreamSuite {
 protected:
  void SetUp() override {
    UpstreamSuite::SetUp();
    if (IsSkipped()) return;
    // Everything this thread starts from here on lives in the client namespace.
    hostNamespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int client = ::open(("/run/netns/" + lab->client).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::setns(client, CLONE_NEWNET), 0) << std::strerror(errno);
    ::close(client);

    root = testDir() / "helper";
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    options.port = 0;
    options.helperConfigPath = (root / "tun-helper.json").string();
    options.coreLogDir = (root / "corelogs").string();
    options.helperDir = fs::path(MIRAXO_REFCORE_PATH).parent_path().string();
    options.killGrace = std::chrono::milliseconds(1000);
    options.killOrphans = false;
    // The real device, commands and pauses; only the service manager is a stand-in.
    service = std::make_unique<miraxo::tun::HelperService>(
        miraxo::tun::Platform{services, devices, commands, sleeper}, options);
    ASSERT_EQ(service->start(), "");
    ::setenv("MIRAXOVPN_TUN_HELPER_PORT", std::to_string(service->port()).c_str(), 1);
    ::setenv("MIRAXOVPN_MIXED_PORT", "17891", 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("MIRAXOVPN_GSETTINGS");
    trustWorkingConfig();
    // The guardian stays out of the way: the test drives reconnects itself.
    writeConfig(std::string("core_executable: ") + MIRAXO_REFCORE_PATH + "\n" + "tun_helper_executable: " +
                MIRAXO_TUN_HELPER_PATH + "\n" + "tun_core_log_dir: " + options.coreLogDir + "\n" +
                "guardian_interval_ms: 600000\ncore_start_timeout_seconds: 15\n" +
                "mihomo_url_test_url: http://" + Lab::kUpstreamV4 + ":8080/\n");
  }
  void TearDown() override {
    if (!reason.empty()) return;
    lib.stop();
    service.reset();
    ::setns(hostNamespace, CLONE_NEWNET);
    ::close(hostNamespace);
  }

  static json profile() {
    return {{"name", "TUN run"},
            {"node",
             {{"name", "node"},
              {"protocol", "socks5"},
              {"server", Lab::kUpstreamV4},
              {"port", UpstreamSite::kNodePort}}},
            {"network_mode", "smart"},
            {"tun_mode", true}};
  }

  std::string fetch(const std::string& url) {
    std::string error;
    const std::string body = curl(lab->client, {url}, &error);
    EXPECT_FALSE(body.empty()) << error;
    return body;
  }

  // Kills the core the helper runs and waits until the helper has seen it go.
  void killCore() {
    const pid_t pid = corePid(site->node.pid());
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(waitFor([&] { return lib.call(lib.tunStatus)["data"]["core_running"] == false; }))
        << lib.call(lib.status).dump();
  }

  std::string coreLog() {
    std::ifstream in(fs::path(options.coreLogDir) / "zurazozuror.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  int hostNamespace = -1;
  fs::path root;
  miraxo::tun::FakeServiceManager services;
  miraxo::tun::LinuxTunDevices devices;
  miraxo::tun::LinuxCommandRunner commands;
  miraxo::tun::RealSleeper sleeper;
  miraxo::tun::ServiceOptions options;
  std::unique_ptr<miraxo::tun::HelperService> service;
  CoreLib& lib = CoreLib::get();
};

}  // namespace

TEST_F(TunLibrary, ConnectCarriesTrafficAndAReconnectAfterACrashWorks) {
  ASSERT_EQ(lib.callText(lib.start, profile()), "") << coreLog();
  EXPECT_EQ(lib.call(lib.status)["running"], true);
  EXPECT_EQ(lib.call(lib.tunStatus)["data"]["core_running"], true);
  const std::string web = "http://" + std::string(Lab::kWebName) + ":8080/";
  EXPECT_PRED1(Lab::isNode, fetch(web)) << coreLog();

  // The core dies: nothing goes out in the clear until the app acts.
  killCore();
  EXPECT_GT(ourRoutingEntries(), 0u);
  const auto route = ip({"-n", lab->client, "route", "get", Lab::kUpstreamV4});
  EXPECT_NE(route.output.find("dev MiraxoVPN"), std::string::npos) << route.output;
  std::string error;
  EXPECT_EQ(curl(lab->client,
                 {"--connect-timeout", "1", "http://" + std::string(Lab::kUpstreamV4) + ":8080/"}, &error),
            "");

  // The reconnect (what the app does on the guardian's word) starts over from there.
  ASSERT_EQ(lib.callText(lib.start, profile()), "") << coreLog();
  EXPECT_PRED1(Lab::isNode, fetch(web));

  // A disconnect restores normal routing.
  lib.stop();
  EXPECT_TRUE(waitFor([&] { return lib.call(lib.tunStatus)["data"]["core_running"] == false; }));
  EXPECT_EQ(ourRoutingEntries(), 0u);
  EXPECT_EQ(fetch("http://" + std::string(Lab::kUpstreamV4) + ":8080/"), Lab::kClientV4);
}

TEST_F(TunLibrary, TheGuardianReplacesACrashedCoreWithoutOpeningTheRouting) {
  writeConfig(std::string("core_executable: ") + MIRAXO_REFCORE_PATH + "\n" + "tun_core_log_dir: " +
              options.coreLogDir + "\nguardian_interval_ms: 100\ncore_start_timeout_seconds: 15\n");
  ASSERT_EQ(lib.callText(lib.start, profile()), "") << coreLog();
  const pid_t first = corePid(site->node.pid());
  ASSERT_GT(first, 0);

  // Watch the routing (a thread started here lives in the client namespace)
  // from before the crash until a new core serves.
  std::atomic<bool> watching{true};
  std::atomic<size_t> fewest{~size_t(0)}, looks{0};
  std::thread watcher([&] {
    while (watching) {
      const size_t n = ourRoutingEntries();
      if (n < fewest) fewest = n;
      ++looks;
    }
  });
  ::kill(first, SIGKILL);
  const bool replaced = waitFor([&] {
    const pid_t now = corePid(site->node.pid());
    return now > 0 && now != first && lib.call(lib.status)["running"] == true;
  });
  watching = false;
  watcher.join();
  ASSERT_TRUE(replaced) << coreLog();
  EXPECT_GT(looks, 10u);
  EXPECT_EQ(fewest, 4u) << "both rules and both routes stay in place the whole time";
  EXPECT_PRED1(Lab::isNode, fetch("http://" + std::string(Lab::kWebName) + ":8080/"));
}

TEST_F(TunLibrary, ADisconnectAfterACrashRemovesTheLeftoverRouting) {
  // The library's guardian looks once right after a start (and would replace
  // a core killed before that); a first fetch lets that look pass.
  const std::string web = "http://" + std::string(Lab::kWebName) + ":8080/";
  ASSERT_EQ(lib.callText(lib.start, profile()), "") << coreLog();
  EXPECT_PRED1(Lab::isNode, fetch(web));
  killCore();
  ASSERT_GT(ourRoutingEntries(), 0u);

  // The helper's stop finds no core but still clears what the dead one left.
  lib.stop();
  EXPECT_EQ(ourRoutingEntries(), 0u);
  EXPECT_EQ(fetch("http://[" + std::string(Lab::kUpstreamV6) + "]:8080/"), Lab::kClientV6);

  // So does the helper's cleanup command.
  ASSERT_EQ(lib.callText(lib.start, profile()), "") << coreLog();
  EXPECT_PRED1(Lab::isNode, fetch(web));
  killCore();
  ASSERT_GT(ourRoutingEntries(), 0u);
  const json cleaned = json::parse(service->handleLine(R"({"id":"c","cmd":"cleanup"})", -1));
  EXPECT_EQ(cleaned["ok"], true) << cleaned.dump();
  EXPECT_EQ(ourRoutingEntries(), 0u);
}
