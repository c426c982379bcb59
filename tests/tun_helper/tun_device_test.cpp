// The real virtual adapter, inside a private network namespace so the machine's own network is
// never touched. Needs root and /dev/net/tun.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "adapter.h"
#include "platform/linux/linux_platform.h"

namespace miraxo::tun {
namespace {

bool hasDevice(TunDevices& tun, const std::string& name) {
  std::string error;
  const auto names = tun.list(error);
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Runs in the child, inside the new namespaces; returns "" or what went wrong.
std::string exerciseAdapter() {
  LinuxTunDevices tun;
  LinuxCommandRunner commands;
  RealSleeper sleeper;
  Adapter adapter(tun, commands, sleeper);

  if (hasDevice(tun, "MiraxoVPN")) return "device present before warm-up";
  adapter.warmUp();
  if (!hasDevice(tun, "MiraxoVPN")) return "warm-up did not leave a persistent device";
  const CommandResult addr = commands.run({"ip", "-o", "-4", "addr", "show", "dev", "MiraxoVPN"});
  if (addr.output.find("169.254.0.1/24") == std::string::npos) return "idle address missing: " + addr.output;

  // A second warm-up reopens the same device; setIdle works on it.
  adapter.rewarmAdapter();
  if (!adapter.handleSetIdle("i").ok) return "setIdle failed";

  // A second device matching the name pattern goes with cleanup; an unrelated one stays.
  std::string error;
  for (const char* name : {"miraxovpn2", "othertun"}) {
    const int fd = tun.create(name, error);
    if (fd < 0) return std::string("create ") + name + ": " + error;
    tun.close(fd);
  }
  const IpcResp resp = adapter.handleCleanup("c");
  if (!resp.ok) return "cleanup failed: " + resp.error;
  if (hasDevice(tun, "MiraxoVPN") || hasDevice(tun, "miraxovpn2")) return "cleanup left a device";
  if (!hasDevice(tun, "othertun")) return "cleanup removed an unrelated device";
  return {};
}

TEST(TunDevice, WarmsUpSetsIdleAndCleansUpInANetworkNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces and tun devices";
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/net/tun is not available";
  if (::access("/usr/sbin/ip", X_OK) != 0 && ::access("/sbin/ip", X_OK) != 0 &&
      ::access("/usr/bin/ip", X_OK) != 0) {
    GTEST_SKIP() << "the ip tool (iproute2) is not installed";
  }
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string result;
    // A private mount of /sys shows the new namespace's devices instead of the host's.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
      result = "skip: cannot create namespaces";
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
               ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
      result = "skip: cannot mount a private /sys";
    } else {
      result = exerciseAdapter();
    }
    [[maybe_unused]] auto n = ::write(out[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string result;
  char buf[1024];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  if (result.rfind("skip: ", 0) == 0) GTEST_SKIP() << result.substr(6);
  EXPECT_EQ(result, "");
}

}  // namespace
}  // namespace miraxo::tun
