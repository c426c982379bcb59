/*
 * Keeps at most one proxy core: handleStartCore checks the profile's paths, launches the core,
 * puts it in a kill-on-close group before resume() and hands it to an exit-waiter task. Stop,
 * cleanup, service stop and the owner monitor end it. The supervisor's shared state (_core, _job,
 * _terminating, _ownerPid) is read and changed under _mu. Each CoreProcess has its own mutex and
 * condition variable, which the waiter signals. A core counts as running only while it is held and
 * not marked exited, so a dead core is cleared by its waiter or by the next start.
 */
#include "supervisor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "constants.h"
#include "logger.h"

namespace miraxo::tun {

// One launched core, shared by _core, the exit waiter, grace tasks and weak entries in
// _terminating; exited turns true once, under mutex, after the child's wait returns.
struct CoreSupervisor::CoreProcess {
  std::unique_ptr<ChildProcess> child;
  OutputFile log;  // closed by the exit waiter
  std::mutex mutex;
  std::condition_variable cv;
  bool exited = false;

  // Asks the core to end, or kills it, unless it is known to have exited (its id is held until
  // the waiter releases it, so it cannot have been reused).
  void stop(bool force) {
    std::lock_guard lock(mutex);
    if (exited) return;
    child->terminate(force);
  }
  // True as soon as the waiter has marked the exit, false once the timeout passes; with a zero
  // timeout it only checks the flag.
  bool waitExit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [this] { return exited; });
  }
  bool hasExited() {
    std::lock_guard lock(mutex);
    return exited;
  }
};

CoreSupervisor::CoreSupervisor(Adapter& adapter, const AccessPolicy& policy, Sleeper& sleeper,
                               TaskGroup& tasks, const StopSignal& cancel, SupervisorOptions options)
    : _adapter(adapter),
      _policy(policy),
      _sleeper(sleeper),
      _tasks(tasks),
      _cancel(cancel),
      _options(std::move(options)) {
  // Unless replaced, every profile path is passed through resolveNetworkPath before it is checked
  // or used.
  if (!_options.resolvePath)
    _options.resolvePath = [](const std::string& p) { return resolveNetworkPath(p); };
}

CoreSupervisor::~CoreSupervisor() {
  // Drops the supervisor's reference to the kill-on-close group under the lock; the exit waiter
  // holds it only weakly.
  std::lock_guard lock(_mu);
  _job.reset();
}

// Caller holds _mu.
bool CoreSupervisor::runningLocked() const {
  return _core && !_core->hasExited();
}

ProcessId CoreSupervisor::ownerPid() {
  std::lock_guard lock(_mu);
  return _ownerPid;
}

IpcResp CoreSupervisor::handleStatus(const std::string& id) {
  bool running;
  {
    std::lock_guard lock(_mu);
    running = runningLocked();
  }
  OrderedJson data;
  data["version"] = kVersion;
  data["adapter_exists"] = true;
  data["core_running"] = running;
  return IpcResp::success(id, data);
}

