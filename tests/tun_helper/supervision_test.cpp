// Core supervision with a real child process (the stand-in core) and the in-process service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "helper_fixture.h"
#include "platform/linux/access_policy.h"
#include "supervisor.h"

// Declared for posix_spawn in spawnAs, so directly spawned cores inherit the test's environment.
extern char** environ;

namespace miraxo::tun::testing {
namespace {

// A file that cannot be opened reads as empty text, which waitForCoreLines counts as zero lines.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits, on file-change events, until the file holds `count` lines of core output.
bool waitForCoreLines(const fs::path& p, size_t count) {
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ::inotify_add_watch(fd, p.parent_path().c_str(), IN_MODIFY | IN_CREATE);
  // Twenty seconds overall; each poll waits only for whatever remains, so the loop never outlasts
  // the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool found = false;
  for (;;) {
    const std::string text = readFile(p);
    // The file is read before the first wait, so lines already written are counted without needing
    // an event.
    if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count) {
      found = true;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) > 0) {
      char buf[4096];
      // Drains every pending event from the non-blocking descriptor, so the next poll blocks until
      // a new change arrives.
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    }
  }
  ::close(fd);
  return found;
}

class SupervisionTest : public ::testing::Test {
 protected:
  // The test core must exist before anything else; the config file is written in serve mode before
  // the service starts, and individual tests rewrite it to change how the next core behaves.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(testCore())) << testCore();
    configFile = h.root / "core.yaml";
    writeMode("serve");
    ASSERT_EQ(h.start(), "");
  }

  void writeMode(const std::string& mode) { std::ofstream(configFile) << mode << "\n"; }

  // Builds a complete startCore profile inside the test's folders; tests override single fields,
  // and logName lets several logs sit under logDir.
  OrderedJson profile(const std::string& logName = "core.log") {
    OrderedJson p;
    p["executable"] = testCore().string();
    p["config_path"] = configFile.string();
    p["home_dir"] = (h.root / "home").string();
    p["log_path"] = (h.logDir / logName).string();
    p["owner_pid"] = 0;
    return p;
  }

  // Returns the started core's pid, or -1 after recording a failed expectation when the service
  // refused the request.
  pid_t startCore(const OrderedJson& p) {
    const OrderedJson reply = h.send(startCoreRequest("start", p));
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["ok"] == true ? reply["data"]["pid"].get<pid_t>() : -1;
  }

  // Reads core_running from a status request, so it reflects the service's view rather than the
  // process table.
  bool coreRunning() { return h.send(command("s", "status"))["data"]["core_running"].get<bool>(); }

  std::string exited(pid_t pid) { return "core process exited pid=" + std::to_string(pid); }

  // Declared before h, so it is constructed before the service and destroyed after it, staying
  // available while the service shuts down.
  LogWaiter log;
  ServiceHarness h{"supervision"};
  fs::path configFile;
};

TEST_F(SupervisionTest, StartsTheCoreWithItsCommandLineAndRefusesASecondOne) {
  const int stray = ::open("/dev/null", O_RDONLY);  // not close-on-exec: must not reach the core
  const pid_t pid = startCore(profile());
  ::close(stray);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(coreRunning());
  EXPECT_EQ(::getpgid(pid), pid);  // its own process group: the kill-on-close unit

  // A running core is answered first, whatever else is wrong with the request's paths.
  const std::pair<const char*, std::string> refusedPaths[] = {
      {"executable", ""},  // an empty value keeps the profile's valid path
      {"executable", "/bin/sh"},
      {"config_path", (h.root / "missing.yaml").string()},
      {"log_path", "/etc/evil.log"},
  };
  for (const auto& [field, value] : refusedPaths) {
    SCOPED_TRACE(std::string(field) + "=" + value);
    OrderedJson p = profile();
    if (!value.empty()) p[field] = value;
    const OrderedJson again = h.send(startCoreRequest("again", p));
    // The whole reply is compared, so the refusal carries no data and no path error.
    EXPECT_EQ(again.dump(), R"({"id":"again","ok":false,"error":"core_already_running"})");
  }
  EXPECT_EQ(::kill(pid, 0), 0);  // untouched

  // Waits for the core's first output line so that it is fully up before it is stopped.
  ASSERT_TRUE(waitForCoreLines(h.logDir / "core.log", 1));
  EXPECT_EQ(h.send(command("stop", "stopCore")).dump(), R"({"id":"stop","ok":true})");
  EXPECT_FALSE(coreRunning());
  ASSERT_TRUE(log.waitFor(exited(pid)));
  const std::string out = readFile(h.logDir / "core.log");
  // argc=5 matches the executable plus -d, home, -f and config; fds=0 shows the stray
  // non-close-on-exec descriptor did not reach the core, and cwd is the executable's folder.
  EXPECT_NE(out.find("home=" + (h.root / "home").string() + " config=" + configFile.string() +
                     " cwd=" + testCore().parent_path().string() + " argc=5 fds=0"),
            std::string::npos)
      << out;
  // Both re-warms follow a stop: the waiter's and the stop's own.
  EXPECT_EQ(h.send(command("stop2", "stopCore")).dump(), R"({"id":"stop2","ok":true,"data":"not_running"})");
}

