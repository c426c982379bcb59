// The IPC protocol over real loopback TCP against the in-process service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

#include "helper_fixture.h"
#include "ipc_cases.h"

namespace miraxo::tun::testing {
namespace {

// Each test gets its own started service; SetUp fails the test when start() returns a non-empty
// error text, so the test bodies can assume a listening port.
class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(h.start(), ""); }
  ServiceHarness h{"ipc"};
};

TEST_F(IpcTest, AnswersEveryRequestLineAsDocumented) {
  // Every row of the shared table goes through roundTrip, which opens a fresh connection per call,
  // so each case is the first and only request on its connection.
  expectIpcCasesAnswered([&](const std::string& raw) { return roundTrip(h.port(), raw); });
}

TEST_F(IpcTest, DropsOversizedLinesAndAcceptsTheLargestAllowed) {
  // The four steps of expectLineCapHeld run in order on one service, so the last request also
  // shows the service still answers after two dropped connections.
  expectLineCapHeld([&](const std::string& raw) { return roundTrip(h.port(), raw); });
}

TEST(IpcLineCap, CutsOffAStreamWithoutLineFeedLongBeforeTheDeadline) {
  ServiceHarness h("ipc-stream");
  ASSERT_EQ(h.start(), "");  // the 30 s deadline
  const int fd = connectLoopback(h.port());
  ASSERT_GE(fd, 0);
  // Keep streaming without a line feed and without closing: a server that buffered on would take
  // all 64 MiB; one that stops at the cap closes the connection and the sends fail.
  const std::string chunk(64 * 1024, 'x');
  const auto started = std::chrono::steady_clock::now();
  size_t sent = 0;
  // Sends up to 64 MiB in 64 KiB chunks, which is 1024 sends at most; MSG_NOSIGNAL turns a send on
  // a connection the server has closed into a failed call instead of SIGPIPE, so the loop ends at
  // the first refused send.
  while (sent < (64u << 20)) {
    const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::close(fd);
  EXPECT_LT(sent, 64u << 20) << "the server kept reading";
  // Fifteen seconds is half of the 30 s connection deadline, so passing shows the connection was
  // cut by the line cap and not by the deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_TRUE(h.send(command("after", "status"))["ok"].get<bool>());
}

TEST(IpcRestart, BindsAgainAtOnceAfterServingRequests) {
  std::uint16_t port;
  {
    ServiceHarness first("ipc-restart-1");
    ASSERT_EQ(first.start(), "");
    port = first.port();
    // The server closes each connection first, leaving its side in TIME_WAIT on the port.
    for (int i = 0; i < 3; ++i) {
      // Three full exchanges leave three server-closed connections on the port before the first
      // service is destroyed at the closing brace.
      EXPECT_EQ(OrderedJson::parse(exchange(port, "{\"id\":\"s\",\"cmd\":\"status\"}\n"))["ok"], true);
    }
  }
  ServiceHarness second("ipc-restart-2");
  // The second service asks for the exact port the first one used, which only works if the bind
  // succeeds despite those leftover connections.
  second.options.port = port;
  ASSERT_EQ(second.start(), "");
  EXPECT_TRUE(second.fake.sleeper.pauses().empty());  // bound at the first attempt
  EXPECT_EQ(second.send(command("again", "status"))["ok"], true);
}

TEST(IpcDeadline, DropsAClientThatSendsNothingAndKeepsServing) {
  ServiceHarness h("ipc-deadline");
  // A 200 ms deadline keeps the test short; the silent client stays open until the service drops
  // it.
  h.options.connectionDeadline = std::chrono::milliseconds(200);
  ASSERT_EQ(h.start(), "");
  const int silent = connectLoopback(h.port());
  ASSERT_GE(silent, 0);
  EXPECT_EQ(h.send(command("other", "status"))["id"], "other");  // not blocked by the silent one
  EXPECT_EQ(readToEnd(silent), "");                              // closed without a reply
  ::close(silent);
}

// All 500 connections are open before any request is sent, so the service must keep that many
// pending clients at once; an empty reply is skipped and only shows up as a short count in
// answered.
TEST_F(IpcTest, ServesFiveHundredConcurrentClients) {
  constexpr int kClients = 500;
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    const int fd = connectLoopback(h.port());
    ASSERT_GE(fd, 0) << "client " << i;
    fds.push_back(fd);
  }
  for (int i = 0; i < kClients; ++i) {
    ASSERT_TRUE(sendAll(fds[i], "{\"id\":\"c" + std::to_string(i) + "\",\"cmd\":\"status\"}\n"));
  }
  int answered = 0;
  for (int i = 0; i < kClients; ++i) {
    const std::string reply = readToEnd(fds[i]);
    ::close(fds[i]);
    if (reply.empty()) continue;
    const auto j = OrderedJson::parse(reply);
    EXPECT_EQ(j["id"], "c" + std::to_string(i));
    answered += j["ok"].get<bool>() ? 1 : 0;
  }
  EXPECT_EQ(answered, kClients);
}

