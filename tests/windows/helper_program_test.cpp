// The helper program itself under Windows: its command-line answers and exit codes, and the
// service's life through the service control manager. The adapter's maintenance with wintun.dll
// absent and with netsh and PowerShell stand-ins.
#include <gtest/gtest.h>

#include <algorithm>

#include "adapter.h"
#include "helper_harness.h"
#include "platform/ipc_socket.h"
#include "platform/windows/win_platform.h"

namespace miraxo::tun::testing {
namespace {

std::string helper() {
  return binDir() + "\\ruvellovpn-tun-helper.exe";
}

// Whether the service's own listener could take the port now.
bool portFree(std::uint16_t port) {
  std::string error;
  // open returns null when the port cannot be bound.
  return IpcListener::open(port, error) != nullptr;
}

TEST(WinHelperProgram, AnswersWithOneLineAndTheDocumentedExitCodes) {
  // The status query goes to a port where nothing listens.
  std::uint16_t unused = 0;
  {
    // Starting a service on port 0 and then destroying it leaves a port the system has just handed
    // out with nothing listening on it.
    WinHarness h("unused-port");
    ASSERT_EQ(h.start(), "");
    unused = h.port();
  }
  ::SetEnvironmentVariableW(L"MIRAXOVPN_TUN_HELPER_PORT", std::to_wstring(unused).c_str());
  struct Case {
    std::vector<std::string> args;
    DWORD exitCode;
    std::string output;  // a prefix for the status answer
  };
  const Case cases[] = {
      {{}, 1, "{\"ok\":false,\"error\":\"missing_command\"}\n"},
      {{"Status"}, 1, "{\"ok\":false,\"error\":\"unknown_command:Status\"}\n"},
      {{"<b&>", "more"}, 1, "{\"ok\":false,\"error\":\"unknown_command:\\u003cb\\u0026\\u003e\"}\n"},
      {{"status"},
       0,
       "{\"ok\":false,\"error\":\"ipc_query_failed:dial IPC 127.0.0.1:" + std::to_string(unused) + ": "},
      {{"prepare-tun"}, 0, "{\"ok\":false,\"error\":\"ipc_query_failed:dial IPC 127.0.0.1:"},
      // Not started by the service manager: nothing printed.
      {{"service-mode"}, 1, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{helper()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProgramResult r = runProgram(argv);
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.output.substr(0, c.output.size()), c.output) << r.output;
    // A case that expects output must produce exactly one line, and service-mode outside the
    // service manager must print nothing.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), c.output.empty() ? 0 : 1) << r.output;
  }
  ::SetEnvironmentVariableW(L"MIRAXOVPN_TUN_HELPER_PORT", nullptr);
}

// Install, replace and remove through the service control manager, with the service running
// the real program on the real port.
TEST(WinHelperService, InstallsStartsReplacesAndRemovesTheService) {
  // The installed service listens on the fixed kIpcPort, so another listener there would answer
  // the status queries in place of the service.
  if (!portFree(kIpcPort)) GTEST_SKIP() << "port 47891 is in use on this machine";
  const std::string expectedInstall = "{\"ok\":true,\"data\":{\"exe\":" + OrderedJson(helper()).dump() +
                                      ",\"service\":\"MiraxoVPNSvc\",\"version\":\"1.0.0\"}}\n";
  const std::string running =
      R"({"ok":true,"data":{"adapter_exists":true,"core_running":false,"version":"1.0.0"}})"
      "\n";
  for (int round = 0; round < 2; ++round) {  // the second install replaces the running service
    SCOPED_TRACE(round);
    const ProgramResult install = runProgram({helper(), "install-service"});
    ASSERT_EQ(install.exitCode, 0u) << install.output;
    EXPECT_EQ(install.output, expectedInstall);
    // eventually polls until the freshly started service answers with exactly the expected status
    // line.
    EXPECT_TRUE(eventually([&] { return runProgram({helper(), "status"}).output == running; }));
  }

  // The service as the manager holds it.
  SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(scm, nullptr);
  SC_HANDLE svc = ::OpenServiceW(scm, L"MiraxoVPNSvc", SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
  ASSERT_NE(svc, nullptr);
  // 8192 bytes is assumed to hold the configuration and its strings; the required size written to
  // needed is never checked.
  std::vector<unsigned char> buf(8192);
  DWORD needed = 0;
  ASSERT_TRUE(::QueryServiceConfigW(svc, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()),
                                    static_cast<DWORD>(buf.size()), &needed));
  const auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
  EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
  // Only the own-process bit is compared because other type bits may also be set.
  EXPECT_EQ(config->dwServiceType & SERVICE_WIN32_OWN_PROCESS, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  // The service command is the quoted helper path followed by service-mode, so the manager starts
  // the program in that mode.
  EXPECT_EQ(narrow(config->lpBinaryPathName), narrow(quoteArgument(widen(helper()))) + " service-mode");
  EXPECT_EQ(narrow(config->lpDisplayName), "MiraxoVPN TUN Service");
  ASSERT_TRUE(::QueryServiceConfig2W(svc, SERVICE_CONFIG_DESCRIPTION, buf.data(),
                                     static_cast<DWORD>(buf.size()), &needed));
  EXPECT_EQ(narrow(reinterpret_cast<SERVICE_DESCRIPTIONW*>(buf.data())->lpDescription),
            "MiraxoVPN 常驻虚拟网卡服务，版本 1.0.0");
  ::CloseServiceHandle(svc);
  ::CloseServiceHandle(scm);
  // The installing user is recorded where only administrators can change it.
  const auto self = processIdentity(::GetCurrentProcessId());
  ASSERT_TRUE(self.has_value());
  std::string problem;
  EXPECT_EQ(loadHelperConfig(defaultHelperConfigPath(), problem).installUserSid, self->sid);

  const ProgramResult removed = runProgram({helper(), "uninstall-service"});
  EXPECT_EQ(removed.exitCode, 0u);
  EXPECT_EQ(removed.output, "{\"ok\":true,\"data\":\"MiraxoVPNSvc removed\"}\n");
  // Once the service has stopped, the status query fails to dial, which eventually waits for.
  EXPECT_TRUE(eventually([&] {
    return runProgram({helper(), "status"}).output.find("ipc_query_failed:") != std::string::npos;
  }));
  const ProgramResult again = runProgram({helper(), "uninstall-service"});
  // Removing a service that is already gone still reports ok, with service_not_found as its data.
  EXPECT_EQ(again.output, "{\"ok\":true,\"data\":\"service_not_found\"}\n");
}

TEST(WinAdapter, WithoutWintunOnlyTheAdapterFails) {
  WintunDevices wintun;
  std::string error;
  EXPECT_EQ(wintun.open("MiraxoVPN", error), -1);
  EXPECT_EQ(error.rfind("load wintun.dll: ", 0), 0u) << error;
  FakeCommandRunner commands;
  FakeSleeper sleeper;
  Adapter adapter(wintun, commands, sleeper);
  // The adapter wraps the device error with the adapter name and pool, keeping the original text
  // at the end.
  EXPECT_EQ(adapter.openWarmupAdapter(error), -1);
  EXPECT_EQ(error.rfind("create wintun adapter \"MiraxoVPN\" (pool=Meta): load wintun.dll: ", 0), 0u)
      << error;

  // The service still comes up and answers.
  WinHarness h("no-wintun");
  WintunDevices real;
  // Services, commands and pauses stay fakes while the devices are the real wintun ones, so only
  // adapter access lacks the library.
  h.service = std::make_unique<HelperService>(
      Platform{h.fake.services, real, h.fake.commands, h.fake.sleeper}, h.options);
  ASSERT_EQ(h.service->start(), "");
  EXPECT_TRUE(h.send({{"id", "s"}, {"cmd", "status"}})["data"]["adapter_exists"].get<bool>());
}

TEST(WinAdapter, SetsTheIdleAddressWithNetshAndRetriesFiveTimes) {
  FakePlatform fake;
  Adapter adapter(fake.tun, fake.commands, fake.sleeper);
  // The fallback answers every command, so each netsh attempt fails with exit status 1.
  fake.commands.setFallback(CommandResult{
      true, 1, "The filename, directory name, or volume label syntax is incorrect.", "exit status 1"});
  const IpcResp reply = adapter.handleSetIdle("i");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "set_idle_failed:setInterfaceIdle \"MiraxoVPN\": failed after 5 attempts");
  const auto calls = fake.commands.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0],
            (std::vector<std::string>{"netsh", "interface", "ip", "set", "address", "name=MiraxoVPN",
                                      "source=static", "addr=169.254.0.1", "mask=255.255.255.0"}));
  // Five attempts give four 700 ms pauses, one between each pair of attempts.
  EXPECT_EQ(fake.sleeper.pauses(), std::vector<std::chrono::milliseconds>(4, std::chrono::milliseconds(700)));
}

TEST(WinAdapter, CleanupFailsOnlyWhenDeviceRemovalAndDriverDeletionBothFail) {
  struct Case {
    CommandResult powershell;
    std::string driverError;
    std::string error;
  };
  // Cleanup succeeds when either the PowerShell device removal runs or the driver deletion
  // succeeds, and fails with both messages combined only when neither works.
  const Case cases[] = {
      {{true, 0, "removed 0 device(s)\r\n", ""}, "no driver", ""},
      {{true, 1, "", "exit status 1"}, "", ""},
      {{false, -1, "", "exec powershell: not found"},
       "no driver",
       "cleanup_failed:wintun cleanup failed (ps: powershell remove pnp devices: exec powershell: not found, "
       "uninstall: no driver)"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    Adapter adapter(fake.tun, fake.commands, fake.sleeper);
    fake.commands.queue(c.powershell);
    fake.tun.driverError = c.driverError;
    const IpcResp reply = adapter.handleCleanup("c");
    EXPECT_EQ(reply.ok, c.error.empty()) << c.error;
    EXPECT_EQ(reply.error, c.error);
    const auto calls = fake.commands.calls();
    ASSERT_EQ(calls.size(), 1u);
    // Only the first six arguments are pinned; the script text after -Command is left free.
    EXPECT_EQ(std::vector<std::string>(calls[0].begin(), calls[0].begin() + 6),
              (std::vector<std::string>{"powershell", "-NonInteractive", "-NoProfile", "-ExecutionPolicy",
                                        "Bypass", "-Command"}));
  }
}

}  // namespace
}  // namespace miraxo::tun::testing
