// The proxy core driver through the C interface, with a stand-in core.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include "core_api.h"

using namespace coretest;
namespace fs = std::filesystem;

namespace {

// The sni and insecure fields are expected to come out in the runtime YAML as "sni: example.test"
// and "skip-cert-verify: true".
const char* kHysteriaProfile = R"({"name":"Tokyo 1","node":{"name":"Tokyo 1","protocol":"hysteria2",
    "server":"203.0.113.1","port":443,"password":"pw","sni":"example.test","insecure":true},
    "network_mode":"smart","tun_mode":false})";

class DriverTest : public ::testing::Test {
 protected:
  // These ports are chosen once for the whole suite and passed to the library through environment
  // variables. XDG_CURRENT_DESKTOP is unset so that a start leaves desktop proxy settings alone
  // and reports system_proxy_not_set, which the first test checks.
  static void SetUpTestSuite() {
    mixedPort = freePort();
    ::setenv("MIRAXOVPN_MIXED_PORT", std::to_string(mixedPort).c_str(), 1);
    ::setenv("MIRAXOVPN_TUN_HELPER_PORT", std::to_string(freePort()).c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
  void SetUp() override {
    trustWorkingConfig();
    // Rewritten before every test because some tests replace the configuration. A guardian
    // interval of 60000 ms keeps the guardian from stepping in during tests that don't exercise
    // it.
    writeConfig(std::string("core_executable: ") + MIRAXO_FAKE_CORE_PATH +
                "\n"
                "core_start_timeout_seconds: 10\nguardian_interval_ms: 60000\n"
                "mihomo_url_test_url: http://127.0.0.1:9/generate_204\n"
                "exit_ip_probe_url: http://ip.example.test/\n"
                "direct_domains: [corp.example]\n");
    // Removes the marker that makes the core refuse to start, which earlier tests may have left,
    // so each test begins with a core that runs.
    fs::remove(dataDir() / "core" / "refuse");
  }
  // Stops after every test so that no core or guardian carries into the next one; a second stop
  // does no harm, as the first test shows.
  void TearDown() override { api.stop(); }

  static inline std::uint16_t mixedPort = 0;
  // Every fixture shares the single CoreApi from get(), so library state such as dev mode or a
  // running core carries over between tests unless a test resets it.
  CoreApi& api = CoreApi::get();
};

}  // namespace

TEST_F(DriverTest, StartWritesTheRuntimeConfigAndRunsTheCore) {
  EXPECT_EQ(api.callJson(api.status)["running"], false);
  // start returns "" on success and error text otherwise; callers compare against "" or search the
  // text.
  ASSERT_EQ(api.call(api.start, kHysteriaProfile), "");

  const json status = api.callJson(api.status);
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["core"], "MiraxoCore");
  EXPECT_EQ(status["active_profile"], "Tokyo 1");
  EXPECT_EQ(status["runtime_config"], (dataDir() / "core" / "config" / "runtime.yaml").string());
  EXPECT_EQ(status["log_dir"], (dataDir() / "log").string());
  // Not a GNOME desktop here: the desktop is left alone and the status says so.
  EXPECT_NE(status["error"].get<std::string>().find("system_proxy_not_set"), std::string::npos);

  std::ifstream in(status["runtime_config"].get<std::string>());
  const std::string yaml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Plain substring checks, not a YAML parse, so only the presence of each fragment is tested, not
  // where it sits.
  for (const char* expected :
       {"mixed-port: ", "bind-address: 127.0.0.1", "external-controller: 127.0.0.1:", "type: hysteria2",
        "password: pw", "sni: example.test", "skip-cert-verify: true", "type: url-test",
        "DOMAIN-SUFFIX,corp.example,DIRECT", "IP-CIDR,192.168.0.0/16,DIRECT", "MATCH,Auto"})
    EXPECT_NE(yaml.find(expected), std::string::npos) << expected << "\n" << yaml;
  // With tun_mode false, the runtime config must carry no tun block.
  EXPECT_EQ(yaml.find("tun:"), std::string::npos);
  // The file holds the node's password, so other users must not be able to read it.
  EXPECT_EQ(fs::status(status["runtime_config"].get<std::string>()).permissions() & fs::perms::others_read,
            fs::perms::none);