TEST_F(SupervisionTest, StartsAgainAfterACrashUsingTheExecutablesFolderAsDefaultHome) {
  // In crash mode the core exits on its own after writing its line, and the service must notice
  // that without any stop request.
  writeMode("crash");
  OrderedJson p = profile("nested/deeper/crash.log");
  // An empty home_dir makes the service use the executable's folder, as the check on the crash log
  // below shows.
  p["home_dir"] = "";
  const pid_t first = startCore(p);
  ASSERT_TRUE(log.waitFor(exited(first)));
  EXPECT_FALSE(coreRunning());
  // The log folder chain was created, and the core got its own folder after -d.
  const std::string out = readFile(h.logDir / "nested/deeper/crash.log");
  EXPECT_NE(out.find("home=" + testCore().parent_path().string() + " "), std::string::npos) << out;

  writeMode("serve");
  const pid_t second = startCore(p);
  EXPECT_NE(second, first);
  EXPECT_TRUE(coreRunning());
  // Output is appended, not truncated.
  ASSERT_TRUE(waitForCoreLines(h.logDir / "nested/deeper/crash.log", 2));
  EXPECT_TRUE(h.send(command("stop", "stopCore"))["ok"].get<bool>());
  ASSERT_TRUE(log.waitFor(exited(second)));
  const std::string both = readFile(h.logDir / "nested/deeper/crash.log");
  // find and rfind differ only when "home=" occurs at least twice, meaning both runs' output is
  // still in the file.
  EXPECT_NE(both.find("home="), both.rfind("home="));
}

TEST_F(SupervisionTest, StopKillsACoreThatIgnoresSigterm) {
  // In ignore-term mode the core ignores SIGTERM, so stopCore must end it some other way and still
  // reply ok.
  writeMode("ignore-term");
  const pid_t pid = startCore(profile());
  // Let the core install its handler before asking it to stop: its first line says it is up.
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitForCoreLines(h.logDir / "core.log", 1));
  EXPECT_EQ(h.send(command("stop", "stopCore")).dump(), R"({"id":"stop","ok":true})");
  ASSERT_TRUE(log.waitFor(exited(pid)));
  EXPECT_FALSE(coreRunning());
}

TEST_F(SupervisionTest, OwnerExitTerminatesTheCore) {
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);  // the core must not inherit the write end
  // The owner child blocks on the read until every write end is closed; it closes its own
  // inherited copy so that the test's close alone releases it.
  const pid_t owner = ::fork();
  if (owner == 0) {
    ::close(pipeFds[1]);
    char c;
    [[maybe_unused]] auto n = ::read(pipeFds[0], &c, 1);  // returns when the test closes its end
    ::_exit(0);
  }
  ::close(pipeFds[0]);
  OrderedJson p = profile();
  p["owner_pid"] = owner;
  const pid_t pid = startCore(p);
  // The service logs this when it starts watching the owner, so the owner is known to be monitored
  // before it is released.
  ASSERT_TRUE(log.waitFor("monitor_owner: watching miraxovpn pid=" + std::to_string(owner)));
  EXPECT_TRUE(coreRunning());

  ::close(pipeFds[1]);
  // The owner has just been released by the closed pipe; its exit must make the service kill the
  // core on its own.
  ASSERT_TRUE(log.waitFor("monitor_owner: killing core pid=" + std::to_string(pid)));
  ASSERT_TRUE(log.waitFor(exited(pid)));
  EXPECT_FALSE(coreRunning());
  ::waitpid(owner, nullptr, 0);
}

