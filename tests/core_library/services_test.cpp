// Network rescue, the desktop proxy and the TUN service commands, through the
// C interface. A stand-in gsettings keeps its values in files.
#include <gtest/gtest.h>

#include <fstream>

#include "core_api.h"

using namespace coretest;
namespace fs = std::filesystem;

namespace {

// One library instance is shared by all tests. Each test gets fresh stored settings and a fresh
// config, while the mixed port is fixed once per suite through the environment.
class ServicesTest : public ::testing::Test {
 protected:
  // The mixed port comes from the environment. SystemProxyIsSetAndPutBack checks that this same
  // value becomes the desktop's http port, so it must be set before any start.
  static void SetUpTestSuite() {
    ::setenv("MIRAXOVPN_MIXED_PORT", std::to_string(freePort()).c_str(), 1);
    installFakeGsettings();
    trustWorkingConfig();
  }
  void SetUp() override {
    // Clearing the gs folder gives each test a start free of values left by the previous test.
    fs::remove_all(testDir() / "gs");
    // The 60000 ms guardian interval is far longer than any single test. The helper path names a
    // file that only TunServiceAnswersOfTheHelper creates.
    writeConfig(std::string("core_executable: ") + MIRAXO_FAKE_CORE_PATH +
                "\nrescue_dns_probe_host: localhost\nguardian_interval_ms: 60000\n" +
                "tun_helper_executable: " + (testDir() / "helper").string() + "\n");
  }
  // Stopping in TearDown puts the desktop back even when an assertion ended the test early.
  void TearDown() override { api.stop(); }
  CoreApi& api = CoreApi::get();
};

}  // namespace

TEST_F(ServicesTest, SystemProxyIsSetAndPutBack) {
  writeSetting("org.gnome.system.proxy.mode", "'auto'");
  writeSetting("org.gnome.system.proxy.http.host", "'corp-proxy'");
  ASSERT_EQ(api.call(api.start, kProfile), "");
  // A null error means the start left no note, such as one about the system proxy.
  EXPECT_TRUE(api.callJson(api.status)["error"].is_null());
  // While connected, the desktop is in manual mode with loopback http and socks hosts, and the
  // http port equals the mixed port.
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'manual'");
  EXPECT_EQ(readSetting("org.gnome.system.proxy.http.host"), "'127.0.0.1'");
  EXPECT_EQ(readSetting("org.gnome.system.proxy.http.port"), std::getenv("MIRAXOVPN_MIXED_PORT"));
  EXPECT_EQ(readSetting("org.gnome.system.proxy.socks.host"), "'127.0.0.1'");

  api.stop();
  // Stop brings back the mode and host that were there before start.
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'auto'");
  EXPECT_EQ(readSetting("org.gnome.system.proxy.http.host"), "'corp-proxy'");
}

TEST_F(ServicesTest, LeftoverSettingsOfACrashedSessionAreRestored) {
  // What a session that died while connected leaves behind: the desktop
  // pointing at our dead proxy and the remembered settings.
  const fs::path data = fs::path(std::getenv("XDG_DATA_HOME")) / "miraxovpn" / "core";
  // The backup keys have the form "schema/key", and the values keep gsettings quoting, as in
  // "'none'".
  fs::create_directories(data);
  std::ofstream(data / "system_proxy_backup.json")
      << R"({"org.gnome.system.proxy/mode":"'none'","org.gnome.system.proxy.http/host":"''"})";
  writeSetting("org.gnome.system.proxy.mode", "'manual'");
  writeSetting("org.gnome.system.proxy.http.host", "'127.0.0.1'");
  writeSetting("org.gnome.system.proxy.http.port", "1");

  // With no session running, stop still applies the saved backup and then deletes it.
  api.stop();  // a stop with nothing running still cleans up
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'none'");
  EXPECT_FALSE(fs::exists(data / "system_proxy_backup.json"));
}