  const json health = api.callJson(api.urlTest);
  EXPECT_EQ(health["healthy"], true) << health.dump();
  EXPECT_EQ(health["latest_delay_ms"], 42);
  EXPECT_EQ(health["current_proxy"], "Tokyo 1");

  const json exit = api.callJson(api.exitIp);
  EXPECT_EQ(exit["exit_ip"], "203.0.113.7") << exit.dump();
  EXPECT_TRUE(exit["error"].is_null());
  EXPECT_EQ(api.callJson(api.status)["exit_ip"], "203.0.113.7");

  const json logs = api.callJson(api.logs);
  EXPECT_TRUE(logs["entries"].is_array());
  bool sawCoreLine = false;
  for (const auto& entry : logs["entries"])
    sawCoreLine = sawCoreLine || entry["message"] == "fake core listening";
  EXPECT_TRUE(sawCoreLine) << logs.dump();

  // kill with signal 0 only tests whether the pid exists. A zombie still exists, so this also
  // requires that the library reaped its child during stop.
  const pid_t pid = corePid();
  ASSERT_GT(pid, 0);
  api.stop();
  EXPECT_NE(::kill(pid, 0), 0) << "the core outlived the stop";
  const json stopped = api.callJson(api.status);
  EXPECT_EQ(stopped["running"], false);
  EXPECT_TRUE(stopped["error"].is_null());
  api.stop();  // idempotent

  // Once stopped, the probes answer with service_not_running instead of trying the network.
  const json idle = api.callJson(api.exitIp);
  EXPECT_EQ(idle["error"], "service_not_running");
  EXPECT_EQ(api.callJson(api.urlTest)["error"], "service_not_running");
}

TEST_F(DriverTest, GlobalModeVlessAndTunBlocks) {
  const char* profile = R"({"name":"V","node":{"name":"V","protocol":"vless","server":"198.51.100.2",
        "port":8443,"vless_reality":{"uuid":"u-1","public_key":"PK","short_id":"0a","server_name":"sni.test",
        "client_fingerprint":"chrome","flow":"xtls-rprx-vision"}},"network_mode":"global","tun_mode":false})";
  ASSERT_EQ(api.call(api.start, profile), "");
  std::ifstream in(dataDir() / "core" / "config" / "runtime.yaml");
  const std::string yaml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* expected : {"type: vless", "uuid: u-1", "flow: xtls-rprx-vision", "servername: sni.test",
                               "client-fingerprint: chrome", "reality-opts:", "public-key: PK",
                               "short-id: \"0a\"", "mode: global", "MATCH,Auto"})
    EXPECT_NE(yaml.find(expected), std::string::npos) << expected << "\n" << yaml;
  EXPECT_EQ(yaml.find("DIRECT"), std::string::npos) << "global mode sends everything through the proxy";
}

TEST_F(DriverTest, BadProfilesAreRefusedWithAMessage) {
  // Each error only needs to contain the expected fragment. The port 70000 is above the 65535
  // limit of a TCP port.
  const struct {
    const char* profile;
    const char* expected;
  } cases[] = {
      {"not json", "invalid_profile"},
      {R"({"name":"x"})", "invalid_profile"},
      {R"({"node":{"protocol":"hysteria2","server":"","port":443}})", "no server"},
      {R"({"node":{"protocol":"hysteria2","server":"h","port":70000}})", "port"},
      {R"({"node":{"server":"h","port":1}})", "no protocol"},
  };
  for (const auto& c : cases) {
    const std::string error = api.call(api.start, c.profile);
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.profile << " -> " << error;
  }
  // A null argument pointer must also give a non-empty error rather than crash.
  EXPECT_NE(api.take(api.start(nullptr)), "");
  EXPECT_EQ(api.callJson(api.status)["running"], false);
}

