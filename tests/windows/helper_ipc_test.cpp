// The helper's IPC protocol over real loopback TCP on Windows, and who may drive it.
#include <gtest/gtest.h>

#include <algorithm>

#include "helper_harness.h"
#include "ipc_client.h"
#include "platform/windows/win_platform.h"

namespace miraxo::tun::testing {
namespace {

class WinIpcTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(h.start(), ""); }
  WinHarness h{"ipc"};
};

TEST_F(WinIpcTest, AnswersTheDocumentedLines) {
  struct Case {
    const char* raw;
    const char* reply;
  };
  const Case cases[] = {
      {"{\"id\":\"cli-status\",\"cmd\":\"status\"}\n",
       R"({"id":"cli-status","ok":true,"data":{"version":"1.0.0","adapter_exists":true,"core_running":false}})"},
      {"hello there\n", R"({"id":"","ok":false,"error":"invalid_json"})"},
      {"{\"id\":\"n\",\"cmd\":5}\n", R"({"id":"","ok":false,"error":"invalid_json"})"},
      {"{\"id\":\"m\"}\n", R"({"id":"m","ok":false,"error":"unknown_cmd:"})"},
      {"null\n", R"({"id":"","ok":false,"error":"unknown_cmd:"})"},
      {"{\"id\":\"c\",\"cmd\":\"STATUS\"}\n", R"({"id":"c","ok":false,"error":"unknown_cmd:STATUS"})"},
      {"{\"id\":\"p\",\"cmd\":\"startCore\",\"profile\":null}\n",
       R"({"id":"p","ok":false,"error":"missing_required_fields"})"},
      {"{\"id\":\"<&>\",\"cmd\":\"nope\"}\n",
       R"({"id":"\u003c\u0026\u003e","ok":false,"error":"unknown_cmd:nope"})"},
      // A last line may end with the stream, and a carriage return before the feed is dropped.
      {"{\"ID\":\"k\",\"CMD\":\"stopCore\"}", R"({"id":"k","ok":true,"data":"not_running"})"},
      {"{\"id\":\"r\",\"cmd\":\"stopCore\"}\r\n", R"({"id":"r","ok":true,"data":"not_running"})"},
      // Only the first request of a connection is answered.
      {"{\"id\":\"first\",\"cmd\":\"stopCore\"}\n{\"id\":\"second\",\"cmd\":\"status\"}\n",
       R"({"id":"first","ok":true,"data":"not_running"})"},
      // A web page posting to the port: its first line is the HTTP request line.
      {"POST / HTTP/1.1\r\nHost: "
       "127.0.0.1:47891\r\n\r\n{\"id\":\"x\",\"cmd\":\"startCore\",\"profile\":{}}\n",
       R"({"id":"","ok":false,"error":"invalid_json"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(roundTrip(h.port(), c.raw), std::string(c.reply) + "\n");
  }
  const OrderedJson noProfile = h.send({{"id", "q"}, {"cmd", "startCore"}});
  EXPECT_EQ(noProfile["error"].get<std::string>().rfind("invalid_profile:", 0), 0u) << noProfile.dump();
}

TEST_F(WinIpcTest, DropsOversizedLinesAndKeepsServing) {
  const std::string head = "{\"id\":\"";
  const std::string tail = "\",\"cmd\":\"status\"}";
  const std::string largest = head + std::string(65535 - head.size() - tail.size(), 'a') + tail;
  EXPECT_TRUE(OrderedJson::parse(roundTrip(h.port(), largest + "\n"))["ok"].get<bool>());
  EXPECT_EQ(roundTrip(h.port(), head + "b" + largest.substr(head.size()) + "\n"), "");
  EXPECT_EQ(roundTrip(h.port(), std::string(200000, 'z')), "");
  EXPECT_TRUE(h.send({{"id", "after"}, {"cmd", "status"}})["ok"].get<bool>());
}

TEST(WinIpcBind, StopsAfterFiveAttemptsOneSecondApartWhenThePortIsTaken) {
  WinHarness first("bind-first");
  ASSERT_EQ(first.start(), "");
  WinHarness second("bind-second");
  second.options.port = first.port();
  const std::string error = second.start();
  EXPECT_EQ(error, "ipc: could not bind 127.0.0.1:" + std::to_string(first.port()) + " after 5 attempts");
  const auto pauses = second.fake.sleeper.pauses();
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
  h.service.reset();
  EXPECT_FALSE(IpcClient(port).status(data, error));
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
  h.options.config.installUserSid = installer;
  ASSERT_EQ(h.start(), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller ? c.caller->sid : "unknown");
    h.caller = c.caller;
    for (const char* cmd : {"stopCore", "setIdle", "cleanup", "startCore"}) {
      const OrderedJson reply = h.send({{"id", "x"}, {"cmd", cmd}});
      EXPECT_EQ(reply.value("error", "") == "caller_not_allowed", !c.allowed) << cmd << " " << reply.dump();
    }
    EXPECT_TRUE(h.send({{"id", "s"}, {"cmd", "status"}})["ok"].get<bool>());
  }
}

TEST(WinCallerIdentity, FindsTheProcessAndUserAtTheOtherEndOfAConnection) {
  WinHarness h("identity");
  std::optional<CallerIdentity> seen;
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
