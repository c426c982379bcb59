// Core supervision on Windows with a small test core: start, refusals, stop, crash, the owner's
// exit, the kill-on-close job, the orphan sweep and network-path resolution.
#include <gtest/gtest.h>

#include <map>

#include "helper_harness.h"
#include "logger.h"
#include "platform/windows/win_process.h"

namespace miraxo::tun::testing {
namespace {

// Drives a helper service through a `WinHarness` fixture whose `SetUp` starts the harness before
// each test. The tests send `startCore` and `stopCore` requests built from the harness's core
// profile, then check the replies, the log the test core writes, and whether its processes are
// still alive. They poll with `eventually`, because real processes start and end after the reply
// arrives. The orphan-sweep test builds its own harness so it can set options before `start`. The
// network-path test calls `resolveNetworkPath` directly with a drive lookup backed by a map.
class WinSupervisionTest : public ::testing::Test {
 protected:
  // The assertion ends the test at once if `start` returns any error text instead of an empty
  // string.
  void SetUp() override { ASSERT_EQ(h.start(), ""); }
  WinHarness h{"supervision"};
};

// `name` may hold subfolders, as with `deep\\er\\core.log`, and is joined under the harness's core
// log folder.
std::string coreLog(const WinHarness& h, const std::string& name = "core.log") {
  return readFile(h.options.coreLogDir + "\\" + name);
}

TEST_F(WinSupervisionTest, StartsTheCoreInItsFolderAndRefusesASecondOne) {
  OrderedJson profile = h.coreProfile("");
  profile["log_path"] = h.options.coreLogDir + "\\deep\\er\\core.log";  // missing folders are created
  const OrderedJson started = h.startCore(profile);
  ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
  // The pid comes from the reply's `data` object and is used afterwards to check the process
  // itself, independent of the harness.
  const DWORD pid = started["data"]["pid"].get<DWORD>();
  EXPECT_TRUE(processAlive(pid));
  EXPECT_TRUE(h.coreRunning());

  // Without a home folder the core gets its own folder, which is also its working directory.
  const std::string expected = "home=" + binDir() + " config=" + profile["config_path"].get<std::string>() +
                               " cwd=" + binDir() + " argc=5\r\n";  // text-mode output
  // The core writes its line after `startCore` has replied, so the test polls until the file is
  // non-empty before comparing it exactly.
  ASSERT_TRUE(eventually([&] { return !coreLog(h, "deep\\er\\core.log").empty(); }));
  EXPECT_EQ(coreLog(h, "deep\\er\\core.log"), expected);

  // A second start while the first core runs must be refused without harming the running core,
  // which the next check confirms by its pid.
  const OrderedJson second = h.startCore(h.coreProfile(""));
  EXPECT_EQ(second["error"], "core_already_running");
  EXPECT_TRUE(processAlive(pid));

  const OrderedJson stopped = h.send({{"id", "t"}, {"cmd", "stopCore"}});
  EXPECT_EQ(stopped.dump(), R"({"id":"t","ok":true})");
  EXPECT_FALSE(processAlive(pid));
  EXPECT_FALSE(h.coreRunning());
  // Stopping a core that is not running still gets a reply, with `not_running` in its `data`
  // field.
  EXPECT_EQ(h.send({{"id", "u"}, {"cmd", "stopCore"}})["data"], "not_running");
}

TEST_F(WinSupervisionTest, StartsAgainAfterACrashWithTheGivenHome) {
  // A `crash` configuration makes the test core exit with code 3 at once, so the test waits until
  // the harness no longer reports it running before starting again.
  ASSERT_TRUE(h.startCore(h.coreProfile("crash", "crash.log"))["ok"].get<bool>());
  ASSERT_TRUE(eventually([&] { return !h.coreRunning(); }));
  OrderedJson profile = h.coreProfile("", "again.log");
  profile["home_dir"] = h.dir + "\\home";
  const OrderedJson again = h.startCore(profile);
  ASSERT_TRUE(again["ok"].get<bool>()) << again.dump();
  ASSERT_TRUE(eventually([&] { return !coreLog(h, "again.log").empty(); }));
  // `rfind(..., 0) == 0` is a prefix test: the log must begin with `home=` followed by the given
  // home folder, whatever follows `config=`.
  EXPECT_EQ(coreLog(h, "again.log").rfind("home=" + h.dir + "\\home config=", 0), 0u)
      << coreLog(h, "again.log");
  h.send({{"id", "t"}, {"cmd", "stopCore"}});
}

TEST_F(WinSupervisionTest, RefusesWhatTheCallerMayNotHaveTheServiceTouch) {
  struct Case {
    const char* what;
    std::function<void(OrderedJson&)> change;
    const char* error;
  };
  // Each case changes one field of an otherwise valid profile and names the exact error expected;
  // the `..` case resolves to a file outside the log folder.
  const Case cases[] = {
      {"executable outside the helper's folder",
       [&](OrderedJson& p) { p["executable"] = h.dir + "\\zurazozuror.exe"; }, "executable_not_allowed"},
      {"executable that is a folder", [&](OrderedJson& p) { p["executable"] = binDir(); },
       "executable_not_allowed"},
      {"log outside the log folder", [&](OrderedJson& p) { p["log_path"] = h.dir + "\\core.log"; },
       "log_path_not_allowed"},
      {"log climbing out of the log folder",
       [&](OrderedJson& p) { p["log_path"] = h.options.coreLogDir + "\\..\\core.log"; },
       "log_path_not_allowed"},
      {"configuration that does not exist", [&](OrderedJson& p) { p["config_path"] = h.dir + "\\none.yaml"; },
       "config_path_not_allowed"},
      {"missing executable", [](OrderedJson& p) { p.erase("executable"); }, "missing_required_fields"},
      {"missing log path", [](OrderedJson& p) { p["log_path"] = ""; }, "missing_required_fields"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OrderedJson profile = h.coreProfile("");
    c.change(profile);
    const OrderedJson reply = h.startCore(profile);
    EXPECT_EQ(reply.value("error", ""), c.error) << reply.dump();
  }
  // None of the refused requests may leave a core behind.
  EXPECT_FALSE(h.coreRunning());
}

TEST_F(WinSupervisionTest, OwnerExitTerminatesTheCore) {
  const PROCESS_INFORMATION owner = startProgram({binDir() + "\\zurazozuror-testcore.exe"});
  ASSERT_NE(owner.hProcess, nullptr);
  OrderedJson profile = h.coreProfile("", "owner.log");
  // `owner_pid` names another process; once that owner is terminated, the core must stop as well.
  profile["owner_pid"] = owner.dwProcessId;
  const OrderedJson started = h.startCore(profile);
  ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
  const DWORD core = started["data"]["pid"].get<DWORD>();
  ::TerminateProcess(owner.hProcess, 0);
  ::CloseHandle(owner.hProcess);
  EXPECT_TRUE(eventually([&] { return !h.coreRunning(); }));
  EXPECT_TRUE(eventually([&] { return !processAlive(core); }));
}

TEST_F(WinSupervisionTest, StoppingTheCoreAlsoEndsTheProcessesItStarted) {
  const OrderedJson started = h.startCore(h.coreProfile("spawn", "spawn.log"));
  ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
  std::string log;
  ASSERT_TRUE(eventually([&] {
    log = coreLog(h, "spawn.log");
    // Waiting for the trailing newline ensures the `child=` line is complete before its number is
    // parsed.
    return log.find("child=") != std::string::npos && log.back() == '\n';
  })) << log;
  // Adding 6 skips the text `child=`, and `stoul` stops at the `\r\n` after the digits.
  const DWORD child = static_cast<DWORD>(std::stoul(log.substr(log.find("child=") + 6)));
  EXPECT_TRUE(processAlive(child));
  h.send({{"id", "t"}, {"cmd", "stopCore"}});
  // Closing the kill-on-close job takes the core's own children with it.
  EXPECT_TRUE(eventually([&] { return !processAlive(child); })) << "child " << child << " outlived the job";
}

TEST(WinOrphanSweep, TerminatesStrayCoresBeforeTheServiceListens) {
  const PROCESS_INFORMATION stray = startProgram({binDir() + "\\zurazozuror-testcore.exe"});
  ASSERT_NE(stray.hProcess, nullptr);
  WinHarness h("orphans");
  // The sweep is limited by this test process's id, which is the parent of `stray`.
  h.options.killOrphans = true;
  h.options.orphansOnlyChildrenOf = ::GetCurrentProcessId();
  std::vector<std::string> lines;
  // Log lines emitted during `start` are collected here; the observer is cleared right after,
  // because the lambda refers to the local `lines`.
  setLogObserver([&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_EQ(h.start(), "");
  setLogObserver(nullptr);
  // A zero timeout means `stray` must already have ended by the time `start` returns; its exit
  // code is expected to be 1.
  EXPECT_EQ(::WaitForSingleObject(stray.hProcess, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  ::GetExitCodeProcess(stray.hProcess, &code);
  EXPECT_EQ(code, 1u);
  ::CloseHandle(stray.hProcess);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "killOrphan: terminated 1 orphan core process(es)"),
            lines.end());
  // The fake sleeper records each pause the service asked for, and a 500 ms pause must be among
  // them.
  const auto pauses = h.fake.sleeper.pauses();
  EXPECT_NE(std::find(pauses.begin(), pauses.end(), std::chrono::milliseconds(500)), pauses.end());
}

TEST(WinNetworkPath, RewritesMappedDrivesToTheirShare) {
  // Device texts for each drive: Z carries a `;Z:` session prefix before its server and share, Y
  // names its server directly, X has the prefix but no server, and C is a local volume.
  const std::map<std::string, std::string> devices = {
      {"Z:", "\\Device\\LanmanRedirector\\;Z:0000000000012345\\nas\\share"},
      {"Y:", "\\Device\\LanmanRedirector\\server\\public"},
      {"X:", "\\Device\\LanmanRedirector\\;X:00000000000"},
      {"C:", "\\Device\\HarddiskVolume3"},
  };
  // An unknown drive, such as W:, yields an empty string.
  const auto query = [&](const std::string& drive) {
    const auto it = devices.find(drive);
    return it == devices.end() ? std::string() : it->second;
  };
  struct Case {
    const char* path;
    const char* self;
    const char* expected;
  };
  // The cases cover a lower-case drive letter, UNC and relative paths left unchanged, and a helper
  // run from a share, which maps Q: onto its own server and share.
  const Case cases[] = {
      {"Z:\\x\\core.exe", "C:\\Program Files\\MiraxoVPN\\helper.exe", "\\\\nas\\share\\x\\core.exe"},
      {"z:\\x\\core.exe", "C:\\Program Files\\MiraxoVPN\\helper.exe", "\\\\nas\\share\\x\\core.exe"},
      {"Y:\\a.yaml", "C:\\helper.exe", "\\\\server\\public\\a.yaml"},
      {"X:\\a.yaml", "C:\\helper.exe", "X:\\a.yaml"},  // no server part
      {"C:\\a.yaml", "C:\\helper.exe", "C:\\a.yaml"},  // a local disk
      {"W:\\a.yaml", "C:\\helper.exe", "W:\\a.yaml"},  // unknown drive
      {"\\\\host\\s\\a", "C:\\helper.exe", "\\\\host\\s\\a"},
      {"a", "C:\\helper.exe", "a"},
      // A helper started from a share resolves every drive through its own share.
      {"Q:\\apps\\core.exe", "\\\\srv\\tools\\vpn\\helper.exe", "\\\\srv\\tools\\apps\\core.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveNetworkPath(c.path, c.self, query), c.expected) << c.path << " from " << c.self;
  }
}

}  // namespace
}  // namespace miraxo::tun::testing
