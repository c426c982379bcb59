// The command line: in-process against the fake service manager, and the real program for the
// answers that need no service.
#include "cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "helper_fixture.h"
#include "platform/linux/access_policy.h"

extern char** environ;

namespace miraxo::tun::testing {
namespace {

using std::chrono::milliseconds;

// Each harness gets its own numbered config path under the test temp folder, so one test never
// reads another's saved config.
struct CliHarness {
  FakePlatform fake;
  CliOptions options;
  fs::path config;
  CliHarness() {
    static int serial = 0;
    config = testTmp() / ("cli-" + std::to_string(++serial)) / "tun-helper.json";
    options.helperConfigPath = config.string();
    // Any IPC query from these tests then fails to connect instead of reaching a running service.
    options.port = 1;  // nothing listens there
  }
  // Runs in-process on the fake platform and returns the exit code and output instead of exiting.
  CliOutcome run(std::vector<std::string> args) { return runCli(args, fake.platform(), options); }
};

// Install records the running binary as the service executable, so expectations compare against
// this path.
std::string selfPath() {
  return fs::read_symlink("/proc/self/exe").string();
}

TEST(Cli, InstallCreatesAndStartsTheServiceAndRecordsTheDesktopUser) {
  CliHarness c;
  ::setenv("SUDO_UID", "1234", 1);
  const CliOutcome out = c.run({"install-service", "ignored"});
  ::unsetenv("SUDO_UID");
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.output, "{\"ok\":true,\"data\":{\"exe\":\"" + selfPath() +
                            "\",\"service\":\"MiraxoVPNSvc\",\"version\":\"1.0.0\"}}\n");
  const ServiceDefinition& d = c.fake.services.installed.at("MiraxoVPNSvc");
  EXPECT_EQ(d.executable, selfPath());
  EXPECT_EQ(d.arguments, std::vector<std::string>{"service-mode"});
  EXPECT_EQ(d.description, "MiraxoVPN 常驻虚拟网卡服务，版本 1.0.0");
  EXPECT_EQ(c.fake.services.running.count("MiraxoVPNSvc"), 1u);
  std::string problem;
  EXPECT_EQ(loadHelperConfig(c.config.string(), problem).desktopUid, uid_t{1234}) << problem;
  // A fresh install has no old service to wait for, so no pauses.
  EXPECT_TRUE(c.fake.sleeper.pauses().empty());
}

TEST(Cli, InstallReplacesAnExistingServiceWaitingForItToStop) {
  struct Case {
    int queriesUntilStopped;
    size_t expectedQueries;
  };
  // With 3, the expected trace is four stop queries and three 500 ms pauses; with 100 the service
  // never stops, so polling gives up after 16 queries and 16 pauses and install still goes on.
  // Either way one 1000 ms pause follows before remove, create and start.
  for (const Case k : {Case{3, 4}, Case{100, 16}}) {
    SCOPED_TRACE(k.queriesUntilStopped);
    CliHarness c;
    c.fake.services.installed["MiraxoVPNSvc"] = ServiceDefinition{"MiraxoVPNSvc", "", "", "/old/path", {}};
    c.fake.services.running.insert("MiraxoVPNSvc");
    c.fake.services.queriesUntilStopped = k.queriesUntilStopped;
    const CliOutcome out = c.run({"install-service"});
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_EQ(c.fake.services.installed.at("MiraxoVPNSvc").executable, selfPath());
    const auto& calls = c.fake.services.calls;
    EXPECT_EQ(static_cast<size_t>(std::count(calls.begin(), calls.end(), "isStopped:MiraxoVPNSvc")),
              k.expectedQueries);
    std::vector<milliseconds> pauses(std::min<size_t>(k.queriesUntilStopped, 16), milliseconds(500));
    pauses.push_back(milliseconds(1000));
    EXPECT_EQ(c.fake.sleeper.pauses(), pauses);
    EXPECT_EQ(calls.front(), "open");
    EXPECT_EQ(calls[1], "stop:MiraxoVPNSvc");
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"remove:MiraxoVPNSvc", "create:MiraxoVPNSvc", "start:MiraxoVPNSvc"}));
  }
}