TEST_F(IpcTest, BindsLoopbackOnlyAndStopsAfterFiveAttemptsWhenThePortIsTaken) {
  ServiceHarness second("ipc-second");
  second.options.port = h.port();
  EXPECT_EQ(second.start(),
            "ipc: could not bind 127.0.0.1:" + std::to_string(h.port()) + " after 5 attempts");
  // Five bind attempts leave four pauses of one second, one between each pair of attempts, and
  // none after the last failure.
  EXPECT_EQ(second.fake.sleeper.pauses(), std::vector<std::chrono::milliseconds>(4, std::chrono::seconds(1)));
}

TEST(IpcCallers, OnlyRootAndTheRecordedDesktopUserMayDriveTheService) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  constexpr uid_t kDesktop = 65533, kStranger = 65534;
  ServiceHarness h("ipc-callers");
  // The config names the desktop uid; status answers any caller, while the four commands in the
  // loop below are refused to other users.
  h.writeConfig("{\"desktop_uid\": 65533}");
  ASSERT_EQ(h.start(), "");

  EXPECT_EQ(requestAsUser(h.port(), kStranger, "{\"id\":\"s\",\"cmd\":\"status\"}\n")
                .rfind("{\"id\":\"s\",\"ok\":true", 0),
            0u);
  for (const char* cmd : {"startCore", "stopCore", "setIdle", "cleanup"}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(requestAsUser(h.port(), kStranger, std::string("{\"id\":\"x\",\"cmd\":\"") + cmd + "\"}\n"),
              "{\"id\":\"x\",\"ok\":false,\"error\":\"caller_not_allowed\"}\n");
  }
  EXPECT_EQ(requestAsUser(h.port(), kDesktop, "{\"id\":\"d\",\"cmd\":\"stopCore\"}\n"),
            "{\"id\":\"d\",\"ok\":true,\"data\":\"not_running\"}\n");
  // h.send connects as the test process itself, which is root here.
  EXPECT_EQ(h.send(command("r", "stopCore"))["ok"], true);  // root

  // A configuration that others could have written is not trusted.
  ServiceHarness loose("ipc-callers-loose");
  loose.writeConfig("{\"desktop_uid\": 65533}");
  // Adding write permission for others makes the service ignore the recorded desktop_uid, so even
  // that user is refused.
  fs::permissions(loose.configPath, fs::perms::others_write, fs::perm_options::add);
  ASSERT_EQ(loose.start(), "");
  EXPECT_EQ(requestAsUser(loose.port(), kDesktop, "{\"id\":\"d\",\"cmd\":\"stopCore\"}\n"),
            "{\"id\":\"d\",\"ok\":false,\"error\":\"caller_not_allowed\"}\n");
}

}  // namespace
}  // namespace miraxo::tun::testing