TEST_F(DriverTest, OccupiedPortNamesItsHolder) {
  // Binds the suite's mixed port from this very process, so the library's error has to name this
  // process by its /proc comm name and its pid. SO_REUSEADDR lets the bind succeed while an
  // earlier test's connection on that port is still in TIME_WAIT.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(mixedPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);

  const std::string error = api.call(api.start, kHysteriaProfile);
  ::close(fd);
  // comm is the kernel's short name of this test binary, the same name the library finds for the
  // port's holder.
  std::ifstream commFile("/proc/self/comm");
  std::string comm;
  std::getline(commFile, comm);
  EXPECT_NE(error.find("local proxy address 127.0.0.1:" + std::to_string(mixedPort) + " is unavailable"),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("port_occupied_by=" + comm + "(" + std::to_string(::getpid()) + ")"),
            std::string::npos)
      << error;
  EXPECT_EQ(api.callJson(api.status)["running"], false);
}

TEST_F(DriverTest, CoreThatExitsDuringStartReportsItsLog) {
  fs::create_directories(dataDir() / "core");
  // With this marker file in the core folder, start is expected to fail with the core's exit code
  // 2 and its "refusing to start" output quoted in the error.
  std::ofstream(dataDir() / "core" / "refuse") << "x";
  const std::string error = api.call(api.start, kHysteriaProfile);
  EXPECT_NE(error.find("exit code 2"), std::string::npos) << error;
  EXPECT_NE(error.find("refusing to start"), std::string::npos) << error;
  EXPECT_EQ(api.callJson(api.status)["running"], false);

  // A core_executable that does not exist is reported as "not found" before any process starts.
  writeConfig("core_executable: /nonexistent/core\n");
  EXPECT_NE(api.call(api.start, kHysteriaProfile).find("not found"), std::string::npos);
}

TEST_F(DriverTest, GuardianRestartsTheCoreThenGivesUp) {
  // A 40 ms interval makes the guardian notice a dead core quickly; max_retries 2 bounds how many
  // failed restarts it makes.
  writeConfig(std::string("core_executable: ") + MIRAXO_FAKE_CORE_PATH +
              "\n"
              "guardian_interval_ms: 40\nguardian_max_retries: 2\n");
  ASSERT_EQ(api.call(api.start, kHysteriaProfile), "");
  json guardian = api.callJson(api.guardian);
  EXPECT_EQ(guardian["state"], "connected");
  EXPECT_EQ(guardian["max_retries"], 2);
  EXPECT_EQ(guardian["needs_full_reconnect"], false);

  // First death: restarted with a new process.
  const pid_t first = corePid();
  ::kill(first, SIGKILL);
  // The guardian restarts the core in the background, so the state is polled (up to 10 s by
  // default) until the failure is counted and the connection is back.
  ASSERT_TRUE(waitFor([&] {
    const json g = api.callJson(api.guardian);
    return g["consecutive_failures"] == 1 && g["state"] == "connected";
  })) << api.call(api.guardian);
  EXPECT_NE(corePid(), first);
  EXPECT_EQ(api.callJson(api.status)["running"], true);
  guardian = api.callJson(api.guardian);
  EXPECT_EQ(guardian["last_error_code"], "core_exited");
  EXPECT_EQ(guardian["trigger_source"], "process_exit");

  // From now on the core refuses to come back: the guardian gives up.
  std::ofstream(dataDir() / "core" / "refuse") << "x";
  ::kill(corePid(), SIGKILL);
  // After the marker is written every restart fails. The guardian ends with failed state,
  // needs_full_reconnect set, and a failure count of 3 against max_retries 2, and the status error
  // then carries guardian_gave_up.
  ASSERT_TRUE(waitFor([&] { return api.callJson(api.guardian)["needs_full_reconnect"] == true; }))
      << api.call(api.guardian);
  guardian = api.callJson(api.guardian);
  EXPECT_EQ(guardian["state"], "failed");
  EXPECT_EQ(guardian["consecutive_failures"], 3);
  const json status = api.callJson(api.status);
  EXPECT_EQ(status["running"], false);
  EXPECT_NE(status["error"].get<std::string>().find("guardian_gave_up"), std::string::npos);

  // Acknowledging clears the give-up: the guardian returns to disconnected with its count reset to
  // 0.
  api.acknowledge();
  guardian = api.callJson(api.guardian);
  EXPECT_EQ(guardian["needs_full_reconnect"], false);
  EXPECT_EQ(guardian["state"], "disconnected");
  EXPECT_EQ(guardian["consecutive_failures"], 0);
}