IpcResp CoreSupervisor::handleStartCore(const std::string& id, const std::string& rawProfile,
                                        const CallerIdentity& caller) {
  StartCoreProfile profile;
  try {
    profile = decodeStartCoreProfile(rawProfile);
  } catch (const std::exception& e) {
    return IpcResp::failure(id, std::string("invalid_profile:") + e.what());
  }
  // All three paths are required; homeDir may be empty.
  if (profile.executable.empty() || profile.configPath.empty() || profile.logPath.empty()) {
    return IpcResp::failure(id, "missing_required_fields");
  }
  const auto& resolve = _options.resolvePath;
  const std::string exe = resolve(profile.executable);
  const std::string cfg = resolve(profile.configPath);
  // An empty homeDir stays empty, so the core's -d argument falls back to the executable's folder
  // below.
  const std::string home = profile.homeDir.empty() ? std::string() : resolve(profile.homeDir);
  const std::string logPath = resolve(profile.logPath);
  logf("startCore: resolved paths exe=%s cfg=%s home=%s log=%s", exe.c_str(), cfg.c_str(), home.c_str(),
       logPath.c_str());

  // The path checks run before the lock, but a running core is answered first.
  std::string program;
  // checkExecutable also fills program, the path actually launched. Only the first refusal is
  // kept, and it is answered only after the running-core check.
  std::string refused = _policy.checkExecutable(exe, program);
  if (!refused.empty()) {
    logf("startCore: refused executable %s", exe.c_str());
  } else if (refused = _policy.checkConfigPath(cfg, caller); !refused.empty()) {
    logf("startCore: refused config path %s for %s", cfg.c_str(), describeCaller(caller).c_str());
  } else if (refused = _policy.checkLogPath(logPath); !refused.empty()) {
    logf("startCore: refused log path %s", logPath.c_str());
  }

  std::lock_guard lock(_mu);
  // A core that has exited but has not yet been cleared by its waiter is dropped here with its
  // job, so the new start is not refused.
  if (_core) {
    if (!_core->hasExited()) return IpcResp::failure(id, "core_already_running");
    _core.reset();
    _job.reset();
  }
  if (!refused.empty()) return IpcResp::failure(id, refused);
  std::string error;
  OutputFile log = _policy.openLog(logPath, error);
  if (!log) return IpcResp::failure(id, error);

  const std::string exeDir = folderOf(program);
  SpawnRequest request;
  request.executable = program;
  request.arguments = {"-d", home.empty() ? exeDir : home, "-f", cfg};
  request.workingDir = exeDir;
  request.output = log.native();
  // The core writes to the log's native handle; the file stays open in CoreProcess until the exit
  // waiter closes it.
  auto child = _launcher.spawn(request, error);
  if (!child) return IpcResp::failure(id, "start_process:" + error);
  auto core = std::make_shared<CoreProcess>();
  core->child = std::move(child);
  core->log = std::move(log);
  _core = core;
  logf("startCore ok: pid=%lld exe=%s", core->child->pid(), program.c_str());

  std::string jobError;
  // A group that cannot be made is only logged: the core still runs, just not tied to the helper's
  // lifetime.
  _job = CoreJob::create(*core->child, jobError);
  if (!_job) logf("startCore: kill-on-close group failed (orphan protection disabled): %s", jobError.c_str());
  core->child->resume();

  // A new owner pid starts another monitor. The same pid, or one of zero or less, starts none and
  // keeps the current owner. An older monitor stays alive but checks _ownerPid before acting.
  if (profile.ownerPid > 0 && profile.ownerPid != _ownerPid) {
    _ownerPid = profile.ownerPid;
    const ProcessId owner = profile.ownerPid;
    _tasks.spawn([this, owner] { monitorOwnerProcess(owner); });
  }
  // The waiter holds the core strongly and the job weakly, so resetting _job elsewhere is not held
  // back by the waiter.
  if (!_tasks.spawn([this, core, job = std::weak_ptr<CoreJob>(_job)] { exitWaiter(core, job); })) {
    // Without a waiter the exit would never be noticed; do not leave a core nobody watches.
    core->stop(true);
    _core.reset();
    _job.reset();
    return IpcResp::failure(id, "start_process:" + errnoText(EAGAIN));
  }
  OrderedJson data;
  data["pid"] = core->child->pid();
  return IpcResp::success(id, data);
}

void CoreSupervisor::exitWaiter(std::shared_ptr<CoreProcess> core, std::weak_ptr<CoreJob> job) {
  // If the group still exists, complete() is called on it before the wait.
  if (auto j = job.lock()) j->complete();
  // Blocks this task until the child ends; only then is exited set, so later stop() calls do
  // nothing and waitExit callers wake.
  core->child->waitForExit();
  {
    std::lock_guard lock(core->mutex);
    core->exited = true;
  }
  core->cv.notify_all();
  core->log.reset();
  {
    std::lock_guard lock(_mu);
    // Clears the slot only if it still holds this core, so a newer core started meanwhile keeps
    // its job.
    if (_core == core) {
      _core.reset();
      _job.reset();
    }
  }
  // Comes after exited is set under the core's mutex, so stop() can no longer signal a process id
  // that might be reused.
  core->child->release();
  logf("startCore: core process exited pid=%lld", core->child->pid());
  // The adapter is re-warmed 300 ms after the exit, only when sleepFor returns true.
  if (_sleeper.sleepFor(std::chrono::milliseconds(300))) _adapter.rewarmAdapter();
}

// Asked first so that the core can take down its routes; killed when it does not end in time.
void CoreSupervisor::terminate(const std::shared_ptr<CoreProcess>& core) {
  // Callers hold _mu. Expired entries are pruned first; the grace task keeps the core alive until
  // it has ended or been killed.
  core->stop(false);
  std::erase_if(_terminating, [](const std::weak_ptr<CoreProcess>& c) { return c.expired(); });
  _terminating.push_back(core);
  const auto grace = _options.killGrace;
  _tasks.spawn([core, grace] {
    if (!core->waitExit(grace)) core->stop(true);
  });
}

IpcResp CoreSupervisor::handleStopCore(const std::string& id) {
  std::lock_guard lock(_mu);
  if (!runningLocked()) {
    logf("stopCore: core not running, nothing to stop");
    // A core that died keeps traffic blocked until this stop.
    if (_options.clearLeftoverRouting) _options.clearLeftoverRouting();
    return IpcResp::success(id, OrderedJson("not_running"));
  }
  const auto core = _core;
  core->stop(false);
  // With killGrace 2000 ms and stopWait 5000 ms: ask, wait 2000 ms, kill, then wait the remaining
  // 3000 ms. The call never waits past stopWait and holds _mu throughout. A killGrace above
  // stopWait leaves zero for the second wait.
  const auto grace = std::min(_options.killGrace, _options.stopWait);
  if (!core->waitExit(grace)) {
    core->stop(true);
    if (!core->waitExit(_options.stopWait - grace))
      logf("stopCore: wait timeout, process may still be running");
  }
  // The core is forgotten even after a timed-out wait.
  _core.reset();
  _job.reset();
  if (_options.clearLeftoverRouting) _options.clearLeftoverRouting();
  logf("stopCore ok: core process terminated");
  // The re-warm runs after 500 ms on a task, so the reply is not delayed.
  _tasks.spawn([this] {
    if (_sleeper.sleepFor(std::chrono::milliseconds(500))) _adapter.rewarmAdapter();
  });
  return IpcResp::success(id);
}