TEST(Cli, ReportsServiceManagerFailuresWithTheirCodes) {
  struct Case {
    const char* command;
    // A member pointer picks which fake error to set, so one table covers each service-manager
    // step.
    std::string FakeServiceManager::*field;
    bool installed;
    const char* output;
  };
  const Case cases[] = {
      {"install-service", &FakeServiceManager::openError, false,
       R"({"ok":false,"error":"open_scm:Permission denied"})"},
      {"uninstall-service", &FakeServiceManager::openError, true,
       R"({"ok":false,"error":"open_scm:Permission denied"})"},
      {"install-service", &FakeServiceManager::createError, false,
       R"({"ok":false,"error":"create_service:Permission denied"})"},
      {"install-service", &FakeServiceManager::startError, false,
       R"({"ok":false,"error":"start_service:Permission denied"})"},
      {"uninstall-service", &FakeServiceManager::removeError, true,
       R"({"ok":false,"error":"delete_service:Permission denied"})"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.output);
    CliHarness c;
    c.fake.services.*k.field = "Permission denied";
    // Uninstall cases get an installed service so they reach the failing step instead of answering
    // service_not_found.
    if (k.installed) c.fake.services.installed["MiraxoVPNSvc"] = {};
    const CliOutcome out = c.run({k.command});
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.output, std::string(k.output) + "\n");
  }
}

TEST(Cli, UninstallRemovesTheServiceOrSaysThereIsNone) {
  CliHarness c;
  // No service is still a success, reported as data rather than as an error.
  EXPECT_EQ(c.run({"uninstall-service"}).output, "{\"ok\":true,\"data\":\"service_not_found\"}\n");
  c.fake.services.installed["MiraxoVPNSvc"] = {};
  const CliOutcome out = c.run({"uninstall-service"});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.output, "{\"ok\":true,\"data\":\"MiraxoVPNSvc removed\"}\n");
  EXPECT_TRUE(c.fake.services.installed.empty());
  // A successful removal is followed by one 2000 ms pause.
  EXPECT_EQ(c.fake.sleeper.pauses(), std::vector<milliseconds>{milliseconds(2000)});
}

// A real in-process service answers both commands; its fake platform already has the device, so
// adapter_exists is true.
TEST(Cli, StatusAndPrepareTunAskTheRunningService) {
  ServiceHarness h("cli-status");
  ASSERT_EQ(h.start(), "");
  CliHarness c;
  c.options.port = h.port();
  for (const char* command : {"status", "prepare-tun"}) {
    const CliOutcome out = c.run({command});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(
        out.output,
        "{\"ok\":true,\"data\":{\"adapter_exists\":true,\"core_running\":false,\"version\":\"1.0.0\"}}\n");
  }
}

// Runs the real program with a clean environment plus `env`; returns exit code and output.
std::pair<int, std::string> runHelper(std::vector<std::string> args, std::vector<std::string> env) {
  // The helper program is expected in the same folder as the test binary.
  const std::string exe = (binDir() / "ruvellovpn-tun-helper").string();
  args.insert(args.begin(), exe);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Apart from `env`, PATH is the only variable, so nothing from the test's own environment
  // reaches the child.
  env.push_back("PATH=/usr/bin:/bin");
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {-1, ""};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on fd 1 loses O_CLOEXEC, so the child keeps stdout while both original pipe ends
  // close on exec.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  // When the spawn failed there is no child to wait for; whatever was read is returned with -1.
  if (rc != 0 || ::waitpid(pid, &status, 0) != pid) return {-1, text};
  // A child ended by a signal also yields -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(CliProgram, AnswersWithOneLineAndTheDocumentedExitCodes) {
  // A port that is surely closed: bind one and release it.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  ::close(probe);

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string output;
  };
  // Commands are case-sensitive, status exits 0 even when its query fails (the failure is in the
  // JSON), and service-mode exits 1 with no output.
  const Case cases[] = {
      {{}, 1, "{\"ok\":false,\"error\":\"missing_command\"}\n"},
      {{"Status"}, 1, "{\"ok\":false,\"error\":\"unknown_command:Status\"}\n"},
      {{"status"},
       0,
       "{\"ok\":false,\"error\":\"ipc_query_failed:dial IPC 127.0.0.1:" + port +
           ": connect: Connection refused\"}\n"},
      {{"service-mode"}, 1, ""},  // not started by the service manager
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const auto [code, output] = runHelper(c.args, {"MIRAXOVPN_TUN_HELPER_PORT=" + port});
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(output, c.output);
  }
}

}  // namespace
}  // namespace miraxo::tun::testing