TEST_F(SupervisionTest, StoppingTheCoreAlsoEndsTheProcessesItStarted) {
  writeMode("fork");
  const pid_t pid = startCore(profile());
  ASSERT_TRUE(waitForCoreLines(h.logDir / "core.log", 2));
  const std::string out = readFile(h.logDir / "core.log");
  const auto at = out.find("child=");
  ASSERT_NE(at, std::string::npos) << out;
  // Adding 6 skips "child="; stoll reads digits up to the first non-digit.
  const long long grandchild = std::stoll(out.substr(at + 6));
  std::string error;
  // The grandchild is the core's child, not the test's, so waitpid cannot wait for it; the watch
  // is opened before the stop so its exit cannot be missed.
  auto watch = ProcessWatch::open(grandchild, error);
  ASSERT_TRUE(watch) << error;

  EXPECT_TRUE(h.send(command("stop", "stopCore"))["ok"].get<bool>());
  // Twenty seconds allowed; a grandchild still running after the core's stop fails here.
  EXPECT_EQ(watch->wait(std::chrono::seconds(20), nullptr), ProcessWatch::Result::exited);
  ASSERT_TRUE(log.waitFor(exited(pid)));
}

TEST_F(SupervisionTest, APreviousOwnersExitLeavesTheNewOwnersCoreAlone) {
  int first[2], second[2];
  ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
  // Both pipes exist before either fork, so each owner closes both write ends it inherited;
  // otherwise its read would never see end of file.
  auto spawnOwner = [&](int readEnd) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(first[1]);
      ::close(second[1]);
      char c;
      [[maybe_unused]] auto n = ::read(readEnd, &c, 1);
      ::_exit(0);
    }
    return pid;
  };
  const pid_t oldOwner = spawnOwner(first[0]);
  ::close(first[0]);
  const pid_t newOwner = spawnOwner(second[0]);
  ::close(second[0]);

  OrderedJson p = profile();
  p["owner_pid"] = oldOwner;
  startCore(p);
  ASSERT_TRUE(log.waitFor("monitor_owner: watching miraxovpn pid=" + std::to_string(oldOwner)));
  // The first core must be stopped before the second start, which would otherwise be refused with
  // core_already_running.
  EXPECT_TRUE(h.send(command("stop", "stopCore"))["ok"].get<bool>());
  p["owner_pid"] = newOwner;
  const pid_t core = startCore(p);
  ASSERT_TRUE(log.waitFor("monitor_owner: watching miraxovpn pid=" + std::to_string(newOwner)));

  ::close(first[1]);
  // The old owner's exit is noticed but ignored, because the running core now belongs to newOwner.
  ASSERT_TRUE(log.waitFor("monitor_owner: pid=" + std::to_string(oldOwner) + " is no longer the owner"));
  EXPECT_TRUE(coreRunning());

  ::close(second[1]);
  ASSERT_TRUE(log.waitFor("monitor_owner: killing core pid=" + std::to_string(core)));
  ASSERT_TRUE(log.waitFor(exited(core)));
  EXPECT_FALSE(coreRunning());
  ::waitpid(oldOwner, nullptr, 0);
  ::waitpid(newOwner, nullptr, 0);
}

TEST_F(SupervisionTest, AnOwnerThatCannotBeWatchedDisablesMonitoringOnly) {
  OrderedJson p = profile();
  p["owner_pid"] = 0x7ffffff0;  // no such process
  const pid_t pid = startCore(p);
  // The log prints the pid in decimal: 0x7ffffff0 is 2147483632.
  ASSERT_TRUE(log.waitFor("monitor_owner: cannot open pid=2147483632"));
  EXPECT_TRUE(coreRunning());
  EXPECT_EQ(::kill(pid, 0), 0);
}

TEST_F(SupervisionTest, RefusesExecutablesOutsideTheAllowedFolders) {
  // A folder writable by anyone, holding an exact copy of the core: the copy is refused although
  // its contents match.
  const fs::path open = h.root / "open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::all);  // writable by anyone
  fs::copy_file(testCore(), open / "zurazozuror", fs::copy_options::overwrite_existing);
  fs::create_symlink(testCore(), h.root / "link-to-core");

  struct Case {
    std::string exe;
    const char* error;
  };
  std::string self;
  const Case cases[] = {
      {"/bin/sh", "executable_not_allowed"},
      {(h.root / "missing").string(), "executable_not_allowed"},
      {(open / "zurazozuror").string(), "executable_not_allowed"},
      {fs::read_symlink("/proc/self/exe").string(), "executable_not_allowed"},  // the helper itself
      {(binDir() / ".." / "bin" / "zurazozuror-testcore").string(), ""},        // resolves into the folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    OrderedJson p = profile();
    p["executable"] = c.exe;
    const OrderedJson reply = h.send(startCoreRequest("x", p));
    EXPECT_EQ(reply.value("error", ""), c.error);
    // Stops each accepted core so that the next case is not refused as already running.
    if (reply["ok"] == true) {
      EXPECT_TRUE(h.send(command("stop", "stopCore"))["ok"].get<bool>());
    }
  }
}

