/*
 * Assembles the helper service: Impl owns the platform, adapter, policy, supervisor and IPC
 * server, and dispatch turns each request line into one reply line. start must run first. It
 * sweeps stray cores, loads the configuration, builds the policy and supervisor, warms the
 * adapter, then listens and runs the server. stop closes the server, sets cancel and ends the core
 * without waiting. The destructor then kills the remaining cores, wakes sleeping tasks and waits
 * for every task.
 */
#include "service.h"

#include "adapter.h"
#include "ipc_server.h"
#include "logger.h"
#include "platform/adapter_system.h"
#include "supervisor.h"
#include "tasks.h"

namespace miraxo::tun {

// Members are destroyed in reverse order, so the server goes before the supervisor, and the
// supervisor before the policy and adapter it refers to.
struct HelperService::Impl {
  Platform platform;
  ServiceOptions options;
  StopSignal cancel;
  TaskGroup tasks;
  Adapter adapter;
  std::unique_ptr<AccessPolicy> policy;
  std::unique_ptr<CoreSupervisor> supervisor;
  std::unique_ptr<IpcServer> server;
  bool stopped = false;

  Impl(Platform p, ServiceOptions o)
      : platform(p), options(std::move(o)), adapter(p.tun, p.commands, p.sleeper, kAdapterName) {
    // The default identify asks the platform who is on the connection.
    if (!options.identify) options.identify = [](Connection c) { return callerOf(c); };
  }

  // Always returns a line. Undecodable input answers with an empty id and invalid_json, a handler
  // that throws gives internal_error, and a reply that cannot be encoded falls back to
  // marshal_failed.
  std::string dispatch(const std::string& line, Connection connection) {
    const auto cmd = decodeIpcCmd(line);
    if (!cmd) return encodeIpcResp(IpcResp::failure("", "invalid_json"));
    IpcResp resp;
    try {
      resp = route(*cmd, connection);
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

  IpcResp route(const IpcCmd& cmd, Connection connection) {
    // status is answered without any caller check.
    if (cmd.cmd == "status") return supervisor->handleStatus(cmd.id);
    const bool privileged =
        cmd.cmd == "startCore" || cmd.cmd == "stopCore" || cmd.cmd == "setIdle" || cmd.cmd == "cleanup";
    if (!privileged) return IpcResp::failure(cmd.id, "unknown_cmd:" + cmd.cmd);
    // Anyone on the machine can reach the port; only root (SYSTEM and administrators) and the
    // user recorded at install may drive it.
    const auto caller = options.identify(connection);
    if (!policy->callerAllowed(caller)) {
      logf("ipc: %s refused for %s", cmd.cmd.c_str(), describeCaller(caller).c_str());
      return IpcResp::failure(cmd.id, "caller_not_allowed");
    }
    if (cmd.cmd == "startCore") return supervisor->handleStartCore(cmd.id, cmd.profile, *caller);
    if (cmd.cmd == "stopCore") return supervisor->handleStopCore(cmd.id);
    if (cmd.cmd == "setIdle") return adapter.handleSetIdle(cmd.id);
    // Only cleanup reaches this point.
    return supervisor->handleCleanup(cmd.id);
  }
};

HelperService::HelperService(Platform platform, ServiceOptions options)
    : _impl(std::make_unique<Impl>(platform, std::move(options))) {}

HelperService::~HelperService() {
  stop();
  // The service is ending as its process would: the cores go with it and nothing waits for them.
  if (_impl->supervisor) _impl->supervisor->killAll();
  // Wakes tasks blocked in the sleeper before waiting for all tasks to finish.
  _impl->platform.sleeper.interrupt();
  _impl->tasks.wait();
}

std::string HelperService::start() {
  auto& o = _impl->options;
  logf("service: starting version=%s build=%s", kVersion, kBuild);
  // Runs before the server listens, so no request can start a core that the sweep would then kill.
  if (o.killOrphans) killOrphanCorePIDs(_impl->platform.sleeper, o.orphansOnlyChildrenOf);

  std::string problem;
  // A configuration problem is only logged; the policy is built from whatever loadHelperConfig
  // returned.
  HelperConfig config = loadHelperConfig(o.helperConfigPath, problem);
  if (!problem.empty())
    logf("service: helper configuration %s: %s", o.helperConfigPath.c_str(), problem.c_str());
  std::string helperDir = o.helperDir;
  if (helperDir.empty()) {
    std::string error;
    helperDir = folderOf(selfExecutablePath(error));
  }
  _impl->policy = std::make_unique<AccessPolicy>(std::move(config), helperDir, o.coreLogDir);
  if (auto e = _impl->policy->prepareLogDir(); !e.empty()) {
    logf("service: core log folder %s unusable (%s), startCore will refuse every log path",
         o.coreLogDir.c_str(), e.c_str());
  }
  SupervisorOptions supervision;
  supervision.killGrace = o.killGrace;
  supervision.resolvePath = o.resolvePath;
  supervision.clearLeftoverRouting = [commands = &_impl->platform.commands] {
    removeLeftoverRouting(*commands);
  };
  _impl->supervisor = std::make_unique<CoreSupervisor>(
      _impl->adapter, *_impl->policy, _impl->platform.sleeper, _impl->tasks, _impl->cancel, supervision);
  _impl->adapter.warmUp();

  _impl->server = std::make_unique<IpcServer>(
      [impl = _impl.get()](const std::string& line, Connection c) { return impl->dispatch(line, c); },
      _impl->tasks, o.connectionDeadline);
  // On a listen failure the server is dropped, so port() reports 0, and the error text goes back
  // to the caller.
  if (auto e = _impl->server->listen(o.port, _impl->platform.sleeper); !e.empty()) {
    logf("service: %s", e.c_str());
    _impl->server.reset();
    return e;
  }
  _impl->server->run();
  return {};
}

void HelperService::stop() {
  // The stopped flag makes the destructor's call after an explicit stop do nothing.
  if (_impl->stopped) return;
  _impl->stopped = true;
  if (_impl->server) _impl->server->stop();
  _impl->cancel.set();
  if (_impl->supervisor) _impl->supervisor->stopForService();
}

std::uint16_t HelperService::port() const {
  return _impl->server ? _impl->server->port() : 0;
}

std::string HelperService::handleLine(const std::string& line, Connection connection) {
  return _impl->dispatch(line, connection);
}

}  // namespace miraxo::tun