TEST_F(DriverTest, TunModeGoesThroughTheHelper) {
  const std::string profile = R"({"name":"T","node":{"name":"T","protocol":"hysteria2","server":"h",
        "port":443,"password":"p"},"network_mode":"smart","tun_mode":true})";
  // No helper listening.
  std::string error = api.call(api.start, profile);
  // rfind(prefix, 0) == 0 is a prefix test: the error must begin with the dial failure text.
  EXPECT_EQ(error.rfind("tun_service_unavailable: dial IPC 127.0.0.1:", 0), 0u) << error;

  const std::uint16_t helperPort =
      static_cast<std::uint16_t>(std::stoi(std::getenv("MIRAXOVPN_TUN_HELPER_PORT")));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(helperPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  // Another account listening on the helper's port is not handed a core to
  // start (paths and our pid); the socket's owner is what counts.
  if (::geteuid() == 0) {
    // The socket is created while the effective uid is 65534, so its owner is 65534 even though
    // the bind and listen happen after root is restored. poll with timeout 0 returning 0 means no
    // connection is waiting, so the library checked the owner without connecting.
    ASSERT_EQ(::seteuid(65534), 0);
    const int impostor = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::seteuid(0), 0);
    const int on = 1;
    ::setsockopt(impostor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ASSERT_EQ(::bind(impostor, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(impostor, 4), 0);
    error = api.call(api.start, profile);
    pollfd pending{impostor, POLLIN, 0};
    EXPECT_EQ(::poll(&pending, 1, 0), 0) << "the library connected to another account's listener";
    ::close(impostor);
    EXPECT_EQ(error, "tun_service_unavailable: the process listening on 127.0.0.1:" +
                         std::to_string(helperPort) + " is not the TUN helper (owner uid 65534, not root)");
  }

  // A helper that refuses: its code reaches the app with a TUN prefix.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  std::string request;
  // Plays the helper for one request: it reads until a newline, since one JSON request fills one
  // line, and answers with a single line. request is written by this thread and read by the main
  // thread only after join.
  std::thread helper([&] {
    const int client = ::accept(fd, nullptr, nullptr);
    char buffer[8192];
    while (request.find('\n') == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string reply = R"({"id":"x","ok":false,"error":"start_process: permission denied"})"
                              "\n";
    (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(client);
  });
  // start blocks until the reply arrives, and join makes sure the thread has finished with request
  // before it is parsed.
  error = api.call(api.start, profile);
  helper.join();
  ::close(fd);
  EXPECT_EQ(error, "tun_start_failed: start_process: permission denied");

  // The request names the core's executable, config and home paths and the caller's pid, so the
  // helper knows what to start and for whom.
  const json sent = json::parse(request);
  EXPECT_EQ(sent["cmd"], "startCore");
  const json& p = sent["profile"];
  EXPECT_EQ(p["executable"], MIRAXO_FAKE_CORE_PATH);
  EXPECT_EQ(p["config_path"], (dataDir() / "core" / "config" / "runtime.yaml").string());
  EXPECT_EQ(p["home_dir"], (dataDir() / "core").string());
  // The helper only writes core output inside its own root-owned log folder.
  EXPECT_EQ(p["log_path"], "/var/log/miraxovpn-tun/zurazozuror.log");
  EXPECT_EQ(p["owner_pid"], ::getpid());
  std::ifstream in(p["config_path"].get<std::string>());
  const std::string yaml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(yaml.find("tun:"), std::string::npos);
  EXPECT_NE(yaml.find("auto-route: true"), std::string::npos);
}

TEST_F(DriverTest, ClearingLogsEmptiesTheCoreLog) {
  ASSERT_EQ(api.call(api.start, kHysteriaProfile), "");
  EXPECT_GT(api.callJson(api.logs)["entries"].size(), 0u);
  EXPECT_EQ(api.call(api.clearLogs), "");
  const json logs = api.callJson(api.logs);
  EXPECT_EQ(logs["entries"].size(), 0u) << logs.dump();
  EXPECT_EQ(logs["mode"], "client");
  api.setDevMode(1);
  EXPECT_EQ(api.callJson(api.logs)["mode"], "development");
  api.setDevMode(0);
}

namespace {

// An entry without a message gives "", so has() never matches it by accident.
std::vector<std::string> messagesOf(const json& logs) {
  std::vector<std::string> out;
  for (const auto& entry : logs["entries"]) out.push_back(entry.value("message", ""));
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Lets `uid` read `path` through an access ACL, as the helper does for the
// desktop user; false when the file system keeps no ACLs.
bool grantRead(const fs::path& path, uid_t uid, bool folder) {
  // Each ACL entry is 8 bytes: the tag and permission as 16-bit values and the id as a 32-bit
  // value, low byte first. For example, uid 65534 (0xfffe) becomes fe ff 00 00.
  auto entry = [](std::string& out, std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((tag >> (8 * i)) & 0xff));
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((perm >> (8 * i)) & 0xff));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((id >> (8 * i)) & 0xff));
  };
  // In octal permission bits, folders get execute as well as read (05 or 07) so the user can enter
  // them; files get read only (04 or 06).
  const std::uint16_t owner = folder ? 07 : 06, read = folder ? 05 : 04;
  std::string acl = {2, 0, 0, 0};  // version 2
  entry(acl, 0x01, owner, 0xffffffffu);
  entry(acl, 0x02, read, uid);
  entry(acl, 0x04, 0, 0xffffffffu);
  entry(acl, 0x10, read, 0xffffffffu);
  entry(acl, 0x20, 0, 0xffffffffu);
  // setxattr fails with an errno such as ENOTSUP when the file system keeps no ACLs; the caller
  // reports strerror(errno).
  return ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

// The library asked from a thread whose file access is that of `uid` (and
// no capabilities), the way the desktop user's app would ask.
json logsReadAs(CoreApi& api, uid_t uid) {
  // The raw syscalls change only this thread's credentials, whereas glibc's setgroups wrapper
  // would apply to every thread. Setting a non-zero fsuid also drops the file-system capabilities,
  // so reads in this thread see the uid's permissions. The thread ends before returning, so the
  // test itself keeps root.
  std::string text;
  std::thread([&] {
    ::syscall(SYS_setgroups, 0, nullptr);
    ::syscall(SYS_setfsgid, uid);
    ::syscall(SYS_setfsuid, uid);
    text = api.call(api.logs);
  }).join();
  return json::parse(text);
}

}  // namespace

// In TUN mode the core runs under the helper and writes into the helper's
// root-owned folder: the snapshot shows that file (only reading it), and a
// file the user may not read gives no lines and says why.
TEST_F(DriverTest, TunModeLogsComeFromTheHelpersFile) {
  // Root is needed to make a log folder and file that only root can read.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the stand-in helper log";
  const fs::path helperLogs = testDir() / "helper-logs";
  const fs::path tunLog = helperLogs / "zurazozuror.log";
  fs::create_directories(helperLogs);
  ::chmod(helperLogs.c_str(), 0700);
  std::ofstream(tunLog) << "time=\"2025-03-01T10:00:00Z\" level=info msg=\"tun core up\"\n"
                        << "level=error msg=\"route failed\"\n";
  ::chmod(tunLog.c_str(), 0600);
  const std::string tunText = "tun core up";
  // The size is recorded so the test can later check that clearing leaves the helper's file
  // untouched.
  const auto tunSize = fs::file_size(tunLog);
  const fs::path userLog = dataDir() / "log" / "zurazozuror.log";
  fs::create_directories(userLog.parent_path());
  // A line in the user's own core log, which must not show while the library is in TUN mode.
  std::ofstream(userLog, std::ios::app) << "level=info msg=\"user side core\"\n";
  writeConfig(std::string("core_executable: ") + MIRAXO_FAKE_CORE_PATH +
              "\nguardian_interval_ms: 60000\ntun_core_log_dir: " + helperLogs.string() + "\n");
  const std::string tunProfile = R"({"name":"T","node":{"name":"T","protocol":"hysteria2","server":"h",
        "port":443,"password":"p"},"network_mode":"smart","tun_mode":true})";
  // No helper answers; the start was still one in TUN mode.
  EXPECT_EQ(api.call(api.start, tunProfile).rfind("tun_service_unavailable", 0), 0u);

  json logs = api.callJson(api.logs);
  EXPECT_EQ(logs["path"], tunLog.string());
  EXPECT_TRUE(logs["error"].is_null()) << logs["error"];
  EXPECT_TRUE(has(messagesOf(logs), tunText)) << logs.dump();
  EXPECT_TRUE(has(messagesOf(logs), "route failed"));
  EXPECT_FALSE(has(messagesOf(logs), "user side core"));

  // As the desktop user: readable through the helper's ACL, and without it
  // no TUN lines but the reason.
  const auto savedMode = fs::status(testDir()).permissions();
  // uid 65534 needs search permission on the test folder to reach helper-logs inside it.
  fs::permissions(testDir(), savedMode | fs::perms::others_exec);
  if (grantRead(helperLogs, 65534, true) && grantRead(tunLog, 65534, false)) {
    EXPECT_TRUE(has(messagesOf(logsReadAs(api, 65534)), tunText));
    // chmod 0600 after removing the ACL resets the group bits, which had shown the ACL's read
    // permission.
    ASSERT_EQ(::removexattr(tunLog.c_str(), "system.posix_acl_access"), 0);
    ::chmod(tunLog.c_str(), 0600);
    logs = logsReadAs(api, 65534);
    EXPECT_FALSE(has(messagesOf(logs), tunText));
    ASSERT_TRUE(logs["error"].is_string()) << logs.dump();
    EXPECT_EQ(logs["error"], "cannot read " + tunLog.string() + ": Permission denied");
    // Without access the snapshot still carries entries, the library's own events, and gives the
    // reason in error.
    EXPECT_FALSE(logs["entries"].empty()) << "the library's own events still show";
  } else {
    ADD_FAILURE() << "this file system keeps no access ACLs: " << std::strerror(errno);
  }
  fs::permissions(testDir(), savedMode);

  // Clearing empties the user's own core log; the helper's file, which the
  // user cannot write, stays as it is but its lines so far are no longer
  // shown, only those written after.
  EXPECT_EQ(api.call(api.clearLogs), "");
  // After clearing, the helper's file keeps its size while the user's log is emptied; only a line
  // appended after the clear may show.
  EXPECT_EQ(fs::file_size(tunLog), tunSize);
  EXPECT_EQ(fs::file_size(userLog), 0u);
  std::ofstream(tunLog, std::ios::app) << "level=warn msg=\"after the clear\"\n";
  logs = api.callJson(api.logs);
  EXPECT_FALSE(has(messagesOf(logs), tunText)) << logs.dump();
  EXPECT_FALSE(has(messagesOf(logs), "route failed"));
  EXPECT_TRUE(has(messagesOf(logs), "after the clear")) << logs.dump();
  // A file the helper made anew (emptied or replaced) is shown whole.
  fs::remove(tunLog);
  std::ofstream(tunLog) << "level=info msg=\"next session\"\n";
  EXPECT_TRUE(has(messagesOf(api.callJson(api.logs)), "next session"));

  // Back in system proxy mode the user's own core log is read again.
  ASSERT_EQ(api.call(api.start, kHysteriaProfile), "");
  EXPECT_EQ(api.callJson(api.logs)["path"], userLog.string());
}