IpcResp CoreSupervisor::handleCleanup(const std::string& id) {
  std::lock_guard lock(_mu);
  // Runs under _mu, so no start or stop interleaves with routing removal and the adapter's
  // cleanup.
  if (_options.clearLeftoverRouting) _options.clearLeftoverRouting();
  return _adapter.handleCleanup(id);
}

void CoreSupervisor::stopForService() {
  std::lock_guard lock(_mu);
  // _core is cleared at once, whether or not the core has ended; terminate's task gives it
  // killGrace and then kills it.
  if (runningLocked()) terminate(_core);
  _core.reset();
}

void CoreSupervisor::killAll() {
  std::lock_guard lock(_mu);
  // The group reference goes first; then every core still held from a terminate is killed without
  // its grace period.
  _job.reset();
  for (const auto& weak : _terminating) {
    if (auto core = weak.lock()) core->stop(true);
  }
  _terminating.clear();
}

void CoreSupervisor::monitorOwnerProcess(ProcessId pid) {
  std::string error;
  auto watch = ProcessWatch::open(pid, error);
  // The owner is cleared only if it is still this pid; a newer owner is left as it is.
  if (!watch) {
    logf("monitor_owner: cannot open pid=%lld (%s), monitoring disabled", pid, error.c_str());
    std::lock_guard lock(_mu);
    if (_ownerPid == pid) _ownerPid = 0;
    return;
  }
  logf("monitor_owner: watching miraxovpn pid=%lld", pid);
  for (;;) {
    // Waits in steps of ownerWaitStep; any other result loops and waits again. The cancel signal
    // ends the monitor without touching the core.
    const auto r = watch->wait(_options.ownerWaitStep, &_cancel);
    if (r == ProcessWatch::Result::exited) break;
    if (r == ProcessWatch::Result::cancelled) return;
    if (r == ProcessWatch::Result::failed) {
      // A wait that fails outright cannot tell anything: stop watching rather than spin.
      logf("monitor_owner: wait on pid=%lld failed (%s), monitoring disabled", pid, watch->error().c_str());
      std::lock_guard lock(_mu);
      if (_ownerPid == pid) _ownerPid = 0;
      return;
    }
  }
  logf("monitor_owner: owner pid=%lld has exited, stopping core", pid);
  std::lock_guard lock(_mu);
  // A newer owner has its own monitor; this owner's exit must not take its core down.
  if (_ownerPid != pid) {
    logf("monitor_owner: pid=%lld is no longer the owner, nothing to stop", pid);
    return;
  }
  // Clearing the owner lets a later start with the same pid start a fresh monitor.
  _ownerPid = 0;
  if (runningLocked()) {
    logf("monitor_owner: killing core pid=%lld due to owner exit", _core->child->pid());
    terminate(_core);
  } else {
    logf("monitor_owner: core not running, nothing to stop");
  }
}

// ---------------------------------------------------------------------------------------------

int killOrphanCorePIDs(Sleeper& sleeper, ProcessId onlyChildrenOf) {
  std::string error;
  const auto processes = listProcesses(error);
  // Only a listing error stops the sweep; it then returns 0.
  if (!error.empty()) {
    logf("killOrphan: listing processes: %s", error.c_str());
    return 0;
  }
  const ProcessId self = currentProcessId();
  int killed = 0;
  for (const auto& p : processes) {
    // Skips the helper itself and, when onlyChildrenOf is set, every process whose parent is
    // different.
    if (p.pid == self || (onlyChildrenOf > 0 && p.ppid != onlyChildrenOf)) continue;
    std::string name = p.name;
    // Lowercases byte by byte, so the prefix test ignores ASCII case.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // rfind at position 0 is a prefix test.
    if (name.rfind("zurazozuror", 0) != 0 && name.rfind("mihomo", 0) != 0) continue;
    logf("killOrphan: found orphan process name=%s pid=%lld, terminating", p.name.c_str(), p.pid);
    // A failed kill is logged and not counted.
    if (auto e = killProcess(p.pid); !e.empty()) {
      logf("killOrphan: kill pid=%lld err=%s", p.pid, e.c_str());
      continue;
    }
    ++killed;
  }
  if (killed > 0) {
    logf("killOrphan: terminated %d orphan core process(es)", killed);
    // Waits 500 ms only when something was killed; the sleep's result is ignored.
    sleeper.sleepFor(std::chrono::milliseconds(500));
  }
  return killed;
}

}  // namespace miraxo::tun
