// The TUN helper's service loop (in process, on a free port, with stand-in
// adapter and service-manager parts) against the real core library, the real
// helper command line and the real proxy core. Nothing here needs root: the
// adapter is a stand-in and the core runs without a TUN device.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "platform/fake/fake_platform.h"
#include "service.h"
#include "support.h"

using namespace e2e;

namespace {

// One request per connection, one JSON line each way.
json ipc(std::uint16_t port, const json& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return nullptr;
  }
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string line = request.dump() + "\n";
  (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return reply.empty() ? json() : json::parse(reply);
}

bool portListening(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

fs::path libraryData() {
  return fs::path(std::getenv("XDG_DATA_HOME")) / "miraxovpn";
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TunHelperE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testDir() / "helper";
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    options.port = 0;
    options.helperConfigPath = (root / "tun-helper.json").string();
    options.coreLogDir = (root / "corelogs").string();
    // The proxy core sits beside the helper in the build's bin folder, as it does when installed.
    options.helperDir = fs::path(MIRAXO_REFCORE_PATH).parent_path().string();
    options.killGrace = std::chrono::milliseconds(500);
    options.killOrphans = false;
    fake.tun.devices.insert("MiraxoVPN");
    service = std::make_unique<miraxo::tun::HelperService>(fake.platform(), options);
    ASSERT_EQ(service->start(), "");
    port = service->port();
    // Both the library and the helper's command line find the service through this.
    ::setenv("MIRAXOVPN_TUN_HELPER_PORT", std::to_string(port).c_str(), 1);
    ::setenv("MIRAXOVPN_MIXED_PORT", std::to_string(freePort()).c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("MIRAXOVPN_GSETTINGS");
    trustWorkingConfig();
    writeConfig(std::string("core_executable: ") + MIRAXO_REFCORE_PATH + "\n" +
                "tun_helper_executable: " + MIRAXO_TUN_HELPER_PATH + "\n" +
                "guardian_interval_ms: 60000\ncore_start_timeout_seconds: 10\n" +
                "mihomo_url_test_url: http://127.0.0.1:9/generate_204\n");
  }
  void TearDown() override {
    lib.stop();
    service.reset();
  }

  static json profile(bool tun) {
    // Nothing listens at the node: these runs check the control path, not traffic.
    return {{"name", "Helper run"},
            {"node", {{"name", "Helper run"}, {"protocol", "socks5"}, {"server", "127.0.0.1"}, {"port", 9}}},
            {"network_mode", "smart"},
            {"tun_mode", tun}};
  }

  fs::path root;
  miraxo::tun::FakePlatform fake;
  miraxo::tun::ServiceOptions options;
  std::unique_ptr<miraxo::tun::HelperService> service;
  std::uint16_t port = 0;
  CoreLib& lib = CoreLib::get();
};

}  // namespace

TEST_F(TunHelperE2E, LibraryStatusGoesThroughTheHelperCommandLineToTheService) {
  // Each hop keeps its documented key order: the service answers in field order, the
  // command line prints the keys of `data` sorted, and the library passes that on.
  const json direct = ipc(port, {{"id", "e2e"}, {"cmd", "status"}});
  EXPECT_EQ(direct["id"], "e2e");
  EXPECT_EQ(direct["data"].dump(), R"({"version":"1.0.0","adapter_exists":true,"core_running":false})")
      << direct.dump();

  const std::string sorted = R"({"adapter_exists":true,"core_running":false,"version":"1.0.0"})";
  Child cli({MIRAXO_TUN_HELPER_PATH, "status"});
  const auto line = cli.readLine();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, R"({"ok":true,"data":)" + sorted + "}");
  EXPECT_EQ(cli.wait(), 0);

  const json status = lib.call(lib.tunStatus);
  ASSERT_EQ(status["ok"], true) << status.dump();
  EXPECT_TRUE(status["error"].is_null()) << status.dump();
  EXPECT_EQ(status["data"].dump(), sorted) << status.dump();

  // With the service gone, the library passes the helper's dial failure on.
  service.reset();
  const json down = lib.call(lib.tunStatus);
  EXPECT_EQ(down["ok"], false) << down.dump();
  EXPECT_EQ(down.value("error", "").rfind("ipc_query_failed:dial IPC 127.0.0.1:" + std::to_string(port), 0),
            0u)
      << down.dump();
}

TEST_F(TunHelperE2E, HelperRunsAndStopsTheRealCoreWithTheLibrarysConfig) {
  // Let the library write its runtime configuration for a system-proxy run, then
  // hand that same file to the helper.
  ASSERT_EQ(lib.callText(lib.start, profile(false)), "");
  const json libStatus = lib.call(lib.status);
  const std::string config = libStatus.value("runtime_config", "");
  ASSERT_FALSE(config.empty()) << libStatus.dump();
  lib.stop();
  ASSERT_TRUE(fs::exists(config));

  const std::uint16_t mixed = static_cast<std::uint16_t>(std::stoi(std::getenv("MIRAXOVPN_MIXED_PORT")));
  const fs::path log = root / "corelogs" / "core.log";
  const json request = {{"executable", MIRAXO_REFCORE_PATH},
                        {"config_path", config},
                        {"home_dir", (libraryData() / "core").string()},
                        {"log_path", log.string()},
                        {"owner_pid", ::getpid()}};
  const json started = ipc(port, {{"id", "e2e-start"}, {"cmd", "startCore"}, {"profile", request}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  EXPECT_EQ(started["id"], "e2e-start");
  const int pid = started["data"]["pid"].get<int>();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), fs::path(MIRAXO_REFCORE_PATH));

  EXPECT_TRUE(waitFor([&] { return portListening(mixed); })) << readFile(log);
  EXPECT_EQ(lib.call(lib.tunStatus)["data"]["core_running"], true);
  EXPECT_EQ(ipc(port, {{"id", "again"}, {"cmd", "startCore"}, {"profile", request}})["error"],
            "core_already_running");

  const json stopped = ipc(port, {{"id", "e2e-stop"}, {"cmd", "stopCore"}});
  EXPECT_EQ(stopped["ok"], true) << stopped.dump();
  EXPECT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0; })) << "the core outlived stopCore";
  EXPECT_EQ(lib.call(lib.tunStatus)["data"]["core_running"], false);
  EXPECT_FALSE(readFile(log).empty()) << "the core's output did not reach the helper's log file";
}

// A TUN start that carries traffic through the library and this helper is
// covered by the TUN library test inside its own network namespace.
TEST_F(TunHelperE2E, AFailedTunStartLeavesNothingRunning) {
  // This fixture's helper keeps its logs in a private folder the library does
  // not know, so the start is refused; a TUN start that cannot run must say so
  // and leave neither side holding a core.
  const std::string error = lib.callText(lib.start, profile(true));
  EXPECT_EQ(error.rfind("tun_", 0), 0u) << error;
  EXPECT_EQ(lib.call(lib.status)["running"], false);
  EXPECT_TRUE(waitFor([&] { return lib.call(lib.tunStatus)["data"]["core_running"] == false; }));
}
