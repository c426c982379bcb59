/*
 * Tests the adapter against a fake platform: a fake TUN layer that records its calls and open
 * handles, a command runner that records argument vectors and returns queued results (or a
 * fallback once the queue is empty), and a sleeper that records pauses instead of waiting. Each
 * test builds a fresh FakePlatform, hands its three parts to an Adapter, calls one handler and
 * then checks the recorded commands, pauses, devices and error text. Log lines are captured
 * through setLogObserver, which is reset to nullptr before the capturing vector goes out of scope.
 */
#include "adapter.h"

#include <gtest/gtest.h>

#include "logger.h"
#include "platform/fake/fake_platform.h"

namespace miraxo::tun {
namespace {

using std::chrono::milliseconds;

// The fourth string is what the adapter logs ahead of the output, as the "exit status 1 | ..."
// line in the next test shows.
CommandResult failed(std::string output) {
  return {true, 1, std::move(output), "exit status 1"};
}

// Every command fails here, so all five attempts run, with a 700 ms pause between attempts and
// none after the last: five calls, four pauses.
TEST(Adapter, SetIdleTriesFiveTimesWithPausesThenReportsTheName) {
  FakePlatform f;
  f.commands.setFallback(failed("RTNETLINK answers: Operation not permitted"));
  Adapter adapter(f.tun, f.commands, f.sleeper);

  const IpcResp resp = adapter.handleSetIdle("r1");
  EXPECT_FALSE(resp.ok);
  EXPECT_EQ(resp.error, "set_idle_failed:setInterfaceIdle \"MiraxoVPN\": failed after 5 attempts");
  const auto calls = f.commands.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0],
            (std::vector<std::string>{"ip", "addr", "replace", "169.254.0.1/24", "dev", "MiraxoVPN"}));
  EXPECT_EQ(f.sleeper.pauses(), std::vector<milliseconds>(4, milliseconds(700)));
}

// One failure then one success gives two commands and a single pause; the 300-character output is
// logged cut to 200 characters plus a marker.
TEST(Adapter, SetIdleStopsAtTheFirstSuccessAndLogsCutOutput) {
  FakePlatform f;
  std::vector<std::string> lines;
  setLogObserver([&](std::string_view l) { lines.emplace_back(l); });
  f.commands.queue(failed(std::string(300, 'x')));
  f.commands.queue({true, 0, "", ""});
  Adapter adapter(f.tun, f.commands, f.sleeper);

  EXPECT_TRUE(adapter.handleSetIdle("r2").ok);
  // Reset before `lines` is checked and destroyed, since the observer captures it by reference.
  setLogObserver(nullptr);
  EXPECT_EQ(f.commands.calls().size(), 2u);
  EXPECT_EQ(f.sleeper.pauses().size(), 1u);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find("attempt 1/5 failed: exit status 1 | " + std::string(200, 'x') + "...(truncated)"),
            std::string::npos);
  // Together with the previous check this pins the cut at exactly 200; the truncateOutput call
  // below shows that output of exactly 200 characters is left whole.
  EXPECT_EQ(lines[0].find(std::string(201, 'x')), std::string::npos);
  EXPECT_EQ(truncateOutput(std::string(200, 'y')), std::string(200, 'y'));
}

TEST(Adapter, WarmUpCreatesAMissingDeviceAndReleasesEveryHandle) {
  FakePlatform f;
  Adapter adapter(f.tun, f.commands, f.sleeper);
  adapter.warmUp();
  EXPECT_EQ(f.tun.devices.count("MiraxoVPN"), 1u);
  // Zero open handles after warmUp shows the handle from the open is closed again even though the
  // device had to be created.
  EXPECT_EQ(f.tun.openHandles(), 0);
  EXPECT_EQ(f.tun.calls(), (std::vector<std::string>{"open:MiraxoVPN", "create:MiraxoVPN", "close"}));

  // A failed creation is logged only and leaves nothing open.
  FakePlatform g;
  g.tun.createError = "Operation not permitted";
  Adapter broken(g.tun, g.commands, g.sleeper);
  std::string error;
  // A negative return with `error` filled marks the failure; rewarmAdapter afterwards runs no
  // commands.
  EXPECT_LT(broken.openWarmupAdapter(error), 0);
  EXPECT_EQ(error, "create tun adapter \"MiraxoVPN\" (pool=Meta): Operation not permitted");
  broken.rewarmAdapter();
  EXPECT_TRUE(g.commands.calls().empty());
}

TEST(Adapter, CleanupFailsOnlyWhenDeviceRemovalAndDriverRemovalBothFail) {
  struct Case {
    const char* name;
    bool removalFails;
    const char* driverError;
    bool ok;
    const char* error;
  };
  const Case cases[] = {
      {"both work", false, "", true, ""},
      {"driver fails after removal", false, "busy", true, ""},
      {"removal fails, driver works", true, "", true, ""},
      {"both fail", true, "busy", false,
       "cleanup_failed:tun cleanup failed (remove: remove tun devices: MiraxoVPN: Cannot find device, "
       "uninstall: busy)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    // Two names match the prefix case-insensitively and tun0 does not, so exactly two delete
    // commands are expected in every case.
    f.tun.devices = {"MiraxoVPN", "miraxovpn1", "tun0"};
    f.tun.driverError = c.driverError;
    // The queued failure is used by the first delete command only; the second falls back to the
    // runner's default.
    if (c.removalFails) f.commands.queue(failed("Cannot find device"));
    Adapter adapter(f.tun, f.commands, f.sleeper);
    const IpcResp resp = adapter.handleCleanup("c");
    EXPECT_EQ(resp.ok, c.ok);
    EXPECT_EQ(resp.error, c.error);
    // Every matching device is attempted (case-insensitive prefix), others are left alone, and
    // the driver removal is always tried.
    const auto calls = f.commands.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"ip", "link", "delete", "dev", "MiraxoVPN"}));
    EXPECT_EQ(calls[1].back(), "miraxovpn1");
    EXPECT_EQ(f.tun.calls().back(), "deleteDriver");
  }
}

// With no devices nothing is deleted and a driver error alone is not a failure; once listing
// fails, the removal step fails too and both messages are joined.
TEST(Adapter, CleanupWithNoDevicesSucceedsEvenIfDriverRemovalFails) {
  FakePlatform f;
  f.tun.devices.clear();
  f.tun.driverError = "not installed";
  Adapter adapter(f.tun, f.commands, f.sleeper);
  EXPECT_TRUE(adapter.handleCleanup("c").ok);
  EXPECT_TRUE(f.commands.calls().empty());

  f.tun.listError = "Permission denied";
  const IpcResp resp = adapter.handleCleanup("c");
  EXPECT_EQ(resp.error,
            "cleanup_failed:tun cleanup failed (remove: remove tun devices: Permission denied, uninstall: "
            "not installed)");
}

}  // namespace
}  // namespace miraxo::tun