TEST_F(ServicesTest, RescueReportsFiveItemsAndRepairsADeadDesktopProxy) {
  writeSetting("org.gnome.system.proxy.mode", "'manual'");
  writeSetting("org.gnome.system.proxy.http.host", "'127.0.0.1'");
  // freePort gives a port nothing listens on, which is what makes this loopback proxy dead.
  writeSetting("org.gnome.system.proxy.http.port", std::to_string(freePort()));

  const json report = api.callJson(api.diagnose);
  ASSERT_EQ(report["items"].size(), 5u) << report.dump();
  // The items come in this fixed order, and the checks on indexes 3 (browser_proxy) and 4
  // (winsock) below depend on it.
  const char* keys[] = {"dhcp", "dns", "hosts", "browser_proxy", "winsock"};
  const char* titles[] = {"DHCP Service", "DNS Service", "HOSTS", "Browser Proxy", "LSP / Winsock"};
  for (std::size_t i = 0; i < 5; ++i) {
    const json& item = report["items"][i];
    EXPECT_EQ(item["key"], keys[i]);
    EXPECT_EQ(item["title"], titles[i]);
    EXPECT_TRUE(item["healthy"].is_boolean());
    EXPECT_FALSE(item["details"].get<std::string>().empty());
  }
  EXPECT_EQ(report["healthy"], false);
  EXPECT_EQ(report["items"][3]["healthy"], false);
  EXPECT_EQ(report["items"][3]["repairable"], true);
  EXPECT_EQ(report["items"][4]["healthy"], true);

  const json repaired = api.callJson(api.repair);
  EXPECT_EQ(repaired["items"][3]["healthy"], true) << repaired.dump();
  // rfind(prefix, 0) == 0 is a prefix test: repair_state only has to begin with "repaired".
  EXPECT_EQ(repaired["items"][3]["repair_state"].get<std::string>().rfind("repaired", 0), 0u);
  EXPECT_EQ(repaired["items"][4]["repair_state"], "not_needed");
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'none'");
  // A fresh diagnose confirms that the repair stayed in place.
  EXPECT_EQ(api.callJson(api.diagnose)["items"][3]["healthy"], true);
}

TEST_F(ServicesTest, TunServiceAnswersOfTheHelper) {
  const struct {
    const char* name;
    const char* script;  // empty: no helper at all
    bool ok;
    const char* error;  // substring, "" for none
  } cases[] = {
      {"status ok",
       R"(echo '{"ok":true,"data":{"adapter_exists":true,"core_running":false,"version":"1.0.0"}}')", true,
       ""},
      {"refusal without error", R"(echo '{"ok":false}'; exit 1)", false, "unknown_error"},
      {"refusal", R"(echo '{"ok":false,"error":"ipc_query_failed:dial IPC 127.0.0.1:47891: refused"}')",
       false, "ipc_query_failed:"},
      {"garbage", "echo hello", false, "tun_helper_invalid_output"},
      {"missing", nullptr, false, "tun_helper_not_found"},
  };
  // Each case deletes the previous helper first, so the "missing" case, which has a null script,
  // really finds no file.
  for (const auto& c : cases) {
    fs::remove(testDir() / "helper");
    if (c.script) writeScript("helper", std::string(c.script) + "\n");
    const json status = api.callJson(api.tunStatus);
    EXPECT_EQ(status["ok"], c.ok) << c.name << ": " << status.dump();
    // An empty error substring means the answer must carry a null error.
    if (*c.error)
      EXPECT_NE(status["error"].get<std::string>().find(c.error), std::string::npos) << c.name;
    else
      EXPECT_TRUE(status["error"].is_null()) << c.name;
  }

  // The install passes its command to the helper (directly as root, else elevated).
  writeScript("helper", R"(printf '{"ok":true,"data":{"args":"%s"}}\n' "$*")"
                        "\n");
  // This config replaces the earlier one. It adds an elevation program that simply runs its
  // arguments, so the helper receives the same arguments with or without elevation:
  // "install-service" for install and "status" for status.
  writeConfig(std::string("tun_helper_executable: ") + (testDir() / "helper").string() + "\n" +
              "elevation_program: " + writeScript("elevate", "exec \"$@\"\n").string() + "\n");
  const json install = api.callJson(api.tunInstall);
  EXPECT_EQ(install["ok"], true) << install.dump();
  EXPECT_EQ(install["data"]["args"], "install-service");
  EXPECT_EQ(api.callJson(api.tunStatus)["data"]["args"], "status");
}

