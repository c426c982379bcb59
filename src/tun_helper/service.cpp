#include "service.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "access_policy.h"
#include "adapter.h"
#include "ipc_client.h"
#include "ipc_server.h"
#include "logger.h"
#include "platform/linux/leftover_routing.h"
#include "platform/linux/linux_platform.h"
#include "platform/process.h"
#include "supervisor.h"
#include "tasks.h"

namespace miraxo::tun {
namespace {

std::string ownDirectory() {
  std::string error;
  const std::string exe = selfExecutablePath(error);
  const auto slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

}  // namespace

struct HelperService::Impl {
  Platform platform;
  ServiceOptions options;
  int cancelFd;
  TaskGroup tasks;
  Adapter adapter;
  std::unique_ptr<AccessPolicy> policy;
  std::unique_ptr<CoreSupervisor> supervisor;
  std::unique_ptr<IpcServer> server;
  bool stopped = false;

  Impl(Platform p, ServiceOptions o)
      : platform(p),
        options(std::move(o)),
        cancelFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        adapter(p.tun, p.commands, p.sleeper, kAdapterName) {}

  std::string dispatch(const std::string& line, int fd) {
    const auto cmd = decodeIpcCmd(line);
    if (!cmd) return encodeIpcResp(IpcResp::failure("", "invalid_json"));
    IpcResp resp;
    try {
      resp = route(*cmd, fd);
    } catch (const std::exception& e) {
      logf("ipc: %s failed: %s", cmd->cmd.c_str(), e.what());
      resp = IpcResp::failure(cmd->id, "internal_error");
    }
    try {
      return encodeIpcResp(resp);
    } catch (const std::exception&) {
      return encodeIpcResp(IpcResp::failure(cmd->id, "marshal_failed"));
    }
  }

  IpcResp route(const IpcCmd& cmd, int fd) {
    if (cmd.cmd == "status") return supervisor->handleStatus(cmd.id);
    const bool privileged =
        cmd.cmd == "startCore" || cmd.cmd == "stopCore" || cmd.cmd == "setIdle" || cmd.cmd == "cleanup";
    if (!privileged) return IpcResp::failure(cmd.id, "unknown_cmd:" + cmd.cmd);
    // Anyone on the machine can reach the port; only root and the desktop user may drive it.
    const auto uid = fd >= 0 ? peerUid(fd) : std::optional<uid_t>(::geteuid());
    if (!policy->callerAllowed(uid)) {
      logf("ipc: %s refused for uid=%ld", cmd.cmd.c_str(), uid ? static_cast<long>(*uid) : -1L);
      return IpcResp::failure(cmd.id, "caller_not_allowed");
    }
    if (cmd.cmd == "startCore") return supervisor->handleStartCore(cmd.id, cmd.profile, *uid);
    if (cmd.cmd == "stopCore") return supervisor->handleStopCore(cmd.id);
    if (cmd.cmd == "setIdle") return adapter.handleSetIdle(cmd.id);
    return supervisor->handleCleanup(cmd.id);
  }
};

HelperService::HelperService(Platform platform, ServiceOptions options)
    : _impl(std::make_unique<Impl>(platform, std::move(options))) {}

HelperService::~HelperService() {
  stop();
  // The service is ending as its process would: the cores go with it and nothing waits for them.
  if (_impl->supervisor) _impl->supervisor->killAll();
  _impl->platform.sleeper.interrupt();
  _impl->tasks.wait();
  if (_impl->cancelFd >= 0) ::close(_impl->cancelFd);
}

std::string HelperService::start() {
  auto& o = _impl->options;
  logf("service: starting version=%s build=%s", kVersion, kBuild);
  if (o.killOrphans) killOrphanCorePIDs(_impl->platform.sleeper, o.orphansOnlyChildrenOf);

  std::string problem;
  HelperConfig config = loadHelperConfig(o.helperConfigPath, problem);
  if (!problem.empty())
    logf("service: helper configuration %s: %s", o.helperConfigPath.c_str(), problem.c_str());
  _impl->policy = std::make_unique<AccessPolicy>(
      std::move(config), o.helperDir.empty() ? ownDirectory() : o.helperDir, o.coreLogDir);
  if (auto e = _impl->policy->prepareLogDir(); !e.empty()) {
    logf("service: core log folder %s unusable (%s), startCore will refuse every log path",
         o.coreLogDir.c_str(), e.c_str());
  }
  SupervisorOptions supervision;
  supervision.killGrace = o.killGrace;
  supervision.clearLeftoverRouting = [commands = &_impl->platform.commands] {
    removeLeftoverRouting(*commands);
  };
  _impl->supervisor = std::make_unique<CoreSupervisor>(
      _impl->adapter, *_impl->policy, _impl->platform.sleeper, _impl->tasks, _impl->cancelFd, supervision);
  _impl->adapter.warmUp();

  _impl->server = std::make_unique<IpcServer>(
      [impl = _impl.get()](const std::string& line, int fd) { return impl->dispatch(line, fd); },
      _impl->tasks, o.connectionDeadline);
  if (auto e = _impl->server->listen(o.port, _impl->platform.sleeper); !e.empty()) {
    logf("service: %s", e.c_str());
    _impl->server.reset();
    return e;
  }
  _impl->server->run();
  return {};
}

void HelperService::stop() {
  if (_impl->stopped) return;
  _impl->stopped = true;
  if (_impl->server) _impl->server->stop();
  if (_impl->cancelFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(_impl->cancelFd, &one, sizeof one);
  }
  if (_impl->supervisor) _impl->supervisor->stopForService();
}

std::uint16_t HelperService::port() const {
  return _impl->server ? _impl->server->port() : 0;
}

std::string HelperService::handleLine(const std::string& line, int connectionFd) {
  return _impl->dispatch(line, connectionFd);
}

// ---------------------------------------------------------------------------------------------

namespace {

// Readiness and state reports to systemd (the notify protocol is one datagram per report).
void notifyServiceManager(const char* state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || (path[0] != '/' && path[0] != '@') ||
      std::strlen(path) >= sizeof(sockaddr_un::sun_path)) {
    return;
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path);
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(path));
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
  [[maybe_unused]] auto n =
      ::sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
  ::close(fd);
}

}  // namespace

int runServiceMode() {
  // systemd marks the processes it starts; anything else is a console run.
  if (std::getenv("INVOCATION_ID") == nullptr && std::getenv("NOTIFY_SOCKET") == nullptr) return 1;

  // Stop controls arrive as signals; block them everywhere and take them on this thread.
  sigset_t controls;
  sigemptyset(&controls);
  sigaddset(&controls, SIGTERM);
  sigaddset(&controls, SIGINT);
  sigaddset(&controls, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &controls, nullptr);

  LinuxCommandRunner commands;
  SystemdServiceManager services(commands);
  LinuxTunDevices tun;
  RealSleeper sleeper;
  ServiceOptions options;
  options.port = configuredPort();
  HelperService service(Platform{services, tun, commands, sleeper}, options);
  notifyServiceManager("STATUS=starting");
  if (!service.start().empty()) return 2;
  notifyServiceManager("READY=1");
  logf("service: running");
  for (;;) {
    int sig = 0;
    if (::sigwait(&controls, &sig) != 0) continue;
    if (sig == SIGTERM || sig == SIGINT) break;
  }
  notifyServiceManager("STOPPING=1");
  logf("service: stop requested");
  service.stop();
  return 0;
}

}  // namespace miraxo::tun
