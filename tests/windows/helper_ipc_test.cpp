// The helper's IPC protocol over real loopback TCP on Windows, and who may drive it.
#include <gtest/gtest.h>

#include <algorithm>

#include "helper_harness.h"
#include "ipc_cases.h"
#include "ipc_client.h"
#include "platform/windows/win_platform.h"

namespace miraxo::tun::testing {
namespace {

class WinIpcTest : public ::testing::Test {
 protected:
  // A non-empty string from start is its error, and asserting in SetUp stops the test before any
  // request is sent to a service that is not running.
  void SetUp() override { ASSERT_EQ(h.start(), ""); }
  WinHarness h{"ipc"};
};

TEST_F(WinIpcTest, AnswersEveryRequestLineAsDocumented) {
  // roundTrip writes the raw text to the service's loopback port and returns the reply, so the
  // shared cases check the exact bytes on the wire.
  expectIpcCasesAnswered([&](const std::string& raw) { return roundTrip(h.port(), raw); });
}

TEST_F(WinIpcTest, DropsOversizedLinesAndKeepsServing) {
  expectLineCapHeld([&](const std::string& raw) { return roundTrip(h.port(), raw); });
}

TEST(WinIpcBind, StopsAfterFiveAttemptsOneSecondApartWhenThePortIsTaken) {
  WinHarness first("bind-first");
  ASSERT_EQ(first.start(), "");
  WinHarness second("bind-second");
  // The second service is pointed at the port the first one already holds, so every bind attempt
  // fails.
  second.options.port = first.port();
  const std::string error = second.start();
  EXPECT_EQ(error, "ipc: could not bind 127.0.0.1:" + std::to_string(first.port()) + " after 5 attempts");
  const auto pauses = second.fake.sleeper.pauses();
  // Five attempts leave four one-second pauses between them; counting only 1000 ms pauses ignores
  // any other pause the fake sleeper recorded.
  EXPECT_EQ(std::count(pauses.begin(), pauses.end(), std::chrono::milliseconds(1000)), 4);
}

TEST(WinIpcClient, ReportsADialFailureWithTheAddress) {
  WinHarness h("client");
  ASSERT_EQ(h.start(), "");
  const std::uint16_t port = h.port();
  OrderedJson data;
  std::string error;
  ASSERT_TRUE(IpcClient(port).status(data, error)) << error;
  EXPECT_EQ(data.dump(), R"({"version":"1.0.0","adapter_exists":true,"core_running":false})");
  // Destroying the service closes its listener, so the same client call must now fail to dial.
  h.service.reset();
  EXPECT_FALSE(IpcClient(port).status(data, error));
  // Only the prefix is compared because the system's reason after the address varies.
  EXPECT_EQ(error.rfind("dial IPC 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u) << error;
}

// The safe form: every local program reaches the port, but only SYSTEM, administrators and the
// user who installed the service may drive it.
TEST(WinIpcCallers, OnlyPrivilegedCallersAndTheInstallUserMayDriveTheService) {
  const std::string installer = "S-1-5-21-1-2-3-1000";
  struct Case {
    std::optional<CallerIdentity> caller;
    bool allowed;
  };
  const Case cases[] = {
      {CallerIdentity{1, "S-1-5-18", true}, true},
      {CallerIdentity{1, "S-1-5-21-1-2-3-500", true}, true},  // an elevated administrator
      {CallerIdentity{1, installer, false}, true},
      {CallerIdentity{1, "S-1-5-21-1-2-3-1001", false}, false},
      {std::nullopt, false},  // the connection's owner could not be found
  };
  WinHarness h("callers");
  // An empty string means the install user was stored under this harness's own configuration key
  // before the service starts.
  ASSERT_EQ(saveInstallUser(h.options.helperConfigPath, installer), "");
  ASSERT_EQ(h.start(), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller ? c.caller->sid : "unknown");
    // identify returns this member on every connection, so changing it between sends changes which
    // caller the service sees.
    h.caller = c.caller;
    for (const char* cmd : {"stopCore", "setIdle", "cleanup", "startCore"}) {
      const OrderedJson reply = h.send({{"id", "x"}, {"cmd", cmd}});
      EXPECT_EQ(reply.value("error", "") == "caller_not_allowed", !c.allowed) << cmd << " " << reply.dump();
    }
    // Status is answered for every caller, including one whose identity could not be found.
    EXPECT_TRUE(h.send({{"id", "s"}, {"cmd", "status"}})["ok"].get<bool>());
  }
}

TEST(WinCallerIdentity, FindsTheProcessAndUserAtTheOtherEndOfAConnection) {
  WinHarness h("identity");
  std::optional<CallerIdentity> seen;
  // Replaces the harness's fixed identity with the real lookup and keeps what it found, so the
  // checks below test callerOf itself.
  h.options.identify = [&](SOCKET s) {
    seen = callerOf(s);
    return seen;
  };
  ASSERT_EQ(h.start(), "");
  h.send({{"id", "x"}, {"cmd", "stopCore"}});
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->pid, ::GetCurrentProcessId());
  const auto self = processIdentity(::GetCurrentProcessId());
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(seen->sid, self->sid);
  EXPECT_EQ(seen->sid.rfind("S-1-5-", 0), 0u) << seen->sid;
}

}  // namespace
}  // namespace miraxo::tun::testing