TEST_F(ServicesTest, StopPutsBackOnlyWhatStillHoldsOurValues) {
  const std::string port = std::getenv("MIRAXOVPN_MIXED_PORT");
  writeSetting("org.gnome.system.proxy.mode", "'auto'");
  writeSetting("org.gnome.system.proxy.http.host", "'corp-proxy'");
  writeSetting("org.gnome.system.proxy.https.host", "'corp-proxy'");
  ASSERT_EQ(api.call(api.start, kProfile), "");
  const fs::path backup = dataDir() / "core" / "system_proxy_backup.json";
  // The backup must give group and others no permission bits.
  EXPECT_EQ(fs::status(backup).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);

  // The user picks another HTTP proxy while connected: that choice stays.
  writeSetting("org.gnome.system.proxy.http.host", "'their-new-proxy'");
  // Stop restores only keys that still hold the values start wrote. http.host was changed by the
  // user and stays as it is, while mode and https.host go back.
  api.stop();
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'auto'");
  EXPECT_EQ(readSetting("org.gnome.system.proxy.http.host"), "'their-new-proxy'");
  EXPECT_EQ(readSetting("org.gnome.system.proxy.https.host"), "'corp-proxy'");
  EXPECT_FALSE(fs::exists(backup));

  // A desktop still pointing at our port with nothing saved is a leftover of
  // ours: it is not remembered as the user's setting.
  writeSetting("org.gnome.system.proxy.mode", "'manual'");
  writeSetting("org.gnome.system.proxy.http.host", "'127.0.0.1'");
  writeSetting("org.gnome.system.proxy.http.port", port);
  // The desktop already points at our port and there is no backup. After start and stop, mode
  // reads 'none' and the host reads an empty string, so the leftover was not kept as the user's
  // value.
  ASSERT_EQ(api.call(api.start, kProfile), "");
  api.stop();
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'none'");
  EXPECT_EQ(readSetting("org.gnome.system.proxy.http.host"), "''");

  // Saved values that are not what the keys hold are not put back.
  fs::create_directories(backup.parent_path());
  // Mode "'none'; x", host "'a'b'" and port 99999 are all rejected, so mode stays 'manual' and
  // http host and port read '' and 0. Only the well-formed "'ok'" is applied.
  std::ofstream(backup)
      << R"({"org.gnome.system.proxy/mode":"'none'; x","org.gnome.system.proxy.http/host":"'a'b'",)"
      << R"("org.gnome.system.proxy.http/port":"99999","org.gnome.system.proxy.https/host":"'ok'"})";
  writeSetting("org.gnome.system.proxy.mode", "'manual'");
  api.stop();
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'manual'");
  EXPECT_EQ(readSetting("org.gnome.system.proxy.http.host"), "''");
  EXPECT_EQ(readSetting("org.gnome.system.proxy.http.port"), "0");
  EXPECT_EQ(readSetting("org.gnome.system.proxy.https.host"), "'ok'");
  EXPECT_FALSE(fs::exists(backup)) << "dropped once read, bad values and all";
}

TEST_F(ServicesTest, TheDesktopChangesOnlyAfterTheUsersSettingsAreSafelyStored) {
  const fs::path backup = dataDir() / "core" / "system_proxy_backup.json";
  writeSetting("org.gnome.system.proxy.mode", "'auto'");

  // The backup cannot be put in place: the core runs, the desktop is untouched.
  fs::create_directories(backup / "blocker");
  // The non-empty directory at the backup path cannot be replaced by a file. Start still succeeds,
  // but it records a note and writes no setting at all.
  ASSERT_EQ(api.call(api.start, kProfile), "");
  const std::string note = api.callJson(api.status)["error"].get<std::string>();
  EXPECT_NE(note.find("system_proxy_not_set: cannot write the system proxy backup"), std::string::npos)
      << note;
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'auto'");
  // The message after << is built only when the check fails, which is exactly when front() exists.
  EXPECT_TRUE(settingWrites().empty()) << settingWrites().front();
  api.stop();
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'auto'");
  fs::remove_all(backup);

  // A link planted where the backup goes is replaced, never written through.
  const fs::path victim = testDir() / "victim.txt";
  std::ofstream(victim) << "keep";
  // A symlink at the backup path must be swapped for a regular file. The file it pointed to keeps
  // "keep".
  fs::create_symlink(victim, backup);
  ASSERT_EQ(api.call(api.start, kProfile), "");
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'manual'");
  EXPECT_FALSE(fs::is_symlink(backup));
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  api.stop();
  EXPECT_EQ(readSetting("org.gnome.system.proxy.mode"), "'auto'");
}
