// One session per data folder, and what is left when the app that owned it
// dies: a second process on the same folder, an app killed while connected,
// a repair while the guardian brings the core back.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "core_api.h"

using namespace coretest;
namespace fs = std::filesystem;

namespace {

// The library in a process of its own, as another app (or a second copy of
// ours) would use it.
std::unique_ptr<e2e::Child> startHost() {
  auto host =
      std::make_unique<e2e::Child>(std::vector<std::string>{MIRAXO_CORE_HOST_PATH, MIRAXO_CORE_LIBRARY_PATH},
                                   std::map<std::string, std::string>{}, true);
  EXPECT_EQ(host->readLine(), "ready");
  return host;
}

std::string ask(e2e::Child& host, const std::string& command) {
  host.writeLine(command);
  return host.readLine().value_or("<no answer>");
}

class SessionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("MIRAXOVPN_MIXED_PORT", std::to_string(freePort()).c_str(), 1);
    installFakeGsettings();
  }
  void SetUp() override {
    fs::remove_all(testDir() / "gs");
    fs::remove(dataDir() / "core" / "slow");
    trustWorkingConfig();
    writeConfig(std::string("core_executable: ") + MIRAXO_FAKE_CORE_PATH +
                "\nguardian_interval_ms: 60000\nrescue_dns_probe_host: localhost\n");
    writeSetting("org.gnome.system.proxy.mode", "'auto'");
  }
  void TearDown() override { api.stop(); }
  CoreApi& api = CoreApi::get();
};

}  // namespace

TEST_F(SessionsTest, TheCoreDiesWithItsAppAndTheNextLoadPutsTheDesktopBack) {
  auto host = startHost();
  ASSERT_EQ(ask(*host, "start " + json::parse(kProfile).dump()), "");
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'manual'");
  const pid_t core = corePid();
  ASSERT_GT(core, 0);

  ::kill(host->pid(), SIGKILL);
  EXPECT_TRUE(waitFor([&] { return processGone(core); }, 2000)) << "the core outlived its app by 2 s";
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'manual'") << "nothing ran to restore it yet";

  // The next app to load the library cleans up before anything else.
  auto next = startHost();
  EXPECT_NE(ask(*next, "status").find("\"running\":false"), std::string::npos);
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'auto'");
  EXPECT_FALSE(fs::exists(dataDir() / "core" / "system_proxy_backup.json"));
}

TEST_F(SessionsTest, ASecondProcessOnTheSameDataFolderLeavesTheFirstAlone) {
  ASSERT_EQ(api.call(api.start, kProfile), "");
  const pid_t core = corePid();

  auto other = startHost();
  const std::string refused = ask(*other, "start " + json::parse(kProfile).dump());
  EXPECT_EQ(refused.rfind("data_folder_in_use: another MiraxoVPN process is connected", 0), 0u) << refused;
  EXPECT_EQ(ask(*other, "stop"), "stopped");

  EXPECT_FALSE(processGone(core));
  EXPECT_EQ(corePid(), core);
  EXPECT_EQ(api.callJson(api.status)["running"], true);
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'manual'");
  EXPECT_TRUE(fs::exists(dataDir() / "core" / "system_proxy_backup.json"));

  // Once the first is done, the second may connect.
  api.stop();
  EXPECT_EQ(ask(*other, "start " + json::parse(kProfile).dump()), "");
  EXPECT_EQ(ask(*other, "stop"), "stopped");
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'auto'");
}

TEST_F(SessionsTest, RepairWaitsForTheGuardianAndKeepsTheProxyOfALiveSession) {
  writeConfig(std::string("core_executable: ") + MIRAXO_FAKE_CORE_PATH +
              "\nguardian_interval_ms: 40\nrescue_dns_probe_host: localhost\n");
  ASSERT_EQ(api.call(api.start, kProfile), "");
  ASSERT_EQ(readSetting("org.gnome.system.proxy.mode"), "'manual'");
  const std::size_t writesBefore = settingWrites().size();

  // The core dies and takes a second to come back: a repair in that window
  // must not hand the desktop back to the user's settings.
  std::ofstream(dataDir() / "core" / "slow") << "x";
  ::kill(corePid(), SIGKILL);
  ASSERT_TRUE(waitFor([&] { return api.callJson(api.guardian)["state"] == "reconnecting"; }, 5000))
      << api.call(api.guardian);
  const json repaired = api.callJson(api.repair);
  const json& proxyItem = repaired["items"][3];
  EXPECT_EQ(proxyItem["key"], "browser_proxy");
  EXPECT_EQ(proxyItem["healthy"], true) << repaired.dump();
  EXPECT_EQ(proxyItem["repair_state"], "not_needed") << repaired.dump();
  EXPECT_EQ(settingWrites().size(), writesBefore) << settingWrites().back();
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'manual'");
  EXPECT_EQ(api.callJson(api.guardian)["state"], "connected");

  // Whatever moved the desktop off our proxy while the core was down, the
  // restarted session points it back.
  fs::remove(dataDir() / "core" / "slow");
  writeSetting("org.gnome.system.proxy.mode", "'none'");
  ::kill(corePid(), SIGKILL);
  ASSERT_TRUE(waitFor([&] { return api.callJson(api.guardian)["consecutive_failures"] == 2; }, 5000));
  ASSERT_TRUE(waitFor([&] { return api.callJson(api.guardian)["state"] == "connected"; }, 5000));
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'manual'");

  api.stop();
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'auto'")
      << "the user's own settings survived it all";
}