TEST_F(DriverTest, ClosingTheLastHandleKeepsTheCoreRunning) {
  // The app opens and closes the library around calls; a close must not
  // unload it and take the running core and its guardian with it.
  ASSERT_EQ(api.call(api.start, kHysteriaProfile), "");
  // Opens and closes an extra reference, then closes the test's own one, so the library's
  // reference count reaches zero. RTLD_NOLOAD then returns a handle only if the library is still
  // loaded, without loading it again.
  void* extra = dlopen(MIRAXO_CORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(dlclose(extra), 0);
  EXPECT_EQ(dlclose(api.handle), 0);  // the test's own reference: none is left
  void* again = dlopen(MIRAXO_CORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  EXPECT_NE(again, nullptr) << "the library was unloaded";
  // The old handle was closed, so the live one from the RTLD_NOLOAD open is stored in its place.
  api.handle = again;
  EXPECT_EQ(api.callJson(api.status)["running"], true);
}

TEST_F(DriverTest, APlantedConfigurationCannotChooseWhatRuns) {
  // The installation's own file names the core; a configuration that merely
  // lies above the working folder (planted, or in a downloaded folder) may
  // set ordinary keys but not the programs to run.
  const fs::path install = testDir() / "install" / "config" / "api.yaml";
  fs::create_directories(install.parent_path());
  std::ofstream(install) << "core_executable: " << MIRAXO_FAKE_CORE_PATH << "\n";
  ::setenv("MIRAXOVPN_INSTALL_CONFIG", install.c_str(), 1);
  const fs::path argvFile = testDir() / "recorded-argv";
  // The recorder writes its arguments to argvFile and exits 1; if the working configuration's
  // core, helper or elevation program were ever run, the file would exist.
  const std::string recorder =
      writeScript("recorder", "echo \"$@\" > " + argvFile.string() + "\nexit 1\n").string();
  writeConfig("core_executable: " + recorder + "\ntun_helper_executable: " + recorder +
              "\nelevation_program: " + recorder + "\ntun_core_log_dir: /tmp\nguardian_interval_ms: 60000\n" +
              "mihomo_url_test_url: http://127.0.0.1:9/generate_204\n");

  ASSERT_EQ(api.call(api.start, kHysteriaProfile), "");
  EXPECT_EQ(api.callJson(api.status)["running"], true);
  EXPECT_FALSE(fs::exists(argvFile)) << "the planted core ran";
  const json config = api.callJson(api.config);
  EXPECT_EQ(config["core_executable"], MIRAXO_FAKE_CORE_PATH);
  // The program keys of the working file are ignored: the effective values are the empty helper
  // path and pkexec.
  EXPECT_EQ(config["tun_helper_executable"], "");
  EXPECT_EQ(config["elevation_program"], "pkexec");
  // tun_core_log_dir from the working file is left out of the effective config entirely.
  EXPECT_FALSE(config.contains("tun_core_log_dir"));
  EXPECT_EQ(config["guardian_interval_ms"], 60000) << "ordinary keys of that file still count";

  api.stop();
}
