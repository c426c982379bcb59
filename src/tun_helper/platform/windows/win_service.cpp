#include "platform/windows/win_service.h"

#include "adapter.h"
#include "ipc_client.h"
#include "logger.h"
#include "platform/windows/win_ipc.h"
#include "platform/windows/win_platform.h"
#include "platform/windows/win_supervisor.h"
#include "platform/windows/win_util.h"
#include "tasks.h"

namespace miraxo::tun {

struct WinHelperService::Impl {
  Platform platform;
  WinServiceOptions options;
  UniqueHandle cancelEvent{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  TaskGroup tasks;
  Adapter adapter;
  std::unique_ptr<WinAccessPolicy> policy;
  std::unique_ptr<WinCoreSupervisor> supervisor;
  std::unique_ptr<WinIpcServer> server;
  bool stopped = false;

  Impl(Platform p, WinServiceOptions o)
      : platform(p), options(std::move(o)), adapter(p.tun, p.commands, p.sleeper, kAdapterName) {
    if (!options.identify) options.identify = [](SOCKET s) { return callerOf(s); };
  }

  std::string dispatch(const std::string& line, SOCKET peer) {
    const auto cmd = decodeIpcCmd(line);
    if (!cmd) return encodeIpcResp(IpcResp::failure("", "invalid_json"));
    IpcResp resp;
    try {
      resp = route(*cmd, peer);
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

  IpcResp route(const IpcCmd& cmd, SOCKET peer) {
    if (cmd.cmd == "status") return supervisor->handleStatus(cmd.id);
    const bool privileged =
        cmd.cmd == "startCore" || cmd.cmd == "stopCore" || cmd.cmd == "setIdle" || cmd.cmd == "cleanup";
    if (!privileged) return IpcResp::failure(cmd.id, "unknown_cmd:" + cmd.cmd);
    // Every local program can reach the port; only SYSTEM, administrators and the user who
    // installed the service may drive it.
    const auto caller = options.identify(peer);
    if (!policy->callerAllowed(caller)) {
      logf("ipc: %s refused for %s", cmd.cmd.c_str(), caller ? caller->sid.c_str() : "an unknown caller");
      return IpcResp::failure(cmd.id, "caller_not_allowed");
    }
    if (cmd.cmd == "startCore") return supervisor->handleStartCore(cmd.id, cmd.profile, *caller);
    if (cmd.cmd == "stopCore") return supervisor->handleStopCore(cmd.id);
    if (cmd.cmd == "setIdle") return adapter.handleSetIdle(cmd.id);
    return supervisor->handleCleanup(cmd.id);
  }
};

WinHelperService::WinHelperService(Platform platform, WinServiceOptions options)
    : _impl(std::make_unique<Impl>(platform, std::move(options))) {}

WinHelperService::~WinHelperService() {
  stop();
  if (_impl->supervisor) _impl->supervisor->killAll();
  _impl->platform.sleeper.interrupt();
  // Connection handlers use the server until they end (promptly, once it has stopped).
  if (_impl->server) _impl->server->join();
  _impl->tasks.wait();
  _impl->server.reset();
}

std::string WinHelperService::start() {
  auto& o = _impl->options;
  logf("service: starting version=%s build=%s", kVersion, kBuild);
  if (o.killOrphans) killOrphanCorePIDs(_impl->platform.sleeper, o.orphansOnlyChildrenOf);

  std::string helperDir = o.helperDir;
  if (helperDir.empty()) {
    std::string error;
    helperDir = parentDirectory(selfExecutablePath(error));
  }
  _impl->policy = std::make_unique<WinAccessPolicy>(
      o.config, helperDir, o.coreLogDir.empty() ? defaultCoreLogDir() : o.coreLogDir);
  if (auto e = _impl->policy->prepareLogDir(); !e.empty()) {
    logf("service: core log folder %s unusable (%s), startCore will refuse every log path",
         _impl->policy->logDir().c_str(), e.c_str());
  }
  WinSupervisorOptions supervision;
  supervision.resolvePath = o.resolvePath;
  _impl->supervisor =
      std::make_unique<WinCoreSupervisor>(_impl->adapter, *_impl->policy, _impl->platform.sleeper,
                                          _impl->tasks, _impl->cancelEvent.get(), supervision);
  _impl->adapter.warmUp();

  _impl->server = std::make_unique<WinIpcServer>(
      [impl = _impl.get()](const std::string& line, SOCKET peer) { return impl->dispatch(line, peer); },
      _impl->tasks, o.connectionDeadline);
  if (auto e = _impl->server->listen(o.port, _impl->platform.sleeper); !e.empty()) {
    logf("service: %s", e.c_str());
    _impl->server.reset();
    return e;
  }
  _impl->server->run();
  return {};
}

void WinHelperService::stop() {
  if (_impl->stopped) return;
  _impl->stopped = true;
  if (_impl->server) _impl->server->stop();
  ::SetEvent(_impl->cancelEvent.get());
  if (_impl->supervisor) _impl->supervisor->stopForService();
}

std::uint16_t WinHelperService::port() const {
  return _impl->server ? _impl->server->port() : 0;
}

// ---------------------------------------------------------------------------------------------

namespace {

SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
HANDLE gStopEvent = nullptr;

void report(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0) {
  static DWORD checkPoint = 1;
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exitCode;
  status.dwWaitHint = waitHint;
  status.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : checkPoint++;
  ::SetServiceStatus(gStatusHandle, &status);
}

DWORD WINAPI tunSvcHandler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      report(SERVICE_STOP_PENDING, NO_ERROR, 5000);
      ::SetEvent(gStopEvent);
      return NO_ERROR;
    default:
      // Interrogate and anything else: the state is unchanged.
      report(SERVICE_RUNNING);
      return NO_ERROR;
  }
}

void WINAPI serviceMain(DWORD, wchar_t**) {
  gStatusHandle = ::RegisterServiceCtrlHandlerExW(widen(kServiceName).c_str(), tunSvcHandler, nullptr);
  if (gStatusHandle == nullptr) return;
  report(SERVICE_START_PENDING, NO_ERROR, 30000);
  gStopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

  DWORD exitCode = NO_ERROR;
  {
    WinCommandRunner commands;
    ScmServiceManager services;
    WintunDevices tun;
    RealSleeper sleeper;
    WinServiceOptions options;
    options.port = configuredPort();
    options.config = loadWinHelperConfig(kServiceName);
    WinHelperService service(Platform{services, tun, commands, sleeper}, options);
    if (!service.start().empty()) {
      exitCode = 2;  // a Win32 exit code: the port could not be bound
    } else {
      report(SERVICE_RUNNING);
      logf("service: running");
      ::WaitForSingleObject(gStopEvent, INFINITE);
      logf("service: stop requested");
      service.stop();
    }
  }
  report(SERVICE_STOPPED, exitCode);
}

}  // namespace

int runServiceMode() {
  std::wstring name = widen(kServiceName);
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), serviceMain}, {nullptr, nullptr}};
  // Fails at once (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) when not started by the service manager.
  if (!::StartServiceCtrlDispatcherW(table)) return 1;
  return 0;
}

}  // namespace miraxo::tun