TEST_F(SupervisionTest, RefusesLogAndConfigPathsOutsideWhatTheServiceOwns) {
  // Log targets that are not regular files: a folder, a symlink to /etc/passwd and a FIFO; the
  // plain file named file is used as a parent folder.
  fs::create_directories(h.logDir / "dir.log");
  fs::create_symlink("/etc/passwd", h.logDir / "link.log");
  std::ofstream(h.logDir / "file") << "x";
  ::mkfifo((h.logDir / "fifo.log").c_str(), 0600);

  struct Case {
    std::string field;
    std::string value;
    std::string error;
  };
  const Case cases[] = {
      {"log_path", "/etc/evil.log", "log_path_not_allowed"},
      {"log_path", (h.logDir / ".." / "escape.log").string(), "log_path_not_allowed"},
      {"log_path", "relative.log", "log_path_not_allowed"},
      {"log_path", h.logDir.string(), "log_path_not_allowed"},
      {"log_path", (h.logDir / "link.log").string(), "log_path_not_allowed"},
      {"log_path", (h.logDir / "fifo.log").string(), "log_path_not_allowed"},
      {"log_path", (h.logDir / "dir.log").string(), "log_path_not_allowed"},
      {"log_path", (h.logDir / "file" / "core.log").string(), "mkdir_log:Not a directory"},
      {"config_path", (h.root / "missing.yaml").string(), "config_path_not_allowed"},
      {"config_path", h.root.string(), "config_path_not_allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    OrderedJson p = profile();
    p[c.field] = c.value;
    EXPECT_EQ(h.send(startCoreRequest("x", p)).value("error", ""), c.error);
  }
  // No case may have written core output through the link into /etc/passwd.
  EXPECT_EQ(readFile("/etc/passwd").find("home="), std::string::npos);
  EXPECT_FALSE(coreRunning());
}

TEST_F(SupervisionTest, RequiresTheThreePaths) {
  for (const char* field : {"executable", "config_path", "log_path"}) {
    SCOPED_TRACE(field);
    OrderedJson p = profile();
    // Each of the three paths is removed in turn from an otherwise valid profile.
    p.erase(field);
    EXPECT_EQ(h.send(startCoreRequest("x", p)).value("error", ""), "missing_required_fields");
  }
}

// Launches a binary directly with the core's argument shape, outside the service, so it is an
// orphan the startup sweep must find; pid stays -1 when posix_spawn does not start it.
pid_t spawnAs(const fs::path& exe, const std::string& config) {
  const std::string path = exe.string();
  std::vector<std::string> args = {path, "-d", "/", "-f", config};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  return pid;
}

// Starts the stand-in core through the port, as root; returns its pid, or -1 after a failure.
pid_t startCoreAt(ServiceHarness& h, const fs::path& config, const fs::path& log) {
  OrderedJson p;
  p["executable"] = testCore().string();
  p["config_path"] = config.string();
  p["log_path"] = log.string();
  const OrderedJson reply = h.send(startCoreRequest("s", p));
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  return reply["ok"] == true ? reply["data"]["pid"].get<pid_t>() : -1;
}

TEST(OrphanSweep, TerminatesStrayCoresBeforeTheServiceListens) {
  ServiceHarness h("orphans");
  const fs::path config = h.root / "core.yaml";
  std::ofstream(config) << "serve\n";
  // Three processes share identical arguments; only the test core and the copy with this
  // mixed-case name are expected to be killed, while unrelated-daemon survives.
  const fs::path mixedCase = h.root / "Mihomo-linux-amd64";
  const fs::path other = h.root / "unrelated-daemon";
  fs::copy_file(testCore(), mixedCase);
  fs::copy_file(testCore(), other);
  const pid_t core = spawnAs(testCore(), config.string());
  const pid_t mihomo = spawnAs(mixedCase, config.string());
  const pid_t bystander = spawnAs(other, config.string());
  ASSERT_GT(core, 0);
  ASSERT_GT(mihomo, 0);
  ASSERT_GT(bystander, 0);

  h.options.killOrphans = true;
  // Limits the sweep to children of the test process, so no other process on the machine is
  // touched.
  h.options.orphansOnlyChildrenOf = ::getpid();
  ASSERT_EQ(h.start(), "");
  for (pid_t pid : {core, mihomo}) {
    int status = 0;
    // They are the test's own children, so waitpid reaps them; each must have died by SIGKILL.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  EXPECT_EQ(::waitpid(bystander, nullptr, WNOHANG), 0);  // still running
  // The sweep leaves a 500 ms pause as the first one the fake sleeper records.
  EXPECT_EQ(h.fake.sleeper.pauses().front(), std::chrono::milliseconds(500));
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, nullptr, 0);
}

TEST(ServiceStop, TerminatesTheRunningCoreAndWarmsTheAdapterFirst) {
  LogWaiter log;
  ServiceHarness h("service-stop");
  // With no fake devices left, the warm-up at start must create the adapter itself.
  h.fake.tun.devices.clear();
  const fs::path config = h.root / "core.yaml";
  std::ofstream(config) << "serve\n";
  ASSERT_EQ(h.start(), "");
  // Warm-up ran before the port opened: device created, idle address set, handle released.
  EXPECT_EQ(h.fake.tun.devices.count("MiraxoVPN"), 1u);
  EXPECT_EQ(h.fake.tun.openHandles(), 0);
  ASSERT_FALSE(h.fake.commands.calls().empty());

  const pid_t pid = startCoreAt(h, config, h.logDir / "core.log");
  ASSERT_GT(pid, 0);
  // Stops the service directly, without a stopCore request; the core's exit must still be logged.
  h.service->stop();
  ASSERT_TRUE(log.waitFor("core process exited pid=" + std::to_string(pid)));
  EXPECT_NE(::kill(pid, 0), 0);
}

constexpr uid_t kDesktopUid = 65533, kStrangerUid = 65534;

// Lets other users reach the test's folders, as they can reach their own files in real life.
void openTestTmpForOtherUsers() {
  // Adds execute permission for group and others, so another uid can pass through the test folder
  // to reach files inside it.
  fs::permissions(testTmp(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
}

TEST(CallerConfig, TheCoreReadsOnlyWhatItsCallerCouldRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  openTestTmpForOtherUsers();
  ServiceHarness h("caller-config");
  h.writeConfig("{\"desktop_uid\": 65533}");
  ASSERT_EQ(h.start(), "");
  auto write = [&](const fs::path& path, fs::perms mode, uid_t owner) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "serve\n";
    fs::permissions(path, mode);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
  };
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  const auto everyone = rw | fs::perms::group_read | fs::perms::others_read;
  const fs::path open = h.root / "open.yaml", rootOnly = h.root / "root-only.yaml", own = h.root / "own.yaml",
                 hidden = h.root / "private" / "hidden.yaml";
  write(open, everyone, 0);
  write(rootOnly, rw, 0);
  write(own, rw, kDesktopUid);
  write(hidden, everyone, 0);
  // Only the owner can enter the private folder, so hidden.yaml stays out of reach for other users
  // although the file itself is readable by everyone.
  fs::permissions(hidden.parent_path(), fs::perms::owner_all);

  // A policy built directly with the test's bin and log folders, so checkConfigPath can be asked
  // about any caller uid without going through a connection.
  AccessPolicy policy({}, binDir().string(), h.logDir.string());
  struct Case {
    std::string path;
    uid_t caller;
    const char* error;
  };
  const Case cases[] = {
      {"/etc/shadow", kDesktopUid, "config_path_not_allowed"},
      {rootOnly.string(), kDesktopUid, "config_path_not_allowed"},
      {hidden.string(), kDesktopUid, "config_path_not_allowed"},  // the folder is closed to it
      {"open.yaml", kDesktopUid, "config_path_not_allowed"},      // relative to what?
      {open.string(), kDesktopUid, ""},
      {own.string(), kDesktopUid, ""},
      {"/etc/shadow", 0, ""},  // root callers keep full access
      {rootOnly.string(), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " as " + std::to_string(c.caller));
    EXPECT_EQ(policy.checkConfigPath(c.path, c.caller), c.error);
  }

  // Through the port, the caller is the user at the other end of the connection.
  OrderedJson p;
  p["executable"] = testCore().string();
  p["config_path"] = rootOnly.string();
  p["log_path"] = (h.logDir / "core.log").string();
  // The same root-only file is refused through the port for the desktop uid, matching the direct
  // policy check above.
  EXPECT_EQ(requestAsUser(h.port(), kDesktopUid, startCoreRequest("d", p).dump() + "\n"),
            "{\"id\":\"d\",\"ok\":false,\"error\":\"config_path_not_allowed\"}\n");
  p["config_path"] = own.string();
  const std::string started = requestAsUser(h.port(), kDesktopUid, startCoreRequest("d", p).dump() + "\n");
  EXPECT_EQ(started.rfind("{\"id\":\"d\",\"ok\":true", 0), 0u) << started;
  EXPECT_TRUE(h.send(command("stop", "stopCore"))["ok"].get<bool>());
}

TEST(CoreLogs, OnlyRootAndTheDesktopUserCanReadThem) {
  openTestTmpForOtherUsers();
  ServiceHarness h("core-logs");
  h.writeConfig("{\"desktop_uid\": 65533}");
  // A folder and a file left by an earlier version, open to everyone.
  fs::create_directories(h.logDir);
  // Folder 0755 and file 0644: both start readable by everyone, so the checks below show the
  // service tightens existing entries too.
  fs::permissions(h.logDir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  std::ofstream(h.logDir / "old.log") << "visited hosts\n";
  fs::permissions(h.logDir / "old.log", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_read);
  const fs::path config = h.root / "core.yaml";
  std::ofstream(config) << "serve\n";
  ASSERT_EQ(h.start(), "");

  // One log in a folder that does not exist yet and one pre-existing log; each core is stopped
  // before the next start.
  for (const char* log : {"nested/core.log", "old.log"}) {
    ASSERT_GT(startCoreAt(h, config, h.logDir / log), 0) << log;
    EXPECT_TRUE(h.send(command("stop", "stopCore"))["ok"].get<bool>());
  }
  const fs::path files[] = {h.logDir / "nested/core.log", h.logDir / "old.log"};
  for (const fs::path& path : {h.logDir, h.logDir / "nested", files[0], files[1]}) {
    SCOPED_TRACE(path.string());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07, 0u);   // nothing for others
    EXPECT_EQ(st.st_mode & 020, 0u);  // nor writable through the group class
    // Masks 07 and 020 clear every bit for others and group write; the owner bits must be exactly
    // rwx for folders and rw for files.
    EXPECT_EQ(st.st_mode & 0700, S_ISDIR(st.st_mode) ? 0700u : 0600u);
  }
  // The mode checks above run as any user; reading files as other uids needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as other users";
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    EXPECT_TRUE(readableAs(kDesktopUid, file));
    EXPECT_FALSE(readableAs(kStrangerUid, file));
  }
}

TEST(ServiceStop, WaitsNeitherForASilentClientNorForTheCore) {
  LogWaiter log;
  ServiceHarness h("service-stop-quick");
  // With a 60 s grace the test's 10 s bound can only hold if the service's end does not wait out
  // the grace for the core.
  h.options.killGrace = std::chrono::seconds(60);  // the core would have this long to end
  const fs::path config = h.root / "core.yaml";
  std::ofstream(config) << "ignore-term\n";
  ASSERT_EQ(h.start(), "");  // connections get the 30 s deadline

  const pid_t pid = startCoreAt(h, config, h.logDir / "core.log");
  ASSERT_GT(pid, 0);
  // The core ignores SIGTERM only once its handler is in place, which its first line signals.
  ASSERT_TRUE(waitForCoreLines(h.logDir / "core.log", 1));  // its SIGTERM handler is in place

  const int silent = connectLoopback(h.port());
  ASSERT_GE(silent, 0);
  // Connections are taken in order: once this one is answered, the silent one is being served.
  ASSERT_EQ(h.send(command("later", "status"))["id"], "later");

  const auto started = std::chrono::steady_clock::now();
  h.service.reset();  // the stop control, then the end of the service
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // seen, not waitFor: the core's exit must already be logged when reset returns.
  EXPECT_TRUE(log.seen("core process exited pid=" + std::to_string(pid)));
  EXPECT_EQ(readToEnd(silent), "");  // dropped without a reply
  ::close(silent);
}

}  // namespace
}  // namespace miraxo::tun::testing
